/*
 * Sends the bot to a weakened player found once at construction: Check compares its health, Start
 * plans a path to where it stands now, and Update plans again when that path is used up.
 */
#include "game/bot/states/go_to_friend.h"

#include "game/bot/bot_controller.h"
#include "game/combat/health.h"
#include "game/session/player.h"
#include "game/session/player_manager.h"

namespace Sources::Bot::States {

GoToFriend::GoToFriend(::Bot::BotController& botController) : BotState(botController) {
  for (const auto& candidate : PlayerManager::AllPlayers()) {
    if (candidate && candidate->isLocalPlayer) {
      friendPlayer = candidate.Get();
      break;
    }
  }
}

bool GoToFriend::Check() {
  const Health* health = friendPlayer ? friendPlayer->health.Get() : nullptr;
  if (!health) return false;
  // With percent 30 and a base health of 200 the limit is 60: health 60 still counts, 61 does not.
  return static_cast<float>(percent) / 100.0f * static_cast<float>(health->BaseHealth) >=
         static_cast<float>(health->CurrentHealth.Get());
}

void GoToFriend::Start() {
  if (friendPlayer) path.Create(_botController, friendPlayer->GetTransform().Position());
}

void GoToFriend::Refresh() {}

void GoToFriend::Update() {
  if (path.Advance(_botController) == BotPath::Step::UsedUp) {
    // Start does nothing when the player is gone, so the bot is halted first.
    _botController.SetMoveDirection(engine::Vector3{0.0f});
    Start();
  }
}

void GoToFriend::Stop() { _botController.SetMoveDirection(engine::Vector3{0.0f}); }

}  // namespace Sources::Bot::States
