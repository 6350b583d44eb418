#include "game/bot/states/collect_free_ingot.h"

#include "game/bot/bot_controller.h"
#include "game/mining/ore_vein.h"
#include "game/session/game_manager.h"

namespace Sources::Bot::States {

namespace {
constexpr float kLockSeconds = 1.0f;
}

CollectFreeIngot::CollectFreeIngot(::Bot::BotController& botController) : BotState(botController) {}

void CollectFreeIngot::Start() {
  _lock = true;
  _alarm.Start(kLockSeconds);
  if (mine)
    path.Create(_botController, mine->GetTransform().Position());
  else
    path.Clear();
}

// Re-chosen: keeps walking the path it has.
void CollectFreeIngot::Refresh() {}

void CollectFreeIngot::Update() {
  if (_alarm.Check()) _lock = false;
  path.Advance(_botController);
}

bool CollectFreeIngot::Check() {
  const GameManager* game = GameManager::Instance();
  if (!game) return false;
  const auto& veins = game->Mines();
  const size_t first = _botController.FirstVeinIndex(veins.size());
  for (size_t i = 0; i < veins.size(); ++i) {
    const engine::Ref<OreVein>& vein = veins[(first + i) % veins.size()];
    if (!vein) continue;
    const int waiting = vein->WaitingIngotCount();
    const bool piledUp = vein->IsMinerPlanted && waiting >= checkMineCount;
    const bool leftOver = vein->CurrentOreAmount <= 0 && waiting >= 1;
    if (piledUp || leftOver) {
      mine = vein;
      return true;
    }
  }
  return false;
}

void CollectFreeIngot::Stop() {}

}  // namespace Sources::Bot::States
