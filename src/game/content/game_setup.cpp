#include "game/content/game_setup.h"

#include <memory>
#include <vector>

#include "engine/joystick.h"
#include "engine/platform.h"
#include "engine/random.h"
#include "engine/scene_object.h"
#include "engine/ui.h"
#include "engine/world.h"
#include "game/backend/account_manager.h"
#include "game/backend/league_manager.h"
#include "game/backend/lobby_manager.h"
#include "game/combat/health.h"
#include "game/content/game_settings.h"
#include "game/content/game_templates.h"
#include "game/content/level_loader.h"
#include "game/content/looks.h"
#include "game/mining/level_objective_panel.h"
#include "game/mining/mining_templates.h"
#include "game/mining/mission_progress.h"
#include "game/mining/ore_vein.h"
#include "game/mining/ore_vein_data.h"
#include "game/mining/oxygen_bar_controller.h"
#include "game/monsters/enemy_spawner.h"
#include "game/monsters/monster_target.h"
#include "game/session/game_manager.h"
#include "game/session/level_controller.h"
#include "game/session/level_manager.h"
#include "game/session/multiplayer_manager.h"
#include "game/session/network_room.h"
#include "game/session/scene_load_manager.h"
#include "game/session/session_manager.h"
#include "game/skills/experience_system.h"
#include "game/ui/account_page.h"
#include "game/ui/line_info.h"
#include "game/ui/loading_canvas.h"
#include "game/ui/matchmaking_page.h"
#include "game/ui/ui_builder.h"
#include "net/net_object.h"
#include "net/runner.h"

