/*
 * Draws a world's UI model through Dear ImGui and turns SDL events into UiInput calls. DrawUi
 * stores the display size, applies the keys, collects the items and draws them, in that order.
 * HandleUiEvent converts mouse and finger positions to UI pixels with y up before passing them on.
 * Both enter a WorldScope first, and they share the state UiInput keeps for the world, such as its
 * screen size.
 */
#include "render/ui.h"

#include <SDL.h>
#include <imgui.h>

#include <optional>

#include "engine/world.h"
#include "render/input.h"
#include "render/pages/ui_draw.h"
#include "render/pages/ui_items.h"

namespace render {
namespace {

// Prefers the size of the window the event came from. A zero id, an unknown window or an empty
// size falls back to the size stored with UiInput.
engine::Vector2 ScreenOf(engine::World& world, Uint32 windowID) {
  if (SDL_Window* window = windowID ? SDL_GetWindowFromID(windowID) : nullptr) {
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    if (w > 0 && h > 0) return {static_cast<float>(w), static_cast<float>(h)};
  }
  return UiInput::ScreenSize(world);
}

// Window pixels (origin top left) to UI pixels (origin bottom left).
engine::Vector2 FromWindow(engine::World& world, Uint32 windowID, float x, float y) {
  const engine::Vector2 screen = ScreenOf(world, windowID);
  // In a window 600 high, a y of 10 from the top becomes 590 from the bottom.
  return {x, screen.y - y};
}

// Touch positions come as fractions of the window.
engine::Vector2 FromTouch(engine::World& world, Uint32 windowID, float x, float y) {
  const engine::Vector2 screen = ScreenOf(world, windowID);
  // In an 800 by 600 window, a touch at (0.25, 0.25) becomes (200, 450).
  return {x * screen.x, screen.y - y * screen.y};
}

// Scancodes name positions on the keyboard, so W, A, S and D stay together on other layouts. Keys
// not listed give nothing and are ignored by the caller; typed characters arrive separately as
// text events.
std::optional<UiKey> KeyOf(SDL_Scancode code) {
  switch (code) {
    case SDL_SCANCODE_W:
      return UiKey::W;
    case SDL_SCANCODE_A:
      return UiKey::A;
    case SDL_SCANCODE_S:
      return UiKey::S;
    case SDL_SCANCODE_D:
      return UiKey::D;
    case SDL_SCANCODE_UP:
      return UiKey::Up;
    case SDL_SCANCODE_DOWN:
      return UiKey::Down;
    case SDL_SCANCODE_LEFT:
      return UiKey::Left;
    case SDL_SCANCODE_RIGHT:
      return UiKey::Right;
    case SDL_SCANCODE_ESCAPE:
      return UiKey::Escape;
    case SDL_SCANCODE_BACKSPACE:
      return UiKey::Backspace;
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER:
      return UiKey::Enter;
    case SDL_SCANCODE_TAB:
      return UiKey::Tab;
    default:
      return std::nullopt;
  }
}

}  // namespace

void DrawUi(engine::World& world) {
  engine::WorldScope scope(world);
  const ImGuiIO& io = ImGui::GetIO();
  // The size has to be stored before the items are collected, since they are laid out against it.
  UiInput::SetScreenSize(world, {io.DisplaySize.x, io.DisplaySize.y});
  // Runs before CollectUi, so whatever the keys change in the world shows in this same frame.
  UiInput::ApplyKeys(world);
  const engine::Vector2 screen = UiInput::ScreenSize(world);
  // The items point at components of the world, so they are used and dropped within this call.
  const std::vector<UiItem> items = CollectUi(world, screen.x, screen.y, UiInput::Pressed(world));
  // The background list is drawn behind every ImGui window.
  DrawUiItems(*ImGui::GetBackgroundDrawList(), items, screen.y, UiInput::Focused(world));
}

void HandleUiEvent(const SDL_Event& event, engine::World& world) {
  engine::WorldScope scope(world);
  switch (event.type) {
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      // Touches arrive as finger events too; their mouse copies are left out.
      if (event.button.which == SDL_TOUCH_MOUSEID || event.button.button != SDL_BUTTON_LEFT) break;
      const engine::Vector2 at = FromWindow(world, event.button.windowID, static_cast<float>(event.button.x),
                                            static_cast<float>(event.button.y));
      if (event.type == SDL_MOUSEBUTTONDOWN) {
        UiInput::PointerDown(world, kMousePointer, at);
      } else {
        UiInput::PointerUp(world, kMousePointer, at);
      }
      break;
    }
    case SDL_MOUSEMOTION:
      // Motion is passed on whether or not a button is held; telling a drag from a plain move is
      // left to UiInput.
      if (event.motion.which == SDL_TOUCH_MOUSEID) break;
      UiInput::PointerMove(world, kMousePointer,
                           FromWindow(world, event.motion.windowID, static_cast<float>(event.motion.x),
                                      static_cast<float>(event.motion.y)));
      break;
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION: {
      const engine::Vector2 at = FromTouch(world, event.tfinger.windowID, event.tfinger.x, event.tfinger.y);
      // Finger ids are not negative in practice; keep them apart from the mouse's id anyway.
      const int64_t pointer = event.tfinger.fingerId == kMousePointer ? INT64_MIN : event.tfinger.fingerId;
      if (event.type == SDL_FINGERDOWN) UiInput::PointerDown(world, pointer, at);
      if (event.type == SDL_FINGERMOTION) UiInput::PointerMove(world, pointer, at);
      if (event.type == SDL_FINGERUP) UiInput::PointerUp(world, pointer, at);
      break;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      // Repeats of a held key arrive as further key downs and are passed on too.
      if (const auto key = KeyOf(event.key.keysym.scancode)) UiInput::Key(world, *key, event.type == SDL_KEYDOWN);
      break;
    case SDL_TEXTINPUT:
      UiInput::Text(world, event.text.text);
      break;
    case SDL_WINDOWEVENT:
      // Covers changes made by the program as well as by the user, and keeps the fallback in
      // ScreenOf current between frames.
      if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
        UiInput::SetScreenSize(world, {static_cast<float>(event.window.data1), static_cast<float>(event.window.data2)});
      break;
    default:
      break;
  }
}

}  // namespace render
