#include "game/bot/states/go_to_friend.h"

#include "game/bot/bot_controller.h"

namespace Sources::Bot::States {

GoToFriend::GoToFriend(::Bot::BotController& botController) : BotState(botController) {}

void GoToFriend::Start() {}
void GoToFriend::Refresh() {}
void GoToFriend::Update() {}
bool GoToFriend::Check() { return false; }
void GoToFriend::Stop() {}

}  // namespace Sources::Bot::States
