#pragma once
// Pointer, touch and key input into the UI model and the on-screen joystick. A press that lands on
// the interface goes to the interface only; a press on free screen drives the joystick. Positions are
// screen pixels with the origin at the bottom left (the UI model's way); the SDL layer converts.
// The state kept here is the input's own (which pointer holds what, which field has focus), per world.

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/math.h"

namespace engine {
class InputField;
class Selectable;
class World;
}  // namespace engine

namespace render {

// The mouse's pointer id; fingers use their own ids.
inline constexpr int64_t kMousePointer = -1;

enum class UiKey {
  W,
  A,
  S,
  D,
  Up,
  Down,
  Left,
  Right,
  Escape,
  Backspace,
  Enter,
  Tab,
};

class UiInput {
 public:
  // The screen the UI is laid out on; the window's size, set every frame by DrawUi.
  static void SetScreenSize(engine::World& world, engine::Vector2 size);
  static engine::Vector2 ScreenSize(engine::World& world);

  static void PointerDown(engine::World& world, int64_t pointer, engine::Vector2 position);
  static void PointerMove(engine::World& world, int64_t pointer, engine::Vector2 position);
  static void PointerUp(engine::World& world, int64_t pointer, engine::Vector2 position);
  static void Key(engine::World& world, UiKey key, bool down);
  // Typed text (UTF-8) into the focused input field.
  static void Text(engine::World& world, std::string_view text);

  // Held direction keys into the joysticks; a joystick held by a pointer ignores them. Called on key
  // changes and every frame while a key is held, so a joystick made later follows too.
  static void ApplyKeys(engine::World& world);

  // The input field that typed text goes to; null when none.
  static engine::InputField* Focused(engine::World& world);
  static void Focus(engine::World& world, engine::InputField* field);
  // The controls pointers hold down now.
  static std::vector<const engine::Selectable*> Pressed(engine::World& world);
  // Whether `pointer` is pressed on the interface (not on the joystick).
  static bool PointerOnUi(engine::World& world, int64_t pointer);
};

}  // namespace render
