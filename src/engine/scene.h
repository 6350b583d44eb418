#pragma once
// Scenes: the build list, additive asynchronous loads and unloads, the active scene.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/async.h"
#include "engine/event.h"

namespace engine {

class SceneObject;
class World;
class Scene;

// Fills a freshly created scene with its objects. Returns false (after logging why) when it cannot.
using SceneBuilder = std::function<bool(Scene& scene, World& world)>;

struct SceneEntry {
  std::string name;
  SceneBuilder build;
};

class Scene {
 public:
  Scene(int handle, std::string name, int buildIndex) : _handle(handle), _name(std::move(name)), _buildIndex(buildIndex) {}
  int Handle() const { return _handle; }
  const std::string& Name() const { return _name; }
  // Position in the build list, or -1 for scenes that are not in it (the default and persistent ones).
  int BuildIndex() const { return _buildIndex; }
  bool IsLoaded() const { return _loaded; }
  const std::vector<SceneObject*>& Roots() const { return _roots; }

 private:
  friend class World;
  friend class SceneManager;
  friend class Transform;
  int _handle;
  std::string _name;
  int _buildIndex;
  bool _loaded = false;
  bool _unloading = false;
  std::vector<SceneObject*> _roots;
};

enum class LoadSceneMode { Additive, Single };

class SceneManager {
 public:
  explicit SceneManager(World& world);
  ~SceneManager();

  // Index 0 is the first scene. Replaces the previous list; loaded scenes stay loaded.
  void SetBuildList(std::vector<SceneEntry> entries);
  const std::vector<SceneEntry>& BuildList() const { return _buildList; }
  int BuildIndexOf(std::string_view name) const;

  // Starts loading; the scene is built at the start of a later frame and the task then gives it
  // (null when the index or name is unknown or the builder failed). Single mode unloads every other
  // scene but the persistent one at the same moment.
  Task<Scene*> LoadSceneAsync(int buildIndex, LoadSceneMode mode = LoadSceneMode::Additive);
  Task<Scene*> LoadSceneAsync(std::string_view name, LoadSceneMode mode = LoadSceneMode::Additive);
  // Starts unloading; finishes at the start of a later frame. False for a scene that is not loaded.
  Task<bool> UnloadSceneAsync(Scene* scene);
  Task<bool> UnloadSceneAsync(std::string_view name);
  Task<bool> UnloadSceneAsync(int buildIndex);

  Scene* ActiveScene() const { return _active; }
  bool SetActiveScene(Scene* scene);
  Scene* GetSceneByName(std::string_view name) const;
  Scene* GetSceneByBuildIndex(int index) const;
  // Loaded scenes in load order, the default scene first; the persistent scene is not among them.
  std::vector<Scene*> LoadedScenes() const;
  size_t SceneCount() const;
  // Objects kept across loads live here.
  Scene& Persistent() { return *_persistent; }
  // The scene that new root objects go to: the one being built, else the active one.
  Scene& TargetScene() const;

  Event<Scene*> sceneLoaded;
  Event<Scene*> sceneUnloaded;
  Event<Scene*> activeSceneChanged;

  // Frame step 2: finishes the operations started in earlier frames.
  void FinishPending(uint64_t frame);
  // Destroys every scene at world shutdown.
  void DestroyAll();

 private:
  struct Pending {
    bool load;
    int buildIndex;
    Scene* scene;
    LoadSceneMode mode;
    uint64_t frame;
    std::shared_ptr<TaskSource<Scene*>> loadDone;
    std::shared_ptr<TaskSource<bool>> unloadDone;
  };
  Scene* Create(std::string name, int buildIndex);
  void Unload(Scene* scene);
  uint64_t CurrentFrame() const;

  World& _world;
  std::vector<SceneEntry> _buildList;
  std::vector<std::unique_ptr<Scene>> _scenes;
  std::unique_ptr<Scene> _persistent;
  Scene* _active = nullptr;
  Scene* _building = nullptr;
  std::vector<Pending> _pending;
  int _nextHandle = 1;
};

}  // namespace engine
