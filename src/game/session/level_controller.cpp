#include "game/session/level_controller.h"

namespace Sources {

LevelController* LevelController::Instance() { return nullptr; }
void LevelController::OnCreate() {}
void LevelController::OnStart() {}
const std::string& LevelController::CurrentLevel() const { return Levels.at(currentLevelIndex); }
void LevelController::IncrementLevel() {}

}  // namespace Sources
