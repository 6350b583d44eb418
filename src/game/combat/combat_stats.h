#pragma once
// A player's combat counts in this match, kept by the host for the match report: regular shots
// fired, bullet hits on monsters, and monsters it dealt the killing damage to.

#include "engine/component.h"

namespace Sources {

class CombatStats : public engine::Component {
 public:
  int shots = 0;
  int hits = 0;
  int kills = 0;
};

}  // namespace Sources
