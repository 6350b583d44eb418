/*
 * Puts the engine's log console on a panel. Visibility has two halves that are switched together,
 * the canvas group and the console's own flag, and the panel counts as revealed only while both
 * are on.
 */
#include "game/ui/log_console_panel.h"

#include "engine/scene_object.h"
#include "engine/ui.h"
#include "engine/world.h"

namespace Game::UI {

void LogConsolePanel::OnCreate() {
  _console = std::make_unique<engine::LogConsole>(GetWorld().Log());
  auto* group = Get<engine::CanvasGroup>();
  // Only a group added here is hidden here; one already on the object keeps the state its builder
  // gave it.
  if (!group) {
    group = &Owner().AddComponent<engine::CanvasGroup>();
    group->alpha = 0.0f;
    group->blocksRaycasts = false;
  }
}

bool LogConsolePanel::IsRevealed() const {
  auto* group = Get<engine::CanvasGroup>();
  return group && group->alpha > 0.0f && _console && _console->Visible();
}

void LogConsolePanel::Reveal() {
  auto* group = Get<engine::CanvasGroup>();
  if (!group) group = &Owner().AddComponent<engine::CanvasGroup>();
  group->alpha = 1.0f;
  group->blocksRaycasts = true;
  if (_console) _console->SetVisible(true);
}

void LogConsolePanel::Conceal() {
  if (auto* group = Get<engine::CanvasGroup>()) {
    group->alpha = 0.0f;
    group->blocksRaycasts = false;
  }
  if (_console) _console->SetVisible(false);
}

}  // namespace Game::UI
