/*
 * Shows and hides the loading screen through the canvas on its own object; the canvas's enabled
 * flag is the sole state. Creation claims the world's slot, makes sure a canvas exists and starts
 * hidden.
 */
#include "game/ui/loading_canvas.h"

#include "engine/instance_slot.h"
#include "engine/scene_object.h"
#include "engine/ui.h"
#include "engine/world.h"

namespace Game::UI {
LoadingCanvas* LoadingCanvas::Instance() { return engine::InstanceSlot<LoadingCanvas>::Get(); }

void LoadingCanvas::OnCreate() {
  // Tested before Set, or a duplicate would take the slot from the first.
  if (engine::InstanceSlot<LoadingCanvas>::HeldByOther(GetWorld(), this)) {
    GetWorld().Destroy(&Owner());
    return;
  }
  engine::InstanceSlot<LoadingCanvas>::Set(GetWorld(), this);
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
