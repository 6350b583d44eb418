/*
 * Starts or joins a network session through a runner component and passes the runner's events on
 * to callbacks supplied at launch. CreateSession stores those callbacks before it starts the
 * runner, since the joins, departures and scene loads that follow are forwarded through them. On
 * the server the first joining player triggers the world spawn and then its own spawn; later
 * players trigger only their own. Shutdown reports the final status, destroys the networked
 * objects and the runner's object, and then informs the multiplayer manager and the session-ended
 * listeners.
 */
#include "game/session/net_launcher.h"

#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/session/multiplayer_manager.h"
#include "game/session/scene_load_manager.h"
#include "game/ui/matchmaking_page.h"
#include "game/ui/page_manager.h"

namespace Sources::Network {

namespace {

// Stored per world, so the launchers of one world share a setup hook while another world in the
// same process keeps its own.
struct LauncherStatics {
  NetLauncher::RunnerSetup setup;
};

// The hook is optional: calling an empty std::function would throw, hence the test. The arguments
// go in by pointer so that the hook can edit them in place.
void RunSetup(engine::World& world, net::SessionRunner& runner, net::SessionArgs* args) {
  if (const auto& setup = world.Statics<LauncherStatics>().setup) setup(runner, args);
}

}  // namespace

// The returned views point at string literals and never dangle. A value outside the enumerators,
// such as a cast 9, falls out of the switch to "Unknown".
std::string_view ConnectionStatusName(ConnectionStatus s) {
  switch (s) {
    case ConnectionStatus::Disconnected:
      return "Disconnected";
    case ConnectionStatus::Connecting:
      return "Connecting";
    case ConnectionStatus::Failed:
      return "Failed";
    case ConnectionStatus::Connected:
      return "Connected";
    case ConnectionStatus::Loading:
      return "Loading";
    case ConnectionStatus::Loaded:
      return "Loaded";
  }
  return "Unknown";
}

// The hook is read when a join or a start runs, so setting it later does not touch a runner that
// has already gone through RunSetup.
void NetLauncher::SetRunnerSetup(engine::World& world, RunnerSetup setup) {
  world.Statics<LauncherStatics>().setup = std::move(setup);
}

// Creates the runner on first use and then reuses it, so JoinSession followed by CreateSession
// works on the same runner. The component sits on the launcher's own object, so destroying that
// object removes both.
net::SessionRunner& NetLauncher::EnsureRunner() {
  if (!Runner) Runner = &Owner().AddComponent<net::SessionRunner>();
  return *Runner.Get();
}

engine::Task<bool> NetLauncher::JoinSession() {
  // The launcher can be destroyed while this coroutine is suspended; the Ref lets the last line
  // find out without touching a dead object.
  engine::Ref<NetLauncher> self(this);
  engine::World& world = GetWorld();
  net::SessionRunner& runner = EnsureRunner();
  runner.SetProvideInput(true);
  RunSetup(world, runner, nullptr);
  const bool joined = co_await runner.JoinLobby();
  // Lets the first session list arrive.
  co_await engine::RealSeconds{0.1};
  // False also when the launcher disappeared during the wait. No member is read after the first
  // suspension, and code added here must first check self.
  co_return joined&& self;
}

void NetLauncher::CreateSession(std::optional<std::string> lobbyID, net::SessionMode mode,
                                SceneLoadManager* loadManager, StatusCallback onStatusUpdate,
                                RunnerCallback onSpawnWorld, PlayerCallback onSpawnPlayer,
                                PlayerCallback onDespawnPlayer, std::function<void()> onSceneLoadDone) {
  net::SessionRunner& runner = EnsureRunner();
  // A runner starts once: a second launch would only replace the callbacks of the session it runs,
  // and the next joining player would spawn a second world.
  if (runner.IsStarting() || runner.IsRunning() || runner.IsShutdown()) {
    // The refused caller gets no status callback; the log entry is the only sign. The callbacks of
    // the running session stay in place.
    GetWorld().Log().Warning("CreateSession ignored: this launcher's runner has already been started");
    return;
  }
  runner.SetProvideInput(true);
  // The listener must be stored before the Connecting status is set below, or the new caller would
  // miss that first report.
  _onStatusUpdate = std::move(onStatusUpdate);
  _spawnWorldCallback = std::move(onSpawnWorld);
  _spawnPlayerCallback = std::move(onSpawnPlayer);
  _despawnPlayerCallback = std::move(onDespawnPlayer);
  _onSceneLoadDone = std::move(onSceneLoadDone);
  SetConnectionStatus(ConnectionStatus::Connecting, "");

  net::SessionArgs args;
  args.mode = mode;
  args.sessionName = lobbyID;
  args.sceneManager = loadManager;
  args.properties = {{"custom", lobbyID ? 1 : 0}};
  args.playerCount = 2;
  // Runs after the defaults are filled in, so the hook can override them, and before Start takes
  // the arguments away by move.
  RunSetup(GetWorld(), runner, &args);

  const bool named = lobbyID.has_value();
  engine::Ref<NetLauncher> self(this);
  // The result is not inspected: failures arrive through the shutdown and connect-failed callbacks.
  runner.Start(std::move(args)).OnCompleted([self, named](const net::StartResult&) {
    // Completion may come after the launcher has been destroyed, so the lambda holds a Ref rather
    // than a bare this.
    if (NetLauncher* launcher = self.Get(); launcher && named) launcher->GetWorld().Log().Error("Start Runner");
  });
}

// The status is stored before the listener runs, so a listener that asks Status() sees the new
// value. The runner pointer it receives is null when no runner exists, and the listener may
// destroy this launcher, which callers have to allow for.
void NetLauncher::SetConnectionStatus(ConnectionStatus status, const std::string& message) {
  _status = status;
  if (_onStatusUpdate) _onStatusUpdate(Runner.Get(), status, message);
}

// Switches on the integer because the game's own reasons, 100 and 101, are not enumerators of the
// library's type. For example, the scene loader casts 101 to a ShutdownReason, and here it becomes
// the text about the level. Reasons without a case fall back to the library's name for them.
std::string NetLauncher::ShutdownMessage(net::ShutdownReason reason) {
  switch (static_cast<int32_t>(reason)) {
    case static_cast<int32_t>(net::ShutdownReason::Ok):
      return "User terminated network session!";
    case static_cast<int32_t>(net::ShutdownReason::Error):
      return "Unknown network error!";
    case static_cast<int32_t>(net::ShutdownReason::IncompatibleConfiguration):
      return "This room already exist in a different game mode!";
    case static_cast<int32_t>(net::ShutdownReason::ServerInRoom):
      return "There is already a server/host in this room";
    case static_cast<int32_t>(net::ShutdownReason::DisconnectedByPluginLogic):
      return "The Corvex server plugin terminated the network session!";
    case ShutdownReason_GameAlreadyRunning:
      return "Game in this room already started!";
    case ShutdownReason_LevelNotLoaded:
      return "The level could not be loaded!";
    default:
      return net::ShutdownReasonName(reason);
  }
}

void NetLauncher::OnPlayerJoined(net::SessionRunner& runner, net::PlayerSlot player) {
  GetWorld().Log().Warning("OnPlayerJoined {}", player.id);
  if (runner.IsServer()) {
    GetWorld().Log().Warning("Hosted Mode - Spawning Player");
    InstantiatePlayer(runner, player);
  }
}

void NetLauncher::InstantiatePlayer(net::SessionRunner& runner, net::PlayerSlot player) {
  if (_spawnWorldCallback && runner.IsServer()) {
    // Once per session, before the first player.
    RunnerCallback spawnWorld = std::move(_spawnWorldCallback);
    // A moved-from std::function is in an unspecified state, so it is cleared explicitly. Doing
    // this before the call also keeps the world from being spawned twice if the callback leads
    // back into this method.
    _spawnWorldCallback = nullptr;
    spawnWorld(runner);
  }
  if (_spawnPlayerCallback) _spawnPlayerCallback(runner, player);
}

void NetLauncher::OnPlayerLeft(net::SessionRunner& runner, net::PlayerSlot player) {
  GetWorld().Log().Info("Player Left");
  if (_despawnPlayerCallback) _despawnPlayerCallback(runner, player);
  // Sends the unchanged status again with a new message, so the listener learns of the departure
  // without a state change: a Loaded session stays Loaded.
  SetConnectionStatus(_status, "Player Left");
}

void NetLauncher::OnShutdown(net::SessionRunner& runner, net::ShutdownReason reason) {
  engine::World& world = GetWorld();
  world.Log().Info("OnShutdown");
  // The status listener called below may destroy this launcher. The world reference is fetched
  // beforehand and self is tested before any member is used again.
  engine::Ref<NetLauncher> self(this);
  const std::string message = ShutdownMessage(reason);
  SetConnectionStatus(ConnectionStatus::Disconnected, message);
  if (!self) return;
  for (net::NetObject* object : world.FindAll<net::NetObject>(true)) world.Destroy(&object->Owner());
  if (Runner && !Runner->Owner().IsDestroying()) world.Destroy(&Runner->Owner());
  (void)runner;
  MultiplayerManager* manager = MultiplayerManager::Instance();
  // A launcher that the manager has already replaced must not end the newer session. With a
  // manager holding another launcher, neither notification below goes out; with no manager at all,
  // only the event is raised.
  const bool current = manager && manager->Launcher.Get() == this;
  // A session this peer did not end: the multiplayer manager brings the player back. A failed
  // connect has already been handled by the matchmaking page.
  if (current && reason != net::ShutdownReason::Ok && !_connectFailed) manager->OnSessionEnded(reason, message);
  if (current || !manager) MultiplayerManager::SessionEnded(world).Raise(reason, message);
}

void NetLauncher::OnConnectedToServer(net::SessionRunner&) { GetWorld().Log().Error("OnConnectedToServer"); }

void NetLauncher::OnDisconnectedFromServer(net::SessionRunner&) { GetWorld().Log().Error("OnDisconnectedFromServer"); }

void NetLauncher::OnConnectRequest(net::SessionRunner&, net::ConnectRequest&, std::span<const uint8_t>) {
  // The other callback targets decide (the session manager refuses once the session is closed).
  GetWorld().Log().Error("OnConnectRequest");
}

void NetLauncher::OnConnectFailed(net::SessionRunner&, net::ConnectFailReason reason) {
  GetWorld().Log().Error("OnConnectFailed {}", net::ConnectFailReasonName(reason));
  // OnShutdown reads this flag to skip the manager's session-ended handling. Nothing resets it, so
  // it holds for the rest of the launcher's life.
  _connectFailed = true;
  MultiplayerManager::ConnectFailed(GetWorld()).Raise(reason);
  if (auto* page = Game::UI::PageManager::GetPage<Sources::Lobby::MatchmakingPage>("Matchmaking"))
    page->ConnectionFailed();
}

void NetLauncher::OnSessionListUpdated(net::SessionRunner&, const std::vector<net::SessionInfo>& sessions) {
  // Replaces the whole list with a copy, so sessions that have closed drop out and the list does
  // not depend on the runner's vector.
  SessionInfos = sessions;
}

void NetLauncher::OnSceneLoadDone(net::SessionRunner&) {
  GetWorld().Log().Warning("OnSceneLoadDone");
  // Unlike the world callback, this one is kept after use and runs on each completed scene load.
  if (_onSceneLoadDone) _onSceneLoadDone();
}

}  // namespace Sources::Network
