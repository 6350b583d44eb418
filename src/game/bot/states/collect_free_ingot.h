#pragma once
// Walks to the first planted vein whose waiting ingots have piled up, so that the bot collects them.

#include "engine/object.h"
#include "game/bot/bot_path.h"
#include "game/bot/i_state.h"
#include "game/utility/timers.h"

namespace Sources {
class OreVein;
}

namespace Sources::Bot::States {

class CollectFreeIngot final : public BotState {
 public:
  explicit CollectFreeIngot(::Bot::BotController& botController);

  void Start() override;
  void Refresh() override;
  void Update() override;
  bool Check() override;
  void Stop() override;
  std::string_view TypeName() const override { return "CollectFreeIngot"; }

  Alarm _alarm;
  engine::Ref<OreVein> mine;
  int checkMineCount = 5;
  BotPath path;
};

}  // namespace Sources::Bot::States
