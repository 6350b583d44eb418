#pragma once
// A camera: where the world is seen from and how it maps onto the screen. No drawing here; the
// renderer reads the matrices, the game projects points with them, and tests run it headless.

#include "engine/component.h"
#include "engine/math.h"

namespace engine {

class World;

struct Ray {
  Vector3 origin{0.0f};
  // Unit length.
  Vector3 direction{0.0f, 0.0f, 1.0f};
  Vector3 GetPoint(float distance) const { return origin + direction * distance; }
};

inline constexpr const char* kMainCameraTag = "MainCamera";

// Looks along its transform's Forward(); camera space is x right, y up, z forward. Screen points are
// pixels with the origin at the bottom-left; viewport points run 0..1 over the screen. In both, z is
// the distance in front of the camera along its forward axis (negative behind it).
class Camera : public Component {
 public:
  static constexpr int kDefaultWidth = 1280;
  static constexpr int kDefaultHeight = 720;

  // Vertical, in degrees.
  float fieldOfView = 60.0f;
  float nearClipPlane = 0.3f;
  float farClipPlane = 1000.0f;
  bool orthographic = false;
  // Half the vertical extent of the view, in world units, when orthographic.
  float orthographicSize = 5.0f;

  int PixelWidth() const { return _width; }
  int PixelHeight() const { return _height; }
  // Refused (and logged) unless both are positive.
  bool SetScreenSize(int width, int height);
  float Aspect() const { return static_cast<float>(_width) / static_cast<float>(_height); }

  // World to camera space (position and rotation of the transform; its scale is ignored).
  Matrix4 ViewMatrix() const;
  // Camera space to clip space, depth -1..1 from the near to the far plane.
  Matrix4 ProjectionMatrix() const;

  Vector3 WorldToViewportPoint(const Vector3& world) const;
  Vector3 WorldToScreenPoint(const Vector3& world) const;
  Vector3 ViewportToWorldPoint(const Vector3& viewport) const;
  Vector3 ScreenToWorldPoint(const Vector3& screen) const;
  Vector3 ScreenToViewportPoint(const Vector3& screen) const;
  Vector3 ViewportToScreenPoint(const Vector3& viewport) const;
  // Starts on the near plane and points away from the camera through the given point.
  Ray ViewportPointToRay(const Vector3& viewport) const;
  Ray ScreenPointToRay(const Vector3& screen) const;

  // Half the width and height of the view at `distance` in front of the camera, in world units.
  Vector2 HalfExtentsAt(float distance) const;

  // The first enabled camera, in hierarchy order, on an active object tagged "MainCamera"; null if none.
  static Camera* Main(World& world);

 private:
  // Field of view and orthographic size kept in a usable range, so bad settings give no infinities.
  float TanHalfFov() const;
  float OrthoSize() const;

  int _width = kDefaultWidth;
  int _height = kDefaultHeight;
};

}  // namespace engine
