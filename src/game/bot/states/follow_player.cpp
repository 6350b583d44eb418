#include "game/bot/states/follow_player.h"

#include "game/bot/bot_controller.h"

namespace Sources::Bot::States {

FollowPlayer::FollowPlayer(::Bot::BotController& botController) : BotState(botController) {}

void FollowPlayer::Start() {}
void FollowPlayer::Refresh() {}
void FollowPlayer::Update() {}
bool FollowPlayer::Check() { return false; }
void FollowPlayer::Stop() {}

}  // namespace Sources::Bot::States
