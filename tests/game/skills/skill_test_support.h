#pragma once
// A stand-in skill component that counts its activations, and helpers to put fakes under a player's
// skill manager ahead of any skill objects the player template carries.

#include <map>
#include <string>

#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/session/game_manager.h"
#include "game/session/player.h"
#include "game/skills/i_skill.h"
#include "game/skills/skill_manager.h"

namespace skill_testing {

class FakeSkill : public engine::Component, public Sources::Skill::ISkill {
 public:
  int activations = 0;
  std::string Key() const override { return Owner().Name(); }
  void Active() override { ++activations; }
};

inline Sources::Skill::SkillManager* SkillsOf(const Sources::Player* player) {
  return player ? player->Owner().GetInChildren<Sources::Skill::SkillManager>(true) : nullptr;
}

// A fake on a new child named `key`, at child index `index` of the manager's object.
inline FakeSkill& AddFakeSkill(engine::World& world, Sources::Skill::SkillManager& skills, const std::string& key,
                               int index = 0) {
  engine::SceneObject& o = world.CreateObject(key, &skills.Owner());
  o.transform.SetSiblingIndex(index);
  return o.AddComponent<FakeSkill>();
}

// One fake per pool key, by key.
inline std::map<std::string, FakeSkill*> AddPoolFakes(engine::World& world, Sources::Skill::SkillManager& skills) {
  std::map<std::string, FakeSkill*> out;
  for (const auto& key : Sources::GameManager::SkillPool()) out[key] = &AddFakeSkill(world, skills, key);
  return out;
}

// Activations per key, only the keys activated at least once.
inline std::map<std::string, int> Activations(const std::map<std::string, FakeSkill*>& fakes) {
  std::map<std::string, int> out;
  for (const auto& [key, fake] : fakes)
    if (fake->activations > 0) out[key] = fake->activations;
  return out;
}

}  // namespace skill_testing
