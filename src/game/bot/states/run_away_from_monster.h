#pragma once
// Flees, locked a second at a time, while the monster the bot aims at targets this bot from less
// than 7 units: the first of eight directions, straight away from the monster and then on in 45 degree
// turns, that a sphere cast finds free.

#include "engine/math.h"
#include "engine/object.h"
#include "game/bot/bot_path.h"
#include "game/bot/i_state.h"
#include "game/utility/timers.h"

namespace Sources {
class MonsterTarget;
}

namespace Sources::Bot::States {

class RunAwayFromMonster final : public BotState {
 public:
  explicit RunAwayFromMonster(::Bot::BotController& botController);

  void Start() override;
  void Refresh() override;
  void Update() override;
  bool Check() override;
  void Stop() override;
  std::string_view TypeName() const override { return "RunAwayFromMonster"; }

  engine::Vector3 monsterDirection{0.0f};
  Alarm _alarm;
  engine::Vector3 direction{0.0f};
  engine::Ref<MonsterTarget> selfMonsterTarget;
  BotPath path;
};

}  // namespace Sources::Bot::States
