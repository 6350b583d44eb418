/*
 * Turns pointer and key events into clicks, slider moves, text edits and joystick steering, with
 * the state held in one InputState per world. A press runs CollectUi and HitTest at the stored
 * screen size, and the role it gets then decides what later moves and the release do. Every change
 * of focus goes through Focus, which ends the old edit and stops steering while a field takes the
 * typing. Direction keys are kept as held bits, which ApplyKeys passes on to the joysticks.
 */
#include "render/input.h"

#include <map>
#include <string>

#include "engine/joystick.h"
#include "engine/scene_object.h"
#include "engine/ui.h"
#include "engine/world.h"
#include "game/ui/lobby_page.h"
#include "game/ui/log_console_panel.h"
#include "render/pages/ui_items.h"

namespace render {
namespace {

// Set at the press and kept until the release, so a finger that slides off a slider still drags it
// and does not start to steer.
enum class Role { Ui, Slider, Joystick };

struct Pointer {
  Role role = Role::Ui;
  // Null when the press landed on a part of the interface with no usable control; the entry still
  // exists, so PointerOnUi reports the pointer as taken.
  engine::Ref<engine::Selectable> pressed;
};

struct InputState {
  engine::Vector2 screen{1280.0f, 720.0f};
  std::map<int64_t, Pointer> pointers;
  engine::Ref<engine::InputField> focused;
  // One bit per UiKey of the direction keys.
  unsigned held = 0;
  // Lets ApplyKeys run once with no key held; without it the release of the last key would not
  // reach the joysticks.
  bool applyOnce = false;
};

InputState& State(engine::World& world) { return world.Statics<InputState>(); }

bool Held(const InputState& s, UiKey key) { return (s.held >> static_cast<unsigned>(key)) & 1u; }

engine::Selectable* SelectableOver(const UiItem& item) {
  return item.source ? item.source->Owner().GetInParent<engine::Selectable>() : nullptr;
}

// Only x counts: with a rectangle starting at 200 and 400 wide, a press at 300 gives 0.25, and
// positions past either end clamp to 0 or 1. A rectangle without width is left alone, since the
// division needs one.
void SetSliderFrom(engine::World& world, engine::Slider& slider, engine::Vector2 position) {
  const auto* rect = slider.Get<engine::UIRect>();
  if (!rect) return;
  const engine::Vector2 screen = State(world).screen;
  const engine::Rect r = rect->ScreenRect(screen.x, screen.y);
  if (r.width <= 0.0f) return;
  slider.SetNormalizedValue(engine::Clamp01((position.x - r.x) / r.width));
}

engine::OnScreenJoystick* Joystick(engine::World& world) { return world.FindFirst<engine::OnScreenJoystick>(); }

// Clicks the first button a player could press under `root` whose object name holds one of `names`.
bool ClickNamed(const engine::SceneObject& root, std::initializer_list<std::string_view> names) {
  // Names match by substring and by case, so "CloseButton" fits "Close". The order of the buttons
  // decides, not the order of the names.
  for (engine::Button* button : root.GetAllInChildren<engine::Button>()) {
    const std::string& name = button->Owner().Name();
    for (std::string_view n : names)
      if (name.find(n) != std::string::npos && button->IsInteractable() &&
          engine::CanvasGroup::BlocksRaycastsAt(button->Owner()) &&
          engine::CanvasGroup::AlphaAt(button->Owner()) > 0.0f)
        return button->Click();
  }
  return false;
}

// Escape: leaves the field being edited, closes the log console, backs out of the page on top, or,
// on the lobby's menu, presses its settings button.
void Escape(engine::World& world) {
  InputState& s = State(world);
  if (s.focused) {
    UiInput::Focus(world, nullptr);
    return;
  }
  for (auto* console : world.FindAll<Game::UI::LogConsolePanel>())
    if (console->IsRevealed()) {
      console->Conceal();
      return;
    }
  // The panel on top is the one holding the topmost element that takes presses; its nearest way
  // out is the first close or back button found going out from there.
  const std::vector<UiItem> items = CollectUi(world, s.screen.x, s.screen.y);
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (!it->hittable || !it->source) continue;
    // Goes outward one parent at a time and stops before the canvas object; only objects with a
    // CanvasGroup count as panels to search.
    for (const engine::SceneObject* o = &it->source->Owner(); o && !o->Get<engine::Canvas>(); o = o->Parent()) {
      if (!o->Get<engine::CanvasGroup>()) continue;
      if (ClickNamed(*o, {"Close", "Back", "Cancel"})) return;
      if (o->Get<Sources::Lobby::LobbyPage>()) {
        ClickNamed(*o, {"Settings"});
        return;
      }
    }
    // Only the topmost pressable element is tried, so a panel without a way out shields the pages
    // under it from Escape.
    return;
  }
}

void Backspace(engine::InputField& field) {
  std::string text = field.Text();
  if (text.empty()) return;
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so the loop steps back to its first
  // byte. For C3 A9 it starts on A9, stops on C3 and both go; cutting one byte would leave broken
  // text.
  size_t end = text.size() - 1;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0u) == 0x80u) --end;
  text.erase(end);
  field.SetText(text);
}

