#pragma once
// The game's scene manager contract. The host sets the session's active scene; every peer then runs
// SwitchScene, which reports the scene's network objects when done; the runner attaches them (same
// ids on every peer) and raises scene load done.

#include <functional>
#include <vector>

#include "engine/async.h"
#include "engine/component.h"
#include "engine/scene.h"

namespace net {

class SessionRunner;
class NetObject;

using SceneSwitchDone = std::function<void(std::vector<NetObject*> sceneObjects)>;

class SceneManagerBase : public engine::Component {
 public:
  SessionRunner* Runner() const { return _runner; }

  // The switch routine: make `newScene` (a build index) the loaded level, then call `finished` once.
  virtual engine::Routine SwitchScene(int prevScene, int newScene, SceneSwitchDone finished) = 0;
  // Called when the runner shuts down.
  virtual void Shutdown(SessionRunner& runner);

  // The network objects placed in `scene`, in hierarchy order (roots in order, depth first),
  // inactive ones included.
  static std::vector<NetObject*> FindNetworkObjects(const engine::Scene* scene);

 private:
  friend class SessionRunner;
  SessionRunner* _runner = nullptr;
};

// Unloads the previous scene and loads the new one additively, making it active: enough for tests
// and tools; the game brings its own.
class BasicSceneManager final : public SceneManagerBase {
 public:
  engine::Routine SwitchScene(int prevScene, int newScene, SceneSwitchDone finished) override;
};

}  // namespace net
