/*
 * Walks the bot to spaceShip when the oxygen bar runs low, reading the level from the fill of the
 * bar's image rather than from an oxygen value. Start plans the path and Update halts the bot at
 * its end.
 */
#include "game/bot/states/oxygen_finish_go_to_space_ship.h"

#include "engine/ui.h"
#include "engine/world.h"
#include "game/bot/bot_controller.h"
#include "game/mining/oxygen_bar_controller.h"

namespace Sources::Bot::States {

namespace {
constexpr float kLowOxygen = 0.1f;
}

OxygenFinishGoToSpaceShip::OxygenFinishGoToSpaceShip(::Bot::BotController& botController) : BotState(botController) {
  // The level's oxygen bar may not exist yet; the state then never answers true.
  if (engine::World* world = engine::World::CurrentOrNull())
    oxygenBarController = world->FindFirst<OxygenBarController>(true);
}

void OxygenFinishGoToSpaceShip::Start() {
  _lock = true;
  // Clearing drops the corners of an earlier path, which Update would otherwise go on following.
  if (spaceShip)
    path.Create(_botController, spaceShip->Position());
  else
    path.Clear();
}

void OxygenFinishGoToSpaceShip::Refresh() {}

void OxygenFinishGoToSpaceShip::Update() {
  // The bot stops at the ship.
  if (path.Advance(_botController) == BotPath::Step::UsedUp) _botController.SetMoveDirection(engine::Vector3{0.0f});
}

bool OxygenFinishGoToSpaceShip::Check() {
  _lock = true;
  if (!oxygenBarController || !oxygenBarController->barImage) return false;
  return oxygenBarController->barImage->FillAmount() <= kLowOxygen;
}

void OxygenFinishGoToSpaceShip::Stop() {}

}  // namespace Sources::Bot::States
