/*
 * Builds and takes apart rotations and does small interpolation steps, with guards against zero
 * lengths, equal bounds and rounding.
 */
#include "engine/math.h"

#include <algorithm>
#include <cmath>

namespace engine {

Quaternion EulerDegrees(float x, float y, float z) {
  const Quaternion qx = glm::angleAxis(glm::radians(x), axis::Right);
  const Quaternion qy = glm::angleAxis(glm::radians(y), axis::Up);
  const Quaternion qz = glm::angleAxis(glm::radians(z), axis::Forward);
  return qy * qx * qz;
}

Vector3 ToEulerDegrees(const Quaternion& q) {
  // Inverse of EulerDegrees (y * x * z order).
  const Matrix4 m = glm::mat4_cast(q);
  float x, y, z;
  // In the y * x * z product this element is -sin(x), so asin gives x back; the clamp keeps a
  // value rounded past 1 from turning into NaN.
  const float sx = -m[2][1];
  x = std::asin(std::clamp(sx, -1.0f, 1.0f));
  if (std::abs(sx) < 0.9999f) {
    y = std::atan2(m[2][0], m[2][2]);
    z = std::atan2(m[0][1], m[1][1]);
  } else {
    // Near x = 90 or -90, y and z turn about the same axis and can't be told apart. z is set to 0
    // and y takes the whole turn: EulerDegrees(90, 30, 10) comes back as about (90, 20, 0).
    y = std::atan2(-m[0][2], m[0][0]);
    z = 0.0f;
  }
  auto wrap = [](float deg) { return deg < 0.0f ? deg + 360.0f : deg; };
  return {wrap(glm::degrees(x)), wrap(glm::degrees(y)), wrap(glm::degrees(z))};
}

Quaternion LookRotation(const Vector3& forward, const Vector3& up) {
  const float len = glm::length(forward);
  if (len < 1e-6f) return IdentityRotation();
  const Vector3 f = forward / len;
  // The operand order fixes the handedness: Up cross Forward gives Right.
  Vector3 r = glm::cross(up, f);
  if (glm::length(r) < 1e-6f) {
    // Forward is parallel to up: pick any perpendicular right.
    r = glm::cross(std::abs(f.y) < 0.99f ? axis::Up : axis::Forward, f);
  }
  r = glm::normalize(r);
  const Vector3 u = glm::cross(f, r);
  glm::mat3 basis;
  basis[0] = r;
  basis[1] = u;
  basis[2] = f;
  return glm::normalize(glm::quat_cast(basis));
}

float Distance(const Vector3& a, const Vector3& b) { return glm::length(a - b); }

Vector3 MoveTowards(const Vector3& current, const Vector3& target, float maxDelta) {
  const Vector3 d = target - current;
  const float len = glm::length(d);
  // Landing on the target avoids overshoot; the zero test also stops a negative maxDelta from
  // dividing by zero.
  if (len <= maxDelta || len == 0.0f) return target;
  return current + d / len * maxDelta;
}

float Lerp(float a, float b, float t) { return a + (b - a) * Clamp01(t); }

float InverseLerp(float a, float b, float value) {
  if (a == b) return 0.0f;
  return Clamp01((value - a) / (b - a));
}

float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

}  // namespace engine
