#pragma once
// The on-screen joystick: a 2D direction fed by pointer drags or keys in the windowed client, by the
// autopilot in headless runs and directly by tests. State only; the renderer draws it.

#include "engine/component.h"
#include "engine/math.h"

namespace engine {

enum class AxisOptions { Both, Horizontal, Vertical };

class OnScreenJoystick : public Component {
 public:
  // Pointer travel, in pixels, from the centre to full deflection.
  float handleRange = 100.0f;
  // Deflections shorter than this (0..1) read as zero.
  float deadZone = 0.0f;
  AxisOptions axisOptions = AxisOptions::Both;
  // True: each press puts the centre where the pointer went down. False: the centre is `centre`.
  bool floating = true;
  // Screen position (pixels, origin bottom-left) of a fixed joystick.
  Vector2 centre{0.0f};

  // The deflection after the axis option and the dead zone; length at most 1.
  Vector2 Direction() const;
  float Horizontal() const { return Direction().x; }
  float Vertical() const { return Direction().y; }
  // Sets the deflection, shortened to length 1 when longer. Non-finite input is refused and logged.
  void SetDirection(Vector2 direction);

  // Pointer input, in screen pixels.
  void PointerDown(Vector2 screenPos);
  void Drag(Vector2 screenPos);
  // Releasing returns the stick to the centre.
  void PointerUp();
  bool Pressed() const { return _pressed; }
  // Where the stick is centred now: the press position of a floating joystick while pressed.
  Vector2 ActiveCentre() const { return _pressed ? _pressCentre : centre; }
  // Where the handle is drawn: the centre moved by the raw deflection times the handle range.
  Vector2 HandlePosition() const { return ActiveCentre() + _raw * handleRange; }

  // Keys as a direction, diagonals of length 1, opposite keys cancelling. Ignored while a pointer
  // holds the stick, so a client may call it every frame.
  void SetFromKeys(bool up, bool down, bool left, bool right);

 private:
  void FollowPointer(Vector2 screenPos);

  Vector2 _raw{0.0f};
  Vector2 _pressCentre{0.0f};
  bool _pressed = false;
};

}  // namespace engine
