#pragma once
// The fallback: walks to a random patrol point of the level, and to a new one when it arrives.

#include "game/bot/bot_path.h"
#include "game/bot/i_state.h"

namespace Sources::Bot::States {

class PatrolRoaming final : public BotState {
 public:
  explicit PatrolRoaming(::Bot::BotController& botController);

  void Start() override;
  void Refresh() override;
  void Update() override;
  bool Check() override;
  void Stop() override;
  std::string_view TypeName() const override { return "PatrolRoaming"; }

  BotPath path;
  int patrolIndex = 0;
};

}  // namespace Sources::Bot::States
