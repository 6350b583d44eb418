#pragma once
// The UI model flattened into what one frame draws, in drawing order (later items on top). Built
// fresh for every frame and every pointer event from the world's state; nothing is kept.

#include <string>
#include <vector>

#include "engine/math.h"
#include "engine/ui.h"

namespace engine {
class Component;
class World;
}  // namespace engine

namespace render {

enum class ItemKind {
  // A plain or partly filled rectangle (an image without a sprite).
  Rect,
  // An image with a sprite; drawn as a generated placeholder: the content ships no pictures.
  Sprite,
  Text,
  Slider,
  InputField,
  // The revealed log console's lines.
  Console,
  // The whole-screen loading screen.
  Loading,
  Joystick,
};

struct UiItem {
  ItemKind kind = ItemKind::Rect;
  // Screen pixels, origin bottom-left, y up (as the UI model lays out).
  engine::Rect rect;
  // Alpha already multiplied by the panel groups over the element.
  engine::Color color = engine::Color::White();
  // Fill amount of an image; an input field draws its own frame when 1.
  float fill = 1.0f;
  engine::FillMethod fillMethod = engine::FillMethod::Horizontal;
  bool preserveAspect = false;
  // Text, sprite name or input field text.
  std::string text;
  // Font height in pixels (the text's size times the canvas scale).
  float fontPixels = 14.0f;
  engine::TextAnchor alignment = engine::TextAnchor::UpperLeft;
  // Slider position 0..1; joystick: the handle's position in `rect` coordinates is `handle`.
  float value = 0.0f;
  engine::Vector2 handle{0.0f};
  bool interactable = true;
  // Catches pointer hits: a raycast target with every panel group over it blocking.
  bool hittable = false;
  // The element the item stands for; valid for the frame or event it was collected for.
  const engine::Component* source = nullptr;
};

// Every enabled screen canvas of the world, lower sorting order first (ties in hierarchy order), each
// walked depth first in sibling order. World-space canvases are left to the world renderer.
// Controls in `pressed` (held down by a pointer) draw darker.
std::vector<UiItem> CollectUi(engine::World& world, float screenWidth, float screenHeight,
                              const std::vector<const engine::Selectable*>& pressed = {});

// The topmost hittable item containing `point` (screen pixels, y up); null when the point is free.
const UiItem* HitTest(const std::vector<UiItem>& items, engine::Vector2 point);

}  // namespace render
