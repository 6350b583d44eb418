#include "game/bot/states/stay_in_position.h"

#include "game/bot/bot_controller.h"

namespace Sources::Bot::States {

StayInPosition::StayInPosition(::Bot::BotController& botController) : BotState(botController) {}

void StayInPosition::Start() {}
void StayInPosition::Refresh() {}
void StayInPosition::Update() {}
bool StayInPosition::Check() { return false; }
void StayInPosition::Stop() {}

}  // namespace Sources::Bot::States
