/*
 * Swaps the level scene of a session in a coroutine spread over several frames and hands the new
 * scene's networked objects to the runner. Levels load additively, so the old one is found by its
 * stored handle and unloaded explicitly. Meanwhile input is off, the launcher hears Loading and
 * then Loaded, and the server moves the play state from TRANSITION to MATCHMAKING. Shutdown raises
 * an epoch counter that a suspended switch compares after its load, so a level arriving after its
 * session has ended is unloaded again.
 */
#include "game/session/scene_load_manager.h"

#include "engine/instance_slot.h"
#include "engine/random.h"
#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/session/input_controller.h"
#include "game/session/level_manager.h"
#include "game/session/multiplayer_manager.h"
#include "game/session/net_launcher.h"
#include "game/session/player.h"
#include "game/session/player_manager.h"
#include "game/session/session_manager.h"
#include "net/runner.h"

namespace Sources::Network {

namespace {

bool IsMaster(net::SessionRunner* runner) { return runner && runner->IsServer(); }

struct SceneLoadStatics {
  engine::Event<int, const std::string&> levelLoadFailed;
};

}  // namespace

SceneLoadManager* SceneLoadManager::Instance() { return engine::InstanceSlot<SceneLoadManager>::Get(); }

engine::Event<int, const std::string&>& SceneLoadManager::LevelLoadFailed(engine::World& world) {
  return world.Statics<SceneLoadStatics>().levelLoadFailed;
}

void SceneLoadManager::OnCreate() { engine::InstanceSlot<SceneLoadManager>::Set(GetWorld(), this); }

// Looks the scene up by handle instead of keeping a pointer, so a scene unloaded elsewhere gives
// null rather than a dangling pointer. A handle of -1 means that no level is loaded.
engine::Scene* SceneLoadManager::LoadedScene() const {
  if (_loadedScene < 0) return nullptr;
  for (engine::Scene* scene : GetWorld().Scenes().LoadedScenes())
    if (scene->Handle() == _loadedScene) return scene;
  return nullptr;
}

void SceneLoadManager::LoadLevel(int nextLevelIndex) {
  GetWorld().Log().Warning("LoadLevel {}", nextLevelIndex);
  if (net::SessionRunner* runner = Runner()) runner->SetActiveScene(nextLevelIndex);
}

void SceneLoadManager::KeepSessionManager() {
  SessionManager* session = SessionManager::instance();
  if (!session) return;
  engine::World& world = GetWorld();
  engine::SceneObject& object = session->Owner();
  // Makes repeated calls harmless; SwitchScene calls this both before and after the load.
  if (object.GetScene() == &world.Scenes().Persistent()) return;
  if (MultiplayerManager* manager = MultiplayerManager::Instance();
      manager && manager->Owner().GetScene() == &world.Scenes().Persistent()) {
    // When the multiplayer manager already persists, the session manager becomes its child and so
    // shares its lifetime across loads.
    object.transform.SetParent(&manager->Owner().transform);
  } else {
    world.KeepAcrossLoads(&object);
  }
}

engine::Routine SceneLoadManager::SwitchScene(int prevScene, int newScene, net::SceneSwitchDone finished) {
  engine::World& world = GetWorld();
  world.Log().Warning("SwitchScene {} / {}", prevScene, newScene);
  if (prevScene == newScene || newScene < 0) {
    // The runner still has to hear that the switch is over, so it gets an empty object list. A
    // switch from 2 to 2, or from 2 to -1, leaves the loaded level alone.
    finished({});
    co_return;
  }
  const uint64_t epoch = _sessionEpoch;
  // The epoch catches a shutdown even if a new runner has appeared since: a switch begun at epoch
  // 4 sees 5 and gives up. The second test covers a runner that is simply gone.
  auto sessionEnded = [this, epoch] { return _sessionEpoch != epoch || !Runner(); };
  KeepSessionManager();

  if (IsMaster(Runner())) SessionManager::SetState(PlayState::TRANSITION);
  co_await engine::NextFrame{};

  // Each exit from here on has to set this back to true, or the player would be left without
  // input.
  InputController::fetchInput() = false;
  // A copy, because the loop suspends between players and the registry may change meanwhile, which
  // would invalidate iterators into the live list.
  const std::vector<engine::Ref<Player>> players = PlayerManager::AllPlayers();
  for (const engine::Ref<Player>& player : players) {
    if (Player* p = player.Get()) p->Despawn();
    co_await engine::NextFrame{};
  }
  co_await engine::NextFrame{};

  if (NetLauncher* l = launcher.Get()) l->SetConnectionStatus(ConnectionStatus::Loading, "");
  co_await engine::NextFrame{};

  if (engine::Scene* previous = LoadedScene()) {
    world.Log().Info("Unloading Scene {}", previous->BuildIndex());
    co_await world.Scenes().UnloadSceneAsync(previous);
  }
  // Reset before the load, so a shutdown during the wait does not look for the scene just
  // unloaded.
  _loadedScene = -1;
  world.Log().Info("Loading scene {}", newScene);
  std::vector<net::NetObject*> objects;

  engine::Scene* scene = co_await world.Scenes().LoadSceneAsync(newScene, engine::LoadSceneMode::Additive);
  if (sessionEnded()) {
    // The session ended while the level loaded: nothing would unload it.
    if (scene) world.Scenes().UnloadSceneAsync(scene);
    InputController::fetchInput() = true;
    co_return;
  }
  if (scene) {
    // Stored only once the session is known to be alive; from here on Shutdown is responsible for
    // unloading this scene.
    _loadedScene = scene->Handle();
    world.Log().Info("Loaded scene {}: {}", newScene, scene->Name());
    objects = FindNetworkObjects(scene);
    world.Scenes().SetActiveScene(scene);
  } else {
    world.Log().Error("Scene {} could not be loaded", newScene);
    // Without the level nobody can be spawned: end the match instead of waiting for ever.
    InputController::fetchInput() = true;
    const auto& entries = world.Scenes().BuildList();
    // Negative indices were turned away at the top, so only the upper bound needs a test. With 5
    // entries, index 7 reports an empty name.
    const std::string name = newScene < static_cast<int>(entries.size()) ? entries[newScene].name : "";
    if (net::SessionRunner* runner = Runner())
      runner->Shutdown(static_cast<net::ShutdownReason>(NetLauncher::ShutdownReason_LevelNotLoaded), true);
    LevelLoadFailed(world).Raise(newScene, name);
    co_return;
  }
  co_await engine::NextFrame{};

  if (NetLauncher* l = launcher.Get()) l->SetConnectionStatus(ConnectionStatus::Loaded, "");
  // Has to be set before finished runs, since the players it spawns need GetPlayerSpawnPoint to
  // find the level.
  _currentLevel = world.FindFirst<LevelManager>(true);
  finished(std::move(objects));
  // A client makes the host's objects once its switch is done, the session manager among them when
  // it joined late; that one must outlive the level.
  KeepSessionManager();
  // Players queued during the load were spawned by `finished`; when they filled the level the session
  // has already moved on to BACKENDREGISTER and must not fall back.
  if (!sessionEnded() && IsMaster(Runner()) && SessionManager::State() == PlayState::TRANSITION)
    SessionManager::SetState(PlayState::MATCHMAKING);
  InputController::fetchInput() = true;
}

void SceneLoadManager::Shutdown(net::SessionRunner& runner) {
  SceneManagerBase::Shutdown(runner);
  // Invalidates a switch that is still waiting for its load; that coroutine then unloads its own
  // scene, which is not yet recorded in _loadedScene.
  ++_sessionEpoch;
  if (engine::Scene* scene = LoadedScene()) GetWorld().Scenes().UnloadSceneAsync(scene);
  _loadedScene = -1;
  PlayerManager::ResetPlayerManager();
}

// Null while no level has been found or after it was destroyed, so callers need a fallback
// position.
engine::SceneObject* SceneLoadManager::GetPlayerSpawnPoint(int playerID) const {
  LevelManager* level = _currentLevel.Get();
  return level ? level->GetPlayerSpawnPoint(playerID) : nullptr;
}

// The result is a position in _levels, not a build index, and -1 when the list is empty.
int SceneLoadManager::GetRandomLevelIndex() const {
  if (_levels.empty()) {
    GetWorld().Log().Warning("GetRandomLevelIndex: no level build indices");
    return -1;
  }
  const int count = static_cast<int>(_levels.size());
  int index = GetWorld().Random().Range(0, count);
  const engine::Scene* loaded = LoadedScene();
  // Steps on to the next entry if the draw hit the level already loaded. With levels 3, 4, 5 and 5
  // loaded, a draw of 2 becomes (2 + 1) % 3 = 0, which is level 3. With a single level the step
  // leads back to 0, so that level is repeated.
  if (loaded && _levels[index] == loaded->BuildIndex()) index = (index + 1) % count;
  return index;
}

}  // namespace Sources::Network
