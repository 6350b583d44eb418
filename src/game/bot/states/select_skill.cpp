#include "game/bot/states/select_skill.h"

#include "game/bot/bot_controller.h"

namespace Sources::Bot::States {

SelectSkill::SelectSkill(::Bot::BotController& botController) : BotState(botController) {}

void SelectSkill::Start() {}
void SelectSkill::Refresh() {}
void SelectSkill::Update() {}
bool SelectSkill::Check() { return false; }
void SelectSkill::Stop() {}

}  // namespace Sources::Bot::States
