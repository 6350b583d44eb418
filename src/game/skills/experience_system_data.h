#pragma once
// Editor values of the experience system, set by the level file.

#include "engine/component.h"

namespace Sources {

// Values for ExperienceSystem.
class ExperienceSystemData : public engine::Component {
 public:
  int maxLevel = 0;
  // The experience system uses 70 on "Level1" whatever this says.
  int experienceFactor = 0;
  // Initial value of the networked Level.
  int Level = 1;
};

}  // namespace Sources
