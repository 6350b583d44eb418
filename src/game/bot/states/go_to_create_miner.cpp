#include "game/bot/states/go_to_create_miner.h"

#include "game/bot/bot_controller.h"
#include "game/mining/ore_vein.h"
#include "game/session/game_manager.h"

namespace Sources::Bot::States {

namespace {
constexpr float kLockSeconds = 2.0f;
}

GoToCreateMiner::GoToCreateMiner(::Bot::BotController& botController) : BotState(botController) {}

void GoToCreateMiner::Start() {
  _lock = true;
  _alarm.Start(kLockSeconds);
  if (mine)
    path.Create(_botController, mine->GetTransform().Position());
  else
    path.Clear();
}

// A new path from where the bot now is, locked again.
void GoToCreateMiner::Refresh() { Start(); }

void GoToCreateMiner::Update() {
  if (_alarm.Check()) _lock = false;
  // At the end of the path the last direction stays set.
  path.Advance(_botController);
}

bool GoToCreateMiner::Check() {
  const GameManager* game = GameManager::Instance();
  if (!game) return false;
  // List order, not distance; an empty vein is unplanted too and counts.
  const auto& veins = game->Mines();
  const size_t first = _botController.FirstVeinIndex(veins.size());
  for (size_t i = 0; i < veins.size(); ++i) {
    const engine::Ref<OreVein>& vein = veins[(first + i) % veins.size()];
    if (vein && !vein->IsMinerPlanted) {
      mine = vein;
      return true;
    }
  }
  return false;
}

void GoToCreateMiner::Stop() { _botController.SetMoveDirection(engine::Vector3{0.0f}); }

}  // namespace Sources::Bot::States
