/*
 * Sends the bot to spaceShip once its player carries enough ingots: Check counts them, Start plans
 * the path, Update walks it without planning again at its end, and Stop halts the bot.
 */
#include "game/bot/states/unloading_mine.h"

#include "engine/log.h"
#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/bot/bot_controller.h"
#include "game/session/player.h"

namespace Sources::Bot::States {

UnloadingMine::UnloadingMine(::Bot::BotController& botController)
    : BotState(botController), player(botController.player) {}

void UnloadingMine::Start() {
  // Without a ship there is nowhere to go: no log, no path.
  if (!spaceShip) {
    path.Clear();
    return;
  }
  const engine::Vector3 at = spaceShip->Position();
  _botController.GetWorld().Log().Info("{} : ({:.2f}, {:.2f}, {:.2f})", spaceShip->Owner().Name(), at.x, at.y, at.z);
  path.Create(_botController, at);
}

void UnloadingMine::Refresh() {}

void UnloadingMine::Update() { path.Advance(_botController); }

bool UnloadingMine::Check() {
  // The player taken at construction comes first; the controller's current one stands in while
  // that is empty.
  const Player* carrier = player ? player.Get() : _botController.player.Get();
  // With the default 5, 5 ingots are enough and 4 are not.
  return carrier && static_cast<int>(carrier->ingots.size()) >= mineCount;
}

void UnloadingMine::Stop() { _botController.SetMoveDirection(engine::Vector3{0.0f}); }

}  // namespace Sources::Bot::States
