#pragma once
// The healing skills act once, on the player's own health, when they are chosen.

#include <string>

#include "game/skills/i_skill.h"
#include "net/net_object.h"
#include "net/replicated.h"

namespace Sources::Skill {

// The pool grows by this much (HealPoolIncrease) and each heal adds this much.
inline constexpr int kSkillHealAmount = 10;
inline constexpr const char* kHpUpEffectTemplate = "HPUp";

// Heals kSkillHealAmount (clamped to the pool); the heal effect plays even at full health.
class HealIncreaseSkill : public net::NetComponent, public ISkill {
 public:
  std::string Key() const override;
  void Active() override;
};

// Raises the pool by kSkillHealAmount and heals as much; every peer plays the pick-up effects.
class HealPoolIncreaseSkill : public net::NetComponent, public ISkill {
 public:
  net::Replicated<bool> Selected{this, &HealPoolIncreaseSkill::OnSelected};

  std::string Key() const override;
  void Active() override;

 private:
  void OnSelected();
};

}  // namespace Sources::Skill