// Focus moves to the next usable input field in drawing order, round.
void FocusNext(engine::World& world) {
  InputState& s = State(world);
  const std::vector<UiItem> items = CollectUi(world, s.screen.x, s.screen.y);
  std::vector<engine::InputField*> fields;
  for (const UiItem& item : items)
    if (item.kind == ItemKind::InputField && item.hittable)
      if (auto* f = const_cast<engine::InputField*>(dynamic_cast<const engine::InputField*>(item.source));
          f && f->IsInteractable())
        fields.push_back(f);
  if (fields.empty()) return;
  // With no focus, or a focused field that is not in the list, Tab goes to the first field. With
  // three fields and the focus on index 2, (2 + 1) % 3 gives 0.
  size_t next = 0;
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i] == s.focused.Get()) next = (i + 1) % fields.size();
  UiInput::Focus(world, fields[next]);
}

}  // namespace

void UiInput::SetScreenSize(engine::World& world, engine::Vector2 size) {
  if (size.x > 0.0f && size.y > 0.0f) State(world).screen = size;
}

engine::Vector2 UiInput::ScreenSize(engine::World& world) { return State(world).screen; }

// A field that cannot be used takes no typing, but it stays stored as the focus, so Escape or a
// later Focus still ends its edit.
engine::InputField* UiInput::Focused(engine::World& world) {
  engine::InputField* field = State(world).focused.Get();
  return field && field->IsInteractable() ? field : nullptr;
}

void UiInput::Focus(engine::World& world, engine::InputField* field) {
  InputState& s = State(world);
  engine::InputField* previous = s.focused.Get();
  if (previous == field) return;
  // Stored before EndEdit, so whatever that call sets off already finds the new focus.
  s.focused = field;
  if (previous) previous->EndEdit();
  // Typing is not steering.
  if (field) s.applyOnce = true, ApplyKeys(world);
}

std::vector<const engine::Selectable*> UiInput::Pressed(engine::World& world) {
  std::vector<const engine::Selectable*> out;
  for (const auto& [id, pointer] : State(world).pointers)
    if (pointer.role != Role::Joystick && pointer.pressed) out.push_back(pointer.pressed.Get());
  return out;
}

bool UiInput::PointerOnUi(engine::World& world, int64_t pointer) {
  const InputState& s = State(world);
  auto it = s.pointers.find(pointer);
  return it != s.pointers.end() && it->second.role != Role::Joystick;
}

void UiInput::PointerDown(engine::World& world, int64_t pointer, engine::Vector2 position) {
  InputState& s = State(world);
  // A second press without a release first closes the old one, so a joystick held by this pointer
  // is let go before its entry is replaced.
  if (s.pointers.contains(pointer)) PointerUp(world, pointer, position);
  const std::vector<UiItem> items = CollectUi(world, s.screen.x, s.screen.y);
  Pointer p;
  if (const UiItem* hit = HitTest(items, position)) {
    engine::Selectable* selectable = SelectableOver(*hit);
    // A disabled control still catches the press; it just gets no click, drag or focus.
    if (selectable && !selectable->IsInteractable()) selectable = nullptr;
    auto* field = dynamic_cast<engine::InputField*>(selectable);
    Focus(world, field);
    if (auto* slider = dynamic_cast<engine::Slider*>(selectable)) {
      p.role = Role::Slider;
      SetSliderFrom(world, *slider, position);
    }
    p.pressed = selectable;
    s.pointers[pointer] = std::move(p);
    return;
  }
  Focus(world, nullptr);
  engine::OnScreenJoystick* stick = Joystick(world);
  // One pointer steers at a time; others on free screen do nothing.
  for (const auto& [id, other] : s.pointers)
    if (other.role == Role::Joystick) stick = nullptr;
  // No entry is made, so later moves and the release of this pointer are ignored.
  if (!stick) return;
  p.role = Role::Joystick;
  stick->PointerDown(position);
  s.pointers[pointer] = std::move(p);
}

