#include "game/mining/mission_progress.h"

#include <spdlog/fmt/fmt.h>

#include "engine/instance_slot.h"
#include "engine/world.h"
#include "game/mining/ore_vein.h"
#include "game/session/game_manager.h"
#include "game/session/player_manager.h"

namespace Sources {

MissionProgress* MissionProgress::Instance() { return engine::InstanceSlot<MissionProgress>::Get(); }

// Published on creation too, so a level activated before this component's first frame finds it.
void MissionProgress::OnCreate() { engine::InstanceSlot<MissionProgress>::Set(GetWorld(), this); }
void MissionProgress::OnStart() { engine::InstanceSlot<MissionProgress>::Set(GetWorld(), this); }

void MissionProgress::Active() {
  GameManager* gm = GameManager::Instance();
  if (!gm) {
    GetWorld().Log().Error("MissionProgress: no match manager to set the goal on");
    return;
  }
  int goal = 0;
  for (const auto& vein : gm->Mines())
    if (vein) goal += vein->CurrentOreAmount.Get();
  gm->MissionGoal = goal;
  if (progressBar) progressBar->SetValue(0.0f);
  UpdateUI();
}

void MissionProgress::UpdateUI() {
  GameManager* gm = GameManager::Instance();
  if (!gm) return;
  const int n = PlayerManager::IngotTotal();
  const int goal = gm->MissionGoal;
  if (goalText) goalText->text = fmt::format("{0}/{1}", n, goal);
  // A level without ore has its goal reached from the start: the bar shows full.
  const float ratio = goal > 0 ? static_cast<float>(n) / static_cast<float>(goal) : 1.0f;
  if (progressBar) {
    engine::Slider* bar = progressBar.Get();
    _barTween.Kill();
    _barTween = GetWorld().Tweens().Value(bar, bar->Value(), ratio, 0.5f, [bar](float v) { bar->SetValue(v); });
  }
  if (gm->MissionEnded() && goalText) goalText->text = "COMPLETED";
}

}  // namespace Sources
