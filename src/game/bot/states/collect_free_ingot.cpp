/*
 * Locks the bot onto a path to a vein with ingots to fetch; Check remembers the vein in mine and
 * Start plans the path from it, so Check has to succeed first.
 */
#include "game/bot/states/collect_free_ingot.h"

#include "game/bot/bot_controller.h"
#include "game/mining/ore_vein.h"

namespace Sources::Bot::States {

namespace {
constexpr float kLockSeconds = 1.0f;
}

CollectFreeIngot::CollectFreeIngot(::Bot::BotController& botController) : BotState(botController) {}

void CollectFreeIngot::Start() {
  _lock = true;
  _alarm.Start(kLockSeconds);
  path.CreateTo(_botController, mine.Get());
}

// Re-chosen: keeps walking the path it has.
void CollectFreeIngot::Refresh() {}

void CollectFreeIngot::Update() {
  if (_alarm.Check()) _lock = false;
  path.Advance(_botController);
}

bool CollectFreeIngot::Check() {
  OreVein* found = _botController.FindVein([this](const OreVein& vein) {
    const int waiting = vein.WaitingIngotCount();
    // With the default 5, a planted vein with 4 waiting ingots is passed over, while a used-up
    // vein counts from 1, planted or not.
    const bool piledUp = vein.IsMinerPlanted && waiting >= checkMineCount;
    const bool leftOver = vein.CurrentOreAmount <= 0 && waiting >= 1;
    return piledUp || leftOver;
  });
  if (found) mine = found;
  return found != nullptr;
}

void CollectFreeIngot::Stop() {}

}  // namespace Sources::Bot::States
