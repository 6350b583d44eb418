/*
 * Turns load and unload requests into entries in _pending, each stamped with the current frame and
 * holding the source of the task handed to the caller; refused requests resolve at once.
 * FinishPending later takes the entries from earlier frames, builds or unloads their scenes and
 * resolves the tasks. The default scene made by the constructor stays at the front of _scenes:
 * unloads skip it, and it becomes active again when the active scene goes. The persistent scene is
 * held outside that list, so searches and counts do not see it.
 */
#include "engine/scene.h"

#include <algorithm>

#include "engine/world.h"

namespace engine {

SceneManager::SceneManager(World& world) : _world(world) {
  _active = Create("Default", -1);
  _active->_loaded = true;
  _persistent = std::make_unique<Scene>(_nextHandle++, "KeepAcrossLoads", -1);
  _persistent->_loaded = true;
}

SceneManager::~SceneManager() = default;

void SceneManager::SetBuildList(std::vector<SceneEntry> entries) { _buildList = std::move(entries); }

int SceneManager::BuildIndexOf(std::string_view name) const {
  for (size_t i = 0; i < _buildList.size(); ++i)
    if (_buildList[i].name == name) return static_cast<int>(i);
  return -1;
}

uint64_t SceneManager::CurrentFrame() const { return _world.Time().FrameCount(); }

Scene* SceneManager::Create(std::string name, int buildIndex) {
  _scenes.push_back(std::make_unique<Scene>(_nextHandle++, std::move(name), buildIndex));
  return _scenes.back().get();
}

Task<Scene*> SceneManager::LoadSceneAsync(int buildIndex, LoadSceneMode mode) {
  auto done = std::make_shared<TaskSource<Scene*>>(&_world);
  if (buildIndex < 0 || static_cast<size_t>(buildIndex) >= _buildList.size()) {
    _world.Log().Error("Scene with build index {} is not in the build list", buildIndex);
    done->SetResult(nullptr);
    return done->GetTask();
  }
  _pending.push_back({true, buildIndex, nullptr, mode, CurrentFrame(), done, nullptr});
  return done->GetTask();
}

Task<Scene*> SceneManager::LoadSceneAsync(std::string_view name, LoadSceneMode mode) {
  const int index = BuildIndexOf(name);
  if (index < 0) {
    _world.Log().Error("Scene \"{}\" is not in the build list", name);
    TaskSource<Scene*> done(&_world);
    done.SetResult(nullptr);
    return done.GetTask();
  }
  return LoadSceneAsync(index, mode);
}

Task<bool> SceneManager::UnloadSceneAsync(Scene* scene) {
  auto done = std::make_shared<TaskSource<bool>>(&_world);
  // Compares addresses only, so a stale pointer is turned down before anything is read through it.
  const bool known = std::any_of(_scenes.begin(), _scenes.end(), [&](auto& s) { return s.get() == scene; });
  if (!scene || !known || !scene->_loaded || scene->_unloading || scene == _scenes.front().get()) {
    done->SetResult(false);
    return done->GetTask();
  }
  // Blocks a second unload request and SetActiveScene while this one waits; _loaded stays true, so
  // lookups still find the scene.
  scene->_unloading = true;
  _pending.push_back({false, scene->_buildIndex, scene, LoadSceneMode::Additive, CurrentFrame(), nullptr, done});
  return done->GetTask();
}

Task<bool> SceneManager::UnloadSceneAsync(std::string_view name) { return UnloadSceneAsync(GetSceneByName(name)); }

Task<bool> SceneManager::UnloadSceneAsync(int buildIndex) { return UnloadSceneAsync(GetSceneByBuildIndex(buildIndex)); }

bool SceneManager::SetActiveScene(Scene* scene) {
  if (!scene || !scene->_loaded || scene->_unloading || scene == _persistent.get()) return false;
  if (_active == scene) return true;
  _active = scene;
  activeSceneChanged.Raise(scene);
  return true;
}

Scene* SceneManager::GetSceneByName(std::string_view name) const {
  for (auto& s : _scenes)
    if (s->_loaded && s->_name == name) return s.get();
  return nullptr;
}

Scene* SceneManager::GetSceneByBuildIndex(int index) const {
  // The index >= 0 test keeps the default scene, whose index is -1, from answering a search for
  // -1.
  for (auto& s : _scenes)
    if (s->_loaded && s->_buildIndex == index && index >= 0) return s.get();
  return nullptr;
}

std::vector<Scene*> SceneManager::LoadedScenes() const {
  std::vector<Scene*> out;
  for (auto& s : _scenes)
    if (s->_loaded) out.push_back(s.get());
  return out;
}

size_t SceneManager::SceneCount() const { return LoadedScenes().size(); }

Scene& SceneManager::TargetScene() const { return _building ? *_building : *_active; }

void SceneManager::Unload(Scene* scene) {
  _world.DestroySceneObjects(*scene);
  scene->_loaded = false;
  // Falls back to the default scene before the record is freed, so _active does not dangle;
  // activeSceneChanged is raised before sceneUnloaded.
  if (_active == scene) {
    _active = _scenes.front().get();
    activeSceneChanged.Raise(_active);
  }
  sceneUnloaded.Raise(scene);
  // The Scene is freed last because sceneUnloaded handlers still receive its pointer, which
  // dangles from here on.
  std::erase_if(_scenes, [&](auto& s) { return s.get() == scene; });
}

void SceneManager::FinishPending(uint64_t frame) {
  if (_pending.empty()) return;
  // Due entries are moved out first, since builders and event handlers may queue new requests and
  // grow _pending during the work below.
  std::vector<Pending> due;
  std::erase_if(_pending, [&](Pending& p) {
    // A request stamped in frame 7 stays queued in FinishPending(7) and is carried out in
    // FinishPending(8).
    if (p.frame >= frame) return false;
    due.push_back(std::move(p));
    return true;
  });
  for (Pending& p : due) {
    if (!p.load) {
      Unload(p.scene);
      p.unloadDone->SetResult(true);
      continue;
    }
    if (p.mode == LoadSceneMode::Single) {
      // LoadedScenes returns a separate vector, which lets Unload erase from _scenes during this
      // loop.
      for (Scene* s : LoadedScenes())
        if (s != _scenes.front().get()) Unload(s);
    }
    const SceneEntry& entry = _buildList[static_cast<size_t>(p.buildIndex)];
    Scene* scene = Create(entry.name, p.buildIndex);
    Scene* previous = std::exchange(_building, scene);
    bool ok = true;
    {
      World::ConstructionScope scope(_world);
      // An entry without a builder loads as an empty scene.
      ok = !entry.build || entry.build(*scene, _world);
      _building = previous;
      if (!ok) {
        // Nothing half-loads: the objects built so far go before any of them wakes.
        _world.DestroySceneObjects(*scene);
      }
    }
    if (!ok) {
      _world.Log().Error("Scene \"{}\" failed to load", entry.name);
      std::erase_if(_scenes, [&](auto& s) { return s.get() == scene; });
      p.loadDone->SetResult(nullptr);
      continue;
    }
    scene->_loaded = true;
    // An additive load becomes active only when the default scene was; any other active scene
    // keeps its place.
    if (p.mode == LoadSceneMode::Single || _active == _scenes.front().get()) SetActiveScene(scene);
    sceneLoaded.Raise(scene);
    p.loadDone->SetResult(scene);
  }
}

void SceneManager::DestroyAll() {
  for (auto& s : _scenes) _world.DestroySceneObjects(*s);
  _world.DestroySceneObjects(*_persistent);
}

}  // namespace engine
