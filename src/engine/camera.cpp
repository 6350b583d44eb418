/*
 * Builds the view and projection matrices, converts points between world, viewport and screen
 * space, and finds the active main camera. Screen conversions go through viewport space. Point
 * conversions skip the matrices and scale by HalfExtentsAt, which shares its field of view and
 * orthographic size with ProjectionMatrix, so both describe the same view.
 */
#include "engine/camera.h"

#include <algorithm>
#include <cmath>
#include <glm/ext/matrix_clip_space.hpp>

#include "engine/scene_object.h"
#include "engine/world.h"

namespace engine {

namespace {
constexpr float kMinDepth = 1e-6f;

// Keeps the perspective divide finite for points on the camera plane; the sign is kept.
float SafeDepth(float z) {
  if (std::abs(z) >= kMinDepth) return z;
  return z < 0.0f ? -kMinDepth : kMinDepth;
}
}  // namespace

// Aspect and ScreenToViewportPoint divide by these sizes, so a zero must not be stored; a refused
// call keeps the last good pair.
bool Camera::SetScreenSize(int width, int height) {
  if (width <= 0 || height <= 0) {
    GetWorld().Log().Warning("Camera: screen size {}x{} refused, keeping {}x{}", width, height, _width, _height);
    return false;
  }
  _width = width;
  _height = height;
  return true;
}

float Camera::TanHalfFov() const {
  // NaN would pass through clamp, hence the finite check first. 60 degrees gives tan(30°), about
  // 0.577.
  const float fov = std::isfinite(fieldOfView) ? std::clamp(fieldOfView, 0.01f, 179.0f) : 60.0f;
  return std::tan(glm::radians(fov) * 0.5f);
}

float Camera::OrthoSize() const {
  return std::isfinite(orthographicSize) && orthographicSize > 1e-6f ? orthographicSize : 1e-6f;
}

Matrix4 Camera::ViewMatrix() const {
  const Transform& t = GetTransform();
  const Matrix4 pose = glm::translate(Matrix4(1.0f), t.Position()) * glm::mat4_cast(t.Rotation());
  return glm::inverse(pose);
}

Matrix4 Camera::ProjectionMatrix() const {
  const float nearPlane = std::max(nearClipPlane, 1e-5f);
  // Near 0.3 with far 0.1 gives far 0.301: equal planes would divide by zero in the depth mapping.
  const float farPlane = std::max(farClipPlane, nearPlane + 1e-3f);
  if (orthographic) {
    const float h = OrthoSize();
    const float w = h * Aspect();
    return glm::orthoLH_NO(-w, w, -h, h, nearPlane, farPlane);
  }
  // Doubling the arctangent gives back the limited field of view in radians.
  return glm::perspectiveLH_NO(2.0f * std::atan(TanHalfFov()), Aspect(), nearPlane, farPlane);
}

Vector2 Camera::HalfExtentsAt(float distance) const {
  // With a 60 degree view, distance 10 gives a half height of about 5.77; an orthographic view
  // ignores distance.
  const float h = orthographic ? OrthoSize() : distance * TanHalfFov();
  return {h * Aspect(), h};
}

Vector3 Camera::WorldToViewportPoint(const Vector3& world) const {
  const Transform& t = GetTransform();
  const Vector3 local = glm::inverse(t.Rotation()) * (world - t.Position());
  // Only the divisor is kept off zero; the returned z is the true depth. Behind the camera the
  // extents turn negative, which mirrors x and y.
  const Vector2 half = HalfExtentsAt(orthographic ? 1.0f : SafeDepth(local.z));
  return {0.5f + 0.5f * local.x / half.x, 0.5f + 0.5f * local.y / half.y, local.z};
}

Vector3 Camera::ViewportToWorldPoint(const Vector3& viewport) const {
  const Transform& t = GetTransform();
  // In perspective a z of 0 makes both extents 0, so every viewport point lands on the camera
  // position.
  const Vector2 half = HalfExtentsAt(viewport.z);
  const Vector3 local{(viewport.x - 0.5f) * 2.0f * half.x, (viewport.y - 0.5f) * 2.0f * half.y, viewport.z};
  return t.Position() + t.Rotation() * local;
}

Vector3 Camera::ScreenToViewportPoint(const Vector3& screen) const {
  return {screen.x / static_cast<float>(_width), screen.y / static_cast<float>(_height), screen.z};
}

Vector3 Camera::ViewportToScreenPoint(const Vector3& viewport) const {
  return {viewport.x * static_cast<float>(_width), viewport.y * static_cast<float>(_height), viewport.z};
}

Vector3 Camera::WorldToScreenPoint(const Vector3& world) const {
  return ViewportToScreenPoint(WorldToViewportPoint(world));
}

Vector3 Camera::ScreenToWorldPoint(const Vector3& screen) const {
  return ViewportToWorldPoint(ScreenToViewportPoint(screen));
}

Ray Camera::ViewportPointToRay(const Vector3& viewport) const {
  const float nearPlane = std::max(nearClipPlane, 1e-5f);
  const Vector3 origin = ViewportToWorldPoint({viewport.x, viewport.y, nearPlane});
  if (orthographic) return {origin, GetTransform().Forward()};
  // Perspective rays fan out from the camera position, while orthographic ones are parallel.
  return {origin, glm::normalize(origin - GetTransform().Position())};
}

Ray Camera::ScreenPointToRay(const Vector3& screen) const { return ViewportPointToRay(ScreenToViewportPoint(screen)); }

Camera* Camera::Main(World& world) {
  for (SceneObject* o : world.FindAllWithTag(kMainCameraTag))
    for (Camera* c : o->GetAll<Camera>())
      if (c->IsActiveAndEnabled()) return c;
  return nullptr;
}

}  // namespace engine
