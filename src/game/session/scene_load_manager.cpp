#include "game/session/scene_load_manager.h"

#include "game/session/level_manager.h"
#include "net/runner.h"

namespace Sources::Network {

void SceneLoadManager::LoadLevel(int) {}
engine::Routine SceneLoadManager::SwitchScene(int, int, net::SceneSwitchDone finished) {
  finished({});
  co_return;
}
void SceneLoadManager::Shutdown(net::SessionRunner& runner) { SceneManagerBase::Shutdown(runner); }
engine::SceneObject* SceneLoadManager::GetPlayerSpawnPoint(int) const { return nullptr; }
int SceneLoadManager::GetRandomLevelIndex() const { return 0; }
engine::Scene* SceneLoadManager::LoadedScene() const { return nullptr; }

}  // namespace Sources::Network
