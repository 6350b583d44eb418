#pragma once
// Walks to the first vein without a planted miner, so that the bot's arrival plants one.

#include "engine/object.h"
#include "game/bot/bot_path.h"
#include "game/bot/i_state.h"
#include "game/utility/timers.h"

namespace Sources {
class OreVein;
}

namespace Sources::Bot::States {

class GoToCreateMiner final : public BotState {
 public:
  explicit GoToCreateMiner(::Bot::BotController& botController);

  void Start() override;
  void Refresh() override;
  void Update() override;
  bool Check() override;
  void Stop() override;
  std::string_view TypeName() const override { return "GoToCreateMiner"; }

  Alarm _alarm;
  engine::Ref<OreVein> mine;
  BotPath path;
};

}  // namespace Sources::Bot::States
