/*
 * Keeps one raw deflection, no longer than 1, which pointer, key and direct input write and
 * Direction() reads. Pointer calls run PointerDown, Drag, PointerUp; while pressed, key input is
 * ignored, so the two sources don't fight over the stick. The axis option and dead zone are
 * applied on reading, so changing them takes effect without new input.
 */
#include "engine/joystick.h"

#include <cmath>

#include "engine/world.h"

namespace engine {

namespace {
bool Finite(Vector2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }

Vector2 ClampLength(Vector2 v) {
  const float len = glm::length(v);
  return len > 1.0f ? v / len : v;
}
}  // namespace

Vector2 OnScreenJoystick::Direction() const {
  Vector2 d = _raw;
  if (axisOptions == AxisOptions::Horizontal) d.y = 0.0f;
  if (axisOptions == AxisOptions::Vertical) d.x = 0.0f;
  // The dead zone is measured after the axis cut: with Horizontal, a raw (0.1, 0.9) and a dead
  // zone of 0.2, the length left is 0.1 and the result is zero.
  if (glm::length(d) < deadZone) return Vector2(0.0f);
  return d;
}

void OnScreenJoystick::SetDirection(Vector2 direction) {
  if (!Finite(direction)) {
    GetWorld().Log().Warning("OnScreenJoystick: non-finite direction refused");
    return;
  }
  _raw = ClampLength(direction);
}

void OnScreenJoystick::FollowPointer(Vector2 screenPos) {
  // A zero or negative range would divide by zero: any movement is then full deflection.
  const float range = handleRange > 1e-3f ? handleRange : 1e-3f;
  SetDirection((screenPos - _pressCentre) / range);
}

void OnScreenJoystick::PointerDown(Vector2 screenPos) {
  if (!Finite(screenPos)) {
    GetWorld().Log().Warning("OnScreenJoystick: non-finite pointer position refused");
    return;
  }
  _pressed = true;
  _pressCentre = floating ? screenPos : centre;
  FollowPointer(screenPos);
}

void OnScreenJoystick::Drag(Vector2 screenPos) {
  if (!_pressed) return;
  FollowPointer(screenPos);
}

void OnScreenJoystick::PointerUp() {
  _pressed = false;
  _raw = Vector2(0.0f);
}

void OnScreenJoystick::SetFromKeys(bool up, bool down, bool left, bool right) {
  if (_pressed) return;
  const Vector2 d{static_cast<float>(right) - static_cast<float>(left),
                  static_cast<float>(up) - static_cast<float>(down)};
  // Normalizing a zero vector would give NaN, so no keys passes through as zero.
  _raw = glm::length(d) > 0.0f ? glm::normalize(d) : d;
}

}  // namespace engine
