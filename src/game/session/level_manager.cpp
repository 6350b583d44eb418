#include "game/session/level_manager.h"

namespace Sources {

engine::SceneObject* LevelManager::GetPlayerSpawnPoint(int) const { return nullptr; }
void LevelManager::Activate() {}
void LevelManager::OnLateUpdate() {}

}  // namespace Sources
