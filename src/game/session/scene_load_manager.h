#pragma once
// The game's scene manager for the session runner: the host picks the level, and every peer unloads
// the previous level, loads the new one additively and reports its network objects, moving the play
// state through TRANSITION to MATCHMAKING. On shutdown it unloads the level and clears the registry.

#include <string>
#include <vector>

#include "engine/async.h"
#include "engine/event.h"
#include "engine/object.h"
#include "engine/scene.h"
#include "net/scene_manager.h"

#include "game/session/level_manager.h"

namespace Sources::Network {

class NetLauncher;

class SceneLoadManager : public net::SceneManagerBase {
 public:
  // Receives the Loading and Loaded status reports.
  engine::Ref<NetLauncher> launcher;
  int _lobby = 1;
  // Build indices of the level scenes; used only by GetRandomLevelIndex.
  std::vector<int> _levels;

  // The last one created (found even while the scene it is in is still being loaded).
  static SceneLoadManager* Instance();
  // Raised on a peer whose level scene could not be built (build index, scene name); that peer's
  // session has just been shut down.
  static engine::Event<int, const std::string&>& LevelLoadFailed(engine::World& world);
  void OnCreate() override;

  // Host: makes the level with this build index the session's active scene.
  void LoadLevel(int nextLevelIndex);
  engine::Routine SwitchScene(int prevScene, int newScene, net::SceneSwitchDone finished) override;
  void Shutdown(net::SessionRunner& runner) override;
  engine::SceneObject* GetPlayerSpawnPoint(int playerID) const;
  int GetRandomLevelIndex() const;

  // The level manager of the last loaded level (not cleared on unload), and the loaded level scene.
  LevelManager* CurrentLevel() const { return _currentLevel.Get(); }
  engine::Scene* LoadedScene() const;

 private:
  // Moves a session manager a client made in a level scene to the persistent objects.
  void KeepSessionManager();

  // The loaded level's scene handle; -1 when none.
  int _loadedScene = -1;
  // Bumped by every shutdown, so a switch still running for an ended session knows it.
  uint64_t _sessionEpoch = 0;
  engine::Ref<LevelManager> _currentLevel;
};

}  // namespace Sources::Network
