#pragma once
// A test world with a screen canvas, the lobby scene's pages built on it and a recording analytics
// sink.

#include <memory>
#include <string>

#include "engine/scene_object.h"
#include "engine/ui.h"
#include "engine/world.h"
#include "game/backend/analytics.h"
#include "game/backend/backend_test_support.h"
#include "game/ui/ui_builder.h"
#include "support/test_world.h"

namespace ui_testing {

class UiWorld {
 public:
  explicit UiWorld(bool buildPages = true) {
    auto sink = std::make_unique<backend_testing::RecordingAnalytics>();
    analytics = sink.get();
    Analytics::Set(tw.world(), std::move(sink));
    Game::UI::RegisterUiTemplates(tw.world());
    canvas = &tw->Construct("Canvas", nullptr, [](engine::SceneObject& o) { o.AddComponent<engine::Canvas>(); });
    if (buildPages) pages = &Game::UI::BuildPages(tw.world(), *canvas);
  }

  engine::World& world() { return tw.world(); }
  engine::Log& log() { return tw.log(); }
  void Step(double dt = 1.0 / 60.0) { tw.Step(dt); }
  // Frames of 1/60 s until `seconds` have passed.
  void StepFor(double seconds) { tw->StepFor(seconds, 1.0 / 60.0); }
  engine::SceneObject* Find(std::string_view path) { return tw->FindByPath(path, true); }
  template <class T>
  T* FindComponent(std::string_view path) {
    engine::SceneObject* o = Find(path);
    return o ? o->Get<T>() : nullptr;
  }
  // Presses the button on the object at `path`.
  bool Press(std::string_view path) {
    auto* button = FindComponent<engine::Button>(path);
    return button && button->Click();
  }

  testing_support::TestWorld tw;
  backend_testing::RecordingAnalytics* analytics = nullptr;
  engine::SceneObject* canvas = nullptr;
  engine::SceneObject* pages = nullptr;
};

}  // namespace ui_testing
