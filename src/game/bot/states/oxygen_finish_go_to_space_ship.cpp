#include "game/bot/states/oxygen_finish_go_to_space_ship.h"

#include "game/bot/bot_controller.h"

namespace Sources::Bot::States {

OxygenFinishGoToSpaceShip::OxygenFinishGoToSpaceShip(::Bot::BotController& botController) : BotState(botController) {}

void OxygenFinishGoToSpaceShip::Start() {}
void OxygenFinishGoToSpaceShip::Refresh() {}
void OxygenFinishGoToSpaceShip::Update() {}
bool OxygenFinishGoToSpaceShip::Check() { return false; }
void OxygenFinishGoToSpaceShip::Stop() {}

}  // namespace Sources::Bot::States