void UiInput::PointerMove(engine::World& world, int64_t pointer, engine::Vector2 position) {
  InputState& s = State(world);
  auto it = s.pointers.find(pointer);
  if (it == s.pointers.end()) return;
  if (it->second.role == Role::Joystick) {
    if (engine::OnScreenJoystick* stick = Joystick(world)) stick->Drag(position);
  } else if (it->second.role == Role::Slider) {
    if (auto* slider = dynamic_cast<engine::Slider*>(it->second.pressed.Get()); slider && slider->IsInteractable())
      SetSliderFrom(world, *slider, position);
  }
}

void UiInput::PointerUp(engine::World& world, int64_t pointer, engine::Vector2 position) {
  InputState& s = State(world);
  auto it = s.pointers.find(pointer);
  if (it == s.pointers.end()) return;
  // Taken out of the map before any click, so code run by Click no longer sees this pointer as
  // pressed, and no iterator is held across the call.
  const Pointer p = std::move(it->second);
  s.pointers.erase(it);
  if (p.role == Role::Joystick) {
    if (engine::OnScreenJoystick* stick = Joystick(world)) stick->PointerUp();
    // Direction keys still held take over from the pointer at once; with none held the stick gets
    // all four directions off.
    s.applyOnce = true;
    ApplyKeys(world);
    return;
  }
  engine::Selectable* pressed = p.pressed.Get();
  if (!pressed || p.role != Role::Ui) return;
  // A click is a press and a release on the same control.
  const std::vector<UiItem> items = CollectUi(world, s.screen.x, s.screen.y);
  // The layout may have changed since the press, so the items are collected afresh; a control that
  // is now covered, or a release beside it, gives no click.
  const UiItem* hit = HitTest(items, position);
  if (!hit || SelectableOver(*hit) != pressed) return;
  if (auto* button = dynamic_cast<engine::Button*>(pressed)) {
    button->Click();
  } else if (auto* toggle = dynamic_cast<engine::Toggle*>(pressed)) {
    toggle->Click();
  }
}

void UiInput::Key(engine::World& world, UiKey key, bool down) {
  InputState& s = State(world);
  // The eight direction keys must stay first in UiKey, both for this test and for their bits: Left
  // is 6, so its bit is 64. Releases are recorded even while typing, so no key stays stuck
  // afterwards.
  if (key <= UiKey::Right) {
    const unsigned bit = 1u << static_cast<unsigned>(key);
    s.held = down ? (s.held | bit) : (s.held & ~bit);
    s.applyOnce = true;
    ApplyKeys(world);
    return;
  }
  if (!down) return;
  engine::InputField* field = Focused(world);
  switch (key) {
    case UiKey::Escape:
      Escape(world);
      break;
    case UiKey::Backspace:
      if (field) Backspace(*field);
      break;
    case UiKey::Enter:
      if (field) Focus(world, nullptr);
      break;
    case UiKey::Tab:
      FocusNext(world);
      break;
    default:
      break;
  }
}

void UiInput::Text(engine::World& world, std::string_view text) {
  if (engine::InputField* field = Focused(world)) field->SetText(field->Text() + std::string(text));
}

void UiInput::ApplyKeys(engine::World& world) {
  InputState& s = State(world);
  if (!s.held && !s.applyOnce) return;
  s.applyOnce = false;
  // While a field takes the typing, letters and arrows do not steer.
  const bool typing = Focused(world) != nullptr;
  const bool up = !typing && (Held(s, UiKey::W) || Held(s, UiKey::Up));
  const bool down = !typing && (Held(s, UiKey::S) || Held(s, UiKey::Down));
  const bool left = !typing && (Held(s, UiKey::A) || Held(s, UiKey::Left));
  const bool right = !typing && (Held(s, UiKey::D) || Held(s, UiKey::Right));
  for (engine::OnScreenJoystick* stick : world.FindAll<engine::OnScreenJoystick>())
    stick->SetFromKeys(up, down, left, right);
}

}  // namespace render
