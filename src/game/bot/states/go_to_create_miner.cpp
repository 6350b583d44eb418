#include "game/bot/states/go_to_create_miner.h"

#include "game/bot/bot_controller.h"
#include "game/mining/ore_vein.h"

namespace Sources::Bot::States {

namespace {
constexpr float kLockSeconds = 2.0f;
}

GoToCreateMiner::GoToCreateMiner(::Bot::BotController& botController) : BotState(botController) {}

void GoToCreateMiner::Start() {
  _lock = true;
  _alarm.Start(kLockSeconds);
  path.CreateTo(_botController, mine.Get());
}

// A new path from where the bot now is, locked again.
void GoToCreateMiner::Refresh() { Start(); }

void GoToCreateMiner::Update() {
  if (_alarm.Check()) _lock = false;
  // At the end of the path the last direction stays set.
  path.Advance(_botController);
}

bool GoToCreateMiner::Check() {
  // List order, not distance; an empty vein is unplanted too and counts.
  OreVein* free = _botController.FindVein([](const OreVein& vein) { return !vein.IsMinerPlanted; });
  if (free) mine = free;
  return free != nullptr;
}

void GoToCreateMiner::Stop() { _botController.SetMoveDirection(engine::Vector3{0.0f}); }

}  // namespace Sources::Bot::States
