#pragma once
// Heads to the ship when a tenth of the oxygen is left. It has no rank: the machine refuses it.

#include "engine/object.h"
#include "engine/transform.h"
#include "game/bot/bot_path.h"
#include "game/bot/i_state.h"

namespace Sources {
class OxygenBarController;
}

namespace Sources::Bot::States {

class OxygenFinishGoToSpaceShip final : public BotState {
 public:
  explicit OxygenFinishGoToSpaceShip(::Bot::BotController& botController);

  void Start() override;
  void Refresh() override;
  void Update() override;
  bool Check() override;
  void Stop() override;
  std::string_view TypeName() const override { return "OxygenFinishGoToSpaceShip"; }

  engine::Transform* spaceShip = nullptr;
  engine::Ref<OxygenBarController> oxygenBarController;
  BotPath path;
};

}  // namespace Sources::Bot::States
