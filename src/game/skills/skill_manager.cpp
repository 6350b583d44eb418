#include "game/skills/skill_manager.h"

#include <algorithm>
#include <utility>

#include "engine/random.h"
#include "engine/world.h"
#include "game/session/game_manager.h"
#include "game/session/player.h"

namespace Sources::Skill {

void SkillManager::OnSpawn() { CurrentSkills.clear(); }

void SkillManager::AddSkillPoint() { SkillPoint = SkillPoint.Get() + 1; }

Player* SkillManager::GetPlayer() const { return GetInParent<Player>(true); }

std::vector<std::string> SkillManager::GetRandomSkills() const {
  // Each candidate gets a fresh random key and the candidates are ordered by it.
  std::vector<std::pair<uint64_t, std::string>> keyed;
  for (const auto& key : GameManager::SkillPool())
    if (std::find(CurrentSkills.begin(), CurrentSkills.end(), key) == CurrentSkills.end())
      keyed.emplace_back(GetWorld().Random().Next(), key);
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::string> out;
  for (size_t i = 0; i < keyed.size() && i < 3; ++i) out.push_back(keyed[i].second);
  return out;
}

}  // namespace Sources::Skill
