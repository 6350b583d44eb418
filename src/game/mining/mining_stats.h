#pragma once
// A player's mining counts in this match, for the match report: the miners its arrival
// planted and the ingots those miners mined (counted by the host), and the ingots added to the
// player (counted on every peer).

#include "engine/component.h"

namespace Sources {

class MiningStats : public engine::Component {
 public:
  int minersPlanted = 0;
  int ingotsMined = 0;
  int ingotsCollected = 0;
};

}  // namespace Sources
