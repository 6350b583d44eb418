#pragma once
// Which level the player is at: persisted in "CurrentLevel", mapped to the level scene's build index
// and advanced after each match.

#include <string>
#include <vector>

#include "engine/component.h"

namespace Sources {

class LevelController : public engine::Component {
 public:
  // Level names in play order; entry 0 is the tutorial, played once.
  std::vector<std::string> Levels;
  int currentLevelIndex = 0;

  static LevelController* Instance();

  void OnCreate() override;
  // Reads "CurrentLevel" (default 0).
  void OnStart() override;

  const std::string& CurrentLevel() const;
  // The level scenes follow "Start" and "Lobby" in the build list.
  int CurrentLevelBuildIndex() const { return currentLevelIndex + 2; }
  // Next level, wrapping to 1 after the last; writes "CurrentLevel".
  void IncrementLevel();
};

}  // namespace Sources
