#pragma once
// A player's skill points and chosen skills (the part the level-ups need so far).

#include <cstdint>
#include <string>
#include <vector>

#include "net/net_object.h"
#include "net/replicated.h"

namespace Sources {
class Player;
}

namespace Sources::Skill {

class SkillManager : public net::NetComponent {
 public:
  std::vector<std::string> CurrentSkills;
  net::Replicated<int32_t> SkillPoint{this};

  void AddSkillPoint();
  // Up to three pool keys the player does not have, in random order.
  std::vector<std::string> GetRandomSkills() const;
  Player* GetPlayer() const;

  void OnSpawn() override;
};

}  // namespace Sources::Skill
