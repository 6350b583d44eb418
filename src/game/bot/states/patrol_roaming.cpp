#include "game/bot/states/patrol_roaming.h"

#include "game/bot/bot_controller.h"

namespace Sources::Bot::States {

PatrolRoaming::PatrolRoaming(::Bot::BotController& botController) : BotState(botController) {}

void PatrolRoaming::Start() {}
void PatrolRoaming::Refresh() {}
void PatrolRoaming::Update() {}
bool PatrolRoaming::Check() { return true; }
void PatrolRoaming::Stop() {}

}  // namespace Sources::Bot::States
