#pragma once
// The match's shared experience pool and level. The host adds experience; the level replicates and
// its change opens the skill choice on every peer.

#include <cstdint>

#include "engine/event.h"
#include "net/net_object.h"
#include "net/replicated.h"

namespace Sources {

class ExperienceSystem : public net::NetComponent {
 public:
  int maxLevel = 0;                 // editor
  net::Replicated<int32_t> Level{this, &ExperienceSystem::OnLevelChanged};
  int experienceFactor = 0;         // editor; 70 on "Level1"
  // Raised once per level gained, with the new level.
  engine::Event<int> OnLevelUp;
  int initialLevel = 1;             // editor: Level's value at spawn

  int Experience() const { return _experience; }
  void AddExperience(int exp);
  // 100 experience, as for a kill.
  void OnMonsterKill();
  void OnLevelChanged();

  void OnCreate() override;
  void OnSpawn() override;

 private:
  int _experience = 0;
};

}  // namespace Sources
