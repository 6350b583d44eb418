#include "game/bot/states/unloading_mine.h"

#include "game/bot/bot_controller.h"

namespace Sources::Bot::States {

UnloadingMine::UnloadingMine(::Bot::BotController& botController) : BotState(botController) {}

void UnloadingMine::Start() {}
void UnloadingMine::Refresh() {}
void UnloadingMine::Update() {}
bool UnloadingMine::Check() { return false; }
void UnloadingMine::Stop() {}

}  // namespace Sources::Bot::States
