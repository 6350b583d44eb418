/*
 * Projects an object's position onto the canvas plane in front of the camera and confines the
 * result to the canvas rectangle. CheckVisionPosition finds the point along the line of sight,
 * then Clamp pulls it in and reports whether it had to. Nothing is kept between calls.
 */
#include "game/monsters/detection_utility.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/camera.h"
#include "engine/scene_object.h"
#include "engine/ui.h"

namespace Sources::Monster {

namespace {
constexpr float kDegreesToRadians = 0.017453292f;
}

std::pair<bool, engine::Vector3> DetectionUtility::CheckVisionPosition(const engine::Transform& transform,
                                                                       const engine::Camera& camera,
                                                                       const engine::Canvas& canvas, float offset) {
  const engine::Transform& eye = camera.GetTransform();
  const engine::Vector3 d = transform.Position() - eye.Position();
  const float length = glm::length(d);
  // An object exactly at the eye has no direction to divide by, so the eye's own position is
  // clamped instead.
  if (length <= 0.0f) {
    bool inside = false;
    const engine::Vector3 p = Clamp(eye.Position(), canvas, offset, inside);
    return {inside, p};
  }
  const engine::Vector3 forward = eye.Forward();
  // Rounding can push the cosine slightly past 1, for which acos gives NaN.
  const float cosine = std::clamp(glm::dot(forward, d / length) / glm::length(forward), -1.0f, 1.0f);
  const float angle = std::clamp(std::acos(cosine) / kDegreesToRadians, 0.0f, camera.fieldOfView * 0.5f);
  // An oblique line meets the plane farther out: a plane distance of 10 at 30 degrees gives about
  // 11.55. Capping the angle at half the field of view keeps the cosine from nearing zero for
  // objects far to the side.
  const float r = canvas.planeDistance / std::cos(angle * kDegreesToRadians);
  const engine::Vector3 p = eye.Position() + d / length * r;
  bool inside = false;
  const engine::Vector3 clamped = Clamp(p, canvas, offset, inside);
  return {inside, clamped};
}

engine::Vector3 DetectionUtility::Clamp(const engine::Vector3& targetPosition, const engine::Canvas& canvas,
                                        float offset, bool& isInside) {
  std::array<engine::Vector3, 4> c;
  canvas.GetWorldCorners(c);
  float x = targetPosition.x, y = targetPosition.y, z = targetPosition.z;
  isInside = true;
  // The corners are used as c[0] for the low x, y and z, c[1] for the high y and z, and c[2] for
  // the high x.
  if (x > c[2].x - offset) {
    x = c[2].x - offset;
    isInside = false;
  } else if (x < c[0].x + offset) {
    x = c[0].x + offset;
    isInside = false;
  }
  if (y > c[1].y) {
    y = c[1].y;
    isInside = false;
  } else if (y < c[0].y) {
    y = c[0].y;
    isInside = false;
  }
  const float top = c[1].z - offset;
  const float bottom = c[0].z + offset;
  if (z > top) {
    z = top;
    y = std::min(y, c[1].y);
    isInside = false;
  } else if (z < bottom) {
    z = bottom;
    y = std::min(y, c[0].y);
    isInside = false;
  } else if (top != bottom) {
    // Within the z range y is recomputed to lie on the tilted rectangle. With y from 0 to 10, z
    // from 0 to 20 and offset 2, z = 6 gives 10 * 4 / 16 = 2.5. An out-of-range y has still
    // cleared isInside above.
    y = c[0].y + (c[1].y - c[0].y) * (z - bottom) / (top - bottom);
  } else {
    y = c[0].y;
  }
  return {x, y, z};
}

}  // namespace Sources::Monster