namespace Sources::Network {

namespace {

struct GameSetupStatics {
  bool ready = false;
  std::shared_ptr<const SettingsContent> settings;
  std::vector<std::string> levels;
  BackendSettings backend;
  engine::HookId playHook = 0;
};

bool Fail(engine::World& world, std::string message, std::string& error) {
  world.Log().Error("{}", message);
  error = std::move(message);
  return false;
}

// The menus are laid out for 1280x720 and scale with the window, keeping their proportions.
engine::Canvas& MenuCanvas(engine::SceneObject& o, int sortingOrder) {
  auto& canvas = o.AddComponent<engine::Canvas>();
  canvas.sortingOrder = sortingOrder;
  canvas.scaleMode = engine::CanvasScaleMode::ScaleWithScreenSize;
  canvas.referenceResolution = {1280.0f, 720.0f};
  canvas.matchWidthOrHeight = 0.5f;
  return canvas;
}

engine::SceneObject& Child(engine::World& world, const char* name, engine::SceneObject& parent) {
  return world.CreateObject(name, &parent);
}

// --- Start scene: the backend clients, the loading screen and the line-info messages.
bool BuildStartScene(engine::Scene&, engine::World& world) {
  const GameSetupStatics& setup = world.Statics<GameSetupStatics>();
  engine::SceneObject& requestsObject = world.CreateObject("Requests");
  auto& requests = requestsObject.AddComponent<Requests>();
  requests.Configure(setup.backend);
  world.CreateObject("AccountManager").AddComponent<AccountManager>().requests = &requests;
  world.CreateObject("LeagueManager").AddComponent<LeagueManager>().requests = &requests;
  world.CreateObject("LobbyManager").AddComponent<LobbyManager>();

  engine::SceneObject& loading = world.CreateObject("LoadingCanvas");
  MenuCanvas(loading, 100);
  loading.AddComponent<Game::UI::LoadingCanvas>();

  engine::SceneObject& accountCanvas = world.CreateObject("AccountCanvas");
  MenuCanvas(accountCanvas, 10);
  Game::UI::BuildAccountPage(world, accountCanvas);

  engine::SceneObject& lineInfo = world.CreateObject("LineInfoCanvas");
  MenuCanvas(lineInfo, 90);
  auto& manager = lineInfo.AddComponent<Sources::Utility::LineInfo::LineInfoManager>();
  manager.spawnPosition = &Child(world, "SpawnPosition", lineInfo);
  return true;
}

// --- Lobby scene: the session front door, the level choice, the scene load manager and the pages.
bool BuildLobbyScene(engine::Scene&, engine::World& world) {
  const GameSetupStatics& setup = world.Statics<GameSetupStatics>();
  // Created in this order: the lobby page may launch the tutorial as soon as it is created.
  world.CreateObject("MultiplayerManager").AddComponent<MultiplayerManager>();
  world.CreateObject("LevelController").AddComponent<LevelController>().Levels = setup.levels;
  auto& load = world.CreateObject("SceneLoadManager").AddComponent<SceneLoadManager>();
  load._lobby = 1;
  for (size_t i = 0; i < setup.levels.size(); ++i) load._levels.push_back(static_cast<int>(i) + 2);

  engine::SceneObject& environment = world.CreateObject("LobbyEnvironment");
  engine::SceneObject& canvasObject = world.CreateObject("LobbyCanvas");
  MenuCanvas(canvasObject, 0);
  engine::SceneObject& pages = Game::UI::BuildPages(world, canvasObject);
  if (auto* matchmaking = pages.GetInChildren<Sources::Lobby::MatchmakingPage>(true);
      matchmaking && !matchmaking->environment)
    matchmaking->environment = &environment;
  return true;
}

// --- Level scenes: the components that run a level, on the objects the level file built.
void WireLevel(const LevelData& level, const LevelObjects& objects, engine::World& world) {
  const GameSetupStatics& setup = world.Statics<GameSetupStatics>();
  engine::SceneObject& canvasObject = objects.levelCanvas ? objects.levelCanvas->Owner() : *objects.levelDesign;

  engine::SceneObject& joystickObject = Child(world, "FloatingJoystick", canvasObject);
  auto& joystick = joystickObject.AddComponent<engine::OnScreenJoystick>();

  auto& gameManager = objects.gameManager->AddComponent<GameManager>();
  gameManager.settings = std::shared_ptr<const GameSettings>(setup.settings, &setup.settings->gameSettings);
  gameManager.playerCount = level.playerCount;
  gameManager.floatingJoystick = &joystick;

  auto& levelManager = objects.levelManager->AddComponent<LevelManager>();
  if (auto* data = objects.levelManager->Get<LevelManagerData>()) {
    levelManager.spawnPoints = data->spawnPoints;
    levelManager.patrolList = data->patrolList;
    levelManager.cameraObject = data->cameraObject;
    levelManager.cameraOffset = data->cameraOffset;
    levelManager.levelCanvas = data->levelCanvas;
  }

  objects.experienceSystem->AddComponent<net::NetObject>();
  auto& experience = objects.experienceSystem->AddComponent<ExperienceSystem>();
  experience.maxLevel = level.maxLevel;
  experience.experienceFactor = level.experienceFactor;
  experience.initialLevel = level.initialLevel;

  engine::SceneObject& room = world.CreateObject("NetworkRoom");
  room.AddComponent<net::NetObject>();
  room.AddComponent<NetworkRoom>();

  // Every vein is a network object of the level; the match manager sums their ore into the goal.
  if (objects.oreVeins)
    for (engine::Transform* vein : objects.oreVeins->transform.Children()) {
      vein->Owner().AddComponent<net::NetObject>();
      vein->Owner().AddComponent<OreVein>();
      // The miner is a monster target from its first activation, when it is planted.
      const auto* data = vein->Owner().Get<OreVeinData>();
      if (engine::SceneObject* miner = data ? data->minerVisual.Get() : nullptr) {
        auto& health = miner->AddComponent<Health>();
        health.usePlayerSettings = false;
        health.BaseHealth = data->minerHealth;
        miner->AddComponent<MonsterTarget>();
      }
    }

  // Every spawner point is a network object of the level; the controller switches them on by level.
  if (objects.spawners) {
    for (engine::Transform* point : objects.spawners->transform.Children()) {
      point->Owner().AddComponent<net::NetObject>();
      point->Owner().AddComponent<Monster::EnemySpawner>();
    }
    objects.spawners->AddComponent<Monster::SpawnerController>();
  }

  // The level's interface pieces, on the level canvas.
  for (const char* name : {kMissionProgressTemplate, kLevelObjectivePanelTemplate, kSkillChoosePanelTemplate,
                           Game::UI::kRebornPageTemplate})
    world.CreateFrom(name, &canvasObject);
  if (engine::SceneObject* oxygen = world.CreateFrom(kOxygenBarTemplate, &canvasObject)) {
    oxygen->SetActive(false);
    levelManager.oxygenBar = oxygen;
  }
}

// --- Start-up: the account page looks the device's account up and loads the lobby.
struct StartState {
  engine::World* world = nullptr;
  std::function<void(bool, const std::string&)> done;
  bool finished = false;
  engine::ListenerId listener{};

