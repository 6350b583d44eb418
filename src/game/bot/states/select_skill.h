#pragma once
// Takes a random skill while the bot has a skill point to spend and a skill can still be added
// (in joystick drive: presses one of the skill choice's buttons while it is shown).

#include "engine/object.h"
#include "game/bot/i_state.h"

namespace Sources::Skill {
class SkillManager;
}

namespace Sources::Bot::States {

class SelectSkill final : public BotState {
 public:
  explicit SelectSkill(::Bot::BotController& botController);

  void Start() override;
  void Refresh() override;
  void Update() override;
  bool Check() override;
  void Stop() override;
  std::string_view TypeName() const override { return "SelectSkill"; }

  engine::Ref<Skill::SkillManager> skillManager;

 private:
  void Choose();
};

}  // namespace Sources::Bot::States
