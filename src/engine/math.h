#pragma once
// Vector and rotation types of the engine, on glm.

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtx/quaternion.hpp>

namespace engine {

using Vector2 = glm::vec2;
using Vector3 = glm::vec3;
using Vector4 = glm::vec4;
using Quaternion = glm::quat;
using Matrix4 = glm::mat4;

// Left-handed, y up, z forward: the convention of the game's level data.
namespace axis {
inline constexpr Vector3 Forward{0.0f, 0.0f, 1.0f};
inline constexpr Vector3 Right{1.0f, 0.0f, 0.0f};
inline constexpr Vector3 Up{0.0f, 1.0f, 0.0f};
}  // namespace axis

struct Color {
  float r = 1.0f, g = 1.0f, b = 1.0f, a = 1.0f;
  friend bool operator==(const Color&, const Color&) = default;
  static constexpr Color White() { return {1, 1, 1, 1}; }
  static constexpr Color Black() { return {0, 0, 0, 1}; }
  static constexpr Color Red() { return {1, 0, 0, 1}; }
  static constexpr Color Clear() { return {0, 0, 0, 0}; }
};

inline Quaternion IdentityRotation() { return Quaternion(1.0f, 0.0f, 0.0f, 0.0f); }

// Rotation from Euler angles in degrees, applied z, then x, then y.
Quaternion EulerDegrees(float x, float y, float z);
Vector3 ToEulerDegrees(const Quaternion& q);
// Rotation whose forward is `forward` and whose up is as close to `up` as possible.
Quaternion LookRotation(const Vector3& forward, const Vector3& up = axis::Up);
float Distance(const Vector3& a, const Vector3& b);
Vector3 MoveTowards(const Vector3& current, const Vector3& target, float maxDelta);
float Lerp(float a, float b, float t);
float InverseLerp(float a, float b, float value);
float Clamp01(float v);

}  // namespace engine
