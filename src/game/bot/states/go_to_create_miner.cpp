#include "game/bot/states/go_to_create_miner.h"

#include "game/bot/bot_controller.h"

namespace Sources::Bot::States {

GoToCreateMiner::GoToCreateMiner(::Bot::BotController& botController) : BotState(botController) {}

void GoToCreateMiner::Start() {}
void GoToCreateMiner::Refresh() {}
void GoToCreateMiner::Update() {}
bool GoToCreateMiner::Check() { return false; }
void GoToCreateMiner::Stop() {}

}  // namespace Sources::Bot::States