  void Finish(bool ok, const std::string& message) {
    if (finished) return;
    finished = true;
    Sources::Account::AccountPage::StartUpFinished(*world).Remove(listener);
    if (!ok) world->Log().Error("Start-up failed: {}", message);
    if (done) done(ok, message);
  }
};

// A request that gets no answer at all (no connection) calls neither callback; start-up gives up
// once the backend has been waited for this long. Time the player spends on the privacy panel or
// the name entry does not count.
engine::Task<void> GiveUpLater(std::shared_ptr<StartState> state, double seconds) {
  constexpr double kPoll = 0.25;
  double waited = 0.0;
  while (!state->finished) {
    co_await engine::RealSeconds{kPoll};
    if (state->finished) co_return;
    auto* page = state->world->FindFirst<Sources::Account::AccountPage>();
    if (!page || !page->WaitsForPlayer()) waited += kPoll;
    if (waited >= seconds) state->Finish(false, "the backend did not answer");
  }
}

}  // namespace

bool SetUpGame(engine::World& world, const GameSetupOptions& options, std::string& error) {
  GameSetupStatics& setup = world.Statics<GameSetupStatics>();
  const engine::HookId playHook = setup.playHook;
  setup = GameSetupStatics{};
  setup.playHook = playHook;
  const std::filesystem::path levelsDir = options.contentDir / "levels";

  Loaded<std::shared_ptr<const SettingsContent>> settings =
      LoadSettingsFile(options.contentDir / "settings.json", world);
  if (!settings.Ok()) {
    error = settings.Error();
    return false;
  }
  RegisterCoreTemplates(world);
  SetIngotSettings(world, settings.Value()->ingot);
  Game::UI::RegisterUiTemplates(world);
  if (!Game::UI::LoadUiContent(world, options.contentDir, error)) return Fail(world, error, error);
  if (!LoadLooksFile(world, options.contentDir / "looks.json", error)) return Fail(world, error, error);
  const std::vector<std::string> missing = settings.Value()->templates.Unregistered(world);
  if (!missing.empty()) {
    std::string names;
    for (const std::string& m : missing) names += (names.empty() ? "" : ", ") + m;
    // Templates of later parts of the game (monsters, bullets) may not exist yet; nothing of this
    // match loop makes them, so their absence is reported rather than fatal.
    world.Log().Warning("settings.json declares templates nobody registers yet: {}", names);
  }

  Loaded<std::vector<std::string>> levels = LoadLevelList(levelsDir / "levels.json", world);
  if (!levels.Ok()) {
    error = levels.Error();
    return false;
  }
  if (levels.Value().empty()) return Fail(world, (levelsDir / "levels.json").generic_string() + ": no levels", error);
  // Every level is checked now, so a faulty file stops the start rather than a match.
  for (const std::string& name : levels.Value()) {
    Loaded<LevelData> level = LoadLevelFile(levelsDir / (name + ".json"), *settings.Value(), world);
    if (!level.Ok()) {
      error = level.Error();
      return false;
    }
  }

  setup.settings = settings.Value();
  setup.levels = levels.Value();
  setup.backend = options.backend;
  Game::UI::SetAccountAutopilot(world, options.accountAutopilot);
  world.Scenes().SetBuildList(
      MakeBuildList(BuildStartScene, BuildLobbyScene, setup.levels, levelsDir, setup.settings, WireLevel));
  // The host's runner hears when the game enters play, before its update of that frame: a
  // recording marks it there, a replay takes the recorded clocks there.
  if (!setup.playHook)
    setup.playHook = world.AddFrameHook(engine::FramePhase::RunnerUpdate, [] {
      net::SessionRunner* runner = net::SessionRunner::Current();
      if (runner && SessionManager::instance() && SessionManager::State() == PlayState::INGAME) runner->EnterPlay();
    });
  setup.ready = true;
  return true;
}

void StartGame(engine::World& world, std::function<void(bool ok, const std::string& message)> done) {
  auto state = std::make_shared<StartState>();
  state->world = &world;
  state->done = std::move(done);
  const GameSetupStatics& setup = world.Statics<GameSetupStatics>();
  if (!setup.ready) {
    state->Finish(false, "SetUpGame has not run");
    return;
  }
  engine::WorldScope scope(world);
  state->listener = Sources::Account::AccountPage::StartUpFinished(world).Add(
      [state](bool ok, const std::string& message) { state->Finish(ok, message); });
  GiveUpLater(state, setup.backend.connectTimeoutSeconds + 20.0);
  // The account page in the start scene carries on from here.
  world.Scenes().LoadSceneAsync("Start", engine::LoadSceneMode::Additive).OnCompleted([state](engine::Scene* start) {
    if (!start) {
      state->Finish(false, "the start scene could not be loaded");
      return;
    }
    state->world->Scenes().SetActiveScene(start);
  });
}

}  // namespace Sources::Network
