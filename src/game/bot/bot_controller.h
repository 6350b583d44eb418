#pragma once
// A bot's brain, added by the host before the spawn (its presence makes Player::IsBot true). So far it
// spends the bot's skill points on random skills, one a frame, as a player picks from the panel.

#include "engine/component.h"
#include "engine/object.h"

namespace Sources::Skill {
class SkillManager;
}

namespace Bot {

class BotController : public engine::Component {
 public:
  void OnUpdate() override;

 private:
  engine::Ref<Sources::Skill::SkillManager> _skills;
};

}  // namespace Bot
