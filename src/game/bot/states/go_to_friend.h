#pragma once
// Walks to the local player when its health is at or below `percent` of its base health.

#include "engine/object.h"
#include "game/bot/bot_path.h"
#include "game/bot/i_state.h"

namespace Sources {
class Player;
}

namespace Sources::Bot::States {

class GoToFriend final : public BotState {
 public:
  explicit GoToFriend(::Bot::BotController& botController);

  void Start() override;
  void Refresh() override;
  void Update() override;
  bool Check() override;
  void Stop() override;
  std::string_view TypeName() const override { return "GoToFriend"; }

  BotPath path;
  engine::Ref<Player> friendPlayer;  // "friend" is a keyword
  int percent = 30;
};

}  // namespace Sources::Bot::States
