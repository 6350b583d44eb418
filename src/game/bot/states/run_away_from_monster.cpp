#include "game/bot/states/run_away_from_monster.h"

#include "game/bot/bot_controller.h"

namespace Sources::Bot::States {

RunAwayFromMonster::RunAwayFromMonster(::Bot::BotController& botController) : BotState(botController) {}

void RunAwayFromMonster::Start() {}
void RunAwayFromMonster::Refresh() {}
void RunAwayFromMonster::Update() {}
bool RunAwayFromMonster::Check() { return false; }
void RunAwayFromMonster::Stop() {}

}  // namespace Sources::Bot::States
