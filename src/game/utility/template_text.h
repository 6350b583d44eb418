/*
 * Creates a named child under the given parent, gives it a rect and centred text, and returns the
 * text component so the caller can adjust it further.
 */
#pragma once
// A text label child for object templates.

#include "engine/scene_object.h"
#include "engine/ui.h"
#include "engine/world.h"

namespace Sources::Utility {

inline engine::Text& AddText(engine::World& world, engine::SceneObject& parent, const char* name, const char* text,
                             int fontSize) {
  engine::SceneObject& o = world.CreateObject(name, &parent);
  o.AddComponent<engine::UIRect>();
  auto& t = o.AddComponent<engine::Text>();
  t.text = text;
  t.fontSize = fontSize;
  t.alignment = engine::TextAnchor::MiddleCenter;
  return t;
}

}  // namespace Sources::Utility
