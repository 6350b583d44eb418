#include "game/ui/loading_canvas.h"

#include "engine/scene_object.h"
#include "engine/ui.h"
#include "engine/world.h"

namespace Game::UI {
namespace {
struct LoadingCanvasStatics {
  engine::Ref<LoadingCanvas> instance;
};
}  // namespace

LoadingCanvas* LoadingCanvas::Instance() {
  return engine::World::Current().Statics<LoadingCanvasStatics>().instance.Get();
}

void LoadingCanvas::OnCreate() {
  auto& slot = GetWorld().Statics<LoadingCanvasStatics>().instance;
  if (slot && slot.Get() != this) {
    GetWorld().Destroy(&Owner());
    return;
  }
  slot = this;
  if (!Get<engine::Canvas>()) Owner().AddComponent<engine::Canvas>();
  Hide();
}

void LoadingCanvas::Show() {
  if (auto* canvas = Get<engine::Canvas>()) canvas->SetEnabled(true);
}

void LoadingCanvas::Hide() {
  if (auto* canvas = Get<engine::Canvas>()) canvas->SetEnabled(false);
}

bool LoadingCanvas::IsShown() const {
  auto* canvas = Get<engine::Canvas>();
  return canvas && canvas->Enabled();
}

}  // namespace Game::UI
