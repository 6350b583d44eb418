#pragma once
// An on-screen marker for an object the player should find: shown when the object is off screen or
// farther from the camera than a limit, clamped inside the screen with an arrow toward it.

#include "engine/camera.h"
#include "engine/component.h"
#include "engine/math.h"
#include "engine/object.h"

namespace Sources {

class TargetIndicator : public engine::Component {
 public:
  // Margin kept from the screen edges, in pixels.
  float offset = 48.0f;
  float cameraDistanceLimit = 40.0f;

  // Ends the marker: no more updates, hidden.
  void Stop();

  // Where the marker sits, in screen pixels (origin bottom-left).
  engine::Vector2 MarkerPosition() const { return _position; }
  // Rotation of the arrow about the screen's normal, counter-clockwise from up, in degrees.
  float ArrowAngleDegrees() const { return _arrowAngle; }
  // 0 … 1; fades over 0.1 s toward shown or hidden.
  float Alpha() const { return _alpha; }
  bool ShouldShow() const { return _show; }

  void OnUpdate() override;

 private:
  engine::Ref<engine::Camera> _camera;
  engine::Vector2 _position{0.0f};
  float _arrowAngle = 0.0f;
  float _alpha = 0.0f;
  bool _show = false;
};

}  // namespace Sources
