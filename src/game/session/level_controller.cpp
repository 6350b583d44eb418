#include "game/session/level_controller.h"

#include "engine/instance_slot.h"
#include "engine/prefs.h"
#include "engine/world.h"

namespace Sources {

namespace {
constexpr const char* kCurrentLevelKey = "CurrentLevel";
}  // namespace

LevelController* LevelController::Instance() { return engine::InstanceSlot<LevelController>::Get(); }

void LevelController::OnCreate() { engine::InstanceSlot<LevelController>::Set(GetWorld(), this); }

void LevelController::OnStart() {
  currentLevelIndex = GetWorld().Prefs().GetInt(kCurrentLevelKey, 0);
  // A stored index the level list no longer has (a shorter list) plays the first level after the
  // tutorial rather than indexing past the end.
  if (currentLevelIndex < 0 || currentLevelIndex >= static_cast<int>(Levels.size())) {
    const int fallback = Levels.size() > 1 ? 1 : 0;
    GetWorld().Log().Warning("CurrentLevel {} is not a level of the list; playing level {}", currentLevelIndex,
                             fallback);
    currentLevelIndex = fallback;
  }
}

const std::string& LevelController::CurrentLevel() const {
  static const std::string kNone;
  if (currentLevelIndex < 0 || currentLevelIndex >= static_cast<int>(Levels.size())) return kNone;
  return Levels[currentLevelIndex];
}

void LevelController::IncrementLevel() {
  currentLevelIndex += 1;
  // Level 0 is the tutorial: played once, never again after the last level.
  if (currentLevelIndex > static_cast<int>(Levels.size()) - 1) currentLevelIndex = 1;
  GetWorld().Prefs().SetInt(kCurrentLevelKey, currentLevelIndex);
}

}  // namespace Sources
