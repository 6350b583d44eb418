#pragma once
// Catches up with the host's own player when it is 15 units or more away, at most once per 10-19 s,
// locked 4 s at a time until within 2 units.

#include "engine/math.h"
#include "engine/object.h"
#include "game/bot/bot_path.h"
#include "game/bot/i_state.h"
#include "game/utility/timers.h"

namespace Sources {
class Player;
}

namespace Sources::Bot::States {

class FollowPlayer final : public BotState {
 public:
  explicit FollowPlayer(::Bot::BotController& botController);

  void Start() override;
  void Refresh() override;
  void Update() override;
  bool Check() override;
  void Stop() override;
  std::string_view TypeName() const override { return "FollowPlayer"; }

  BotPath path;
  engine::Ref<Player> player;
  Alarm _alarm;
  float followingDistance = 15.0f;
  engine::Vector3 playerArea{0.0f};
  float nextUseTime = 0.0f;
};

}  // namespace Sources::Bot::States
