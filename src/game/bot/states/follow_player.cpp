#include "game/bot/states/follow_player.h"

#include "engine/world.h"
#include "game/bot/bot_controller.h"
#include "game/session/player.h"
#include "game/session/player_manager.h"
#include "game/utility/timers.h"

namespace Sources::Bot::States {

namespace {

constexpr float kLockSeconds = 4.0f;
constexpr float kCaughtUp = 2.0f;
// The cool-down after each start: a whole number of seconds in [10, 19].
constexpr int kCoolDownMin = 10;
constexpr int kCoolDownMax = 19;

float Now(::Bot::BotController& bot) { return static_cast<float>(bot.GetWorld().Time().GameTime()); }

}  // namespace

FollowPlayer::FollowPlayer(::Bot::BotController& botController) : BotState(botController) {
  for (const auto& candidate : PlayerManager::AllPlayers()) {
    if (candidate && candidate->IsOwner()) {
      player = candidate.Get();
      break;
    }
  }
}

bool FollowPlayer::Check() {
  if (Now(_botController) < nextUseTime || !player) return false;
  return glm::distance(player->GetTransform().Position(), _botController.Position()) >= followingDistance;
}

void FollowPlayer::Start() {
  nextUseTime =
      GameTimeAfter(_botController.GetWorld(), _botController.RandomSource().Range(kCoolDownMin, kCoolDownMax + 1));
  _lock = true;
  _alarm.Start(kLockSeconds);
  if (!player) {  // gone since the check: nowhere to go until the lock clears
    path.Clear();
    return;
  }
  playerArea = player->GetTransform().Position();
  path.Create(_botController, playerArea);
}

void FollowPlayer::Refresh() {}
void FollowPlayer::Stop() {}

void FollowPlayer::Update() {
  if (_alarm.Check()) _lock = false;
  if (path.CornerCount() == 0) return;
  if (path.CornerIndex() >= path.CornerCount()) {
    _botController.SetMoveDirection(engine::Vector3{0.0f});
    Start();
    return;
  }
  // The step's corner advance comes after the catch-up test; the test does not depend on it.
  path.Advance(_botController);
  if (player && glm::distance(player->GetTransform().Position(), _botController.Position()) < kCaughtUp) {
    _alarm.Stop();
    _lock = false;
  }
}

}  // namespace Sources::Bot::States
