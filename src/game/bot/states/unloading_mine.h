#pragma once
// Carries ingots to the ship once the bot holds `mineCount` of them. It has no rank: the machine
// refuses it.

#include "engine/object.h"
#include "engine/transform.h"
#include "game/bot/bot_path.h"
#include "game/bot/i_state.h"

namespace Sources {
class Player;
}

namespace Sources::Bot::States {

class UnloadingMine final : public BotState {
 public:
  explicit UnloadingMine(::Bot::BotController& botController);

  void Start() override;
  void Refresh() override;
  void Update() override;
  bool Check() override;
  void Stop() override;
  std::string_view TypeName() const override { return "UnloadingMine"; }

  engine::Transform* spaceShip = nullptr;
  engine::Ref<Player> player;
  int mineCount = 5;
  BotPath path;
};

}  // namespace Sources::Bot::States
