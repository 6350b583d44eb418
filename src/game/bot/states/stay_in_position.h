#pragma once
// Stands still, locked half a second at a time, while the bot aims at a monster, so its gun works.

#include "game/bot/i_state.h"
#include "game/utility/timers.h"

namespace Sources::Bot::States {

class StayInPosition final : public BotState {
 public:
  explicit StayInPosition(::Bot::BotController& botController);

  void Start() override;
  void Refresh() override;
  void Update() override;
  bool Check() override;
  void Stop() override;
  std::string_view TypeName() const override { return "StayInPosition"; }

  Alarm _alarm;
};

}  // namespace Sources::Bot::States
