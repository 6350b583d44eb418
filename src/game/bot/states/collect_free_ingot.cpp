#include "game/bot/states/collect_free_ingot.h"

#include "game/bot/bot_controller.h"

namespace Sources::Bot::States {

CollectFreeIngot::CollectFreeIngot(::Bot::BotController& botController) : BotState(botController) {}

void CollectFreeIngot::Start() {}
void CollectFreeIngot::Refresh() {}
void CollectFreeIngot::Update() {}
bool CollectFreeIngot::Check() { return false; }
void CollectFreeIngot::Stop() {}

}  // namespace Sources::Bot::States
