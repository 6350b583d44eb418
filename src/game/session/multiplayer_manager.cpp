/*
 * Runs the life of a networked session from launch to its end. A launch prepares a NetLauncher and
 * hands it callbacks, which come back here to spawn the session manager and the players. Players
 * who arrive outside MATCHMAKING wait in _spawnQueue until the scene load is done. Once the
 * players fill the level's spawn points, the session starts. When a session is lost,
 * OnSessionEnded chooses between the result page, another round of matchmaking and the lobby.
 */
#include "game/session/multiplayer_manager.h"

#include "engine/instance_slot.h"
#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/bot/bot_controller.h"
#include "game/mining/oxygen_bar_controller.h"
#include "game/session/game_manager.h"
#include "game/session/level_manager.h"
#include "game/session/player.h"
#include "game/session/player_manager.h"
#include "game/session/scene_load_manager.h"
#include "game/session/session_manager.h"
#include "game/ui/line_info.h"
#include "game/ui/loading_canvas.h"
#include "game/ui/matchmaking_page.h"
#include "game/ui/page_manager.h"
#include "net/runner.h"

namespace Sources::Network {

namespace {
// These events live in the world's statics, not in the manager, so a listener can subscribe
// without a manager instance and stays subscribed when launchers come and go.
struct SessionEvents {
  engine::Event<net::ShutdownReason, const std::string&> ended;
  engine::Event<net::ConnectFailReason> connectFailed;
};

// Whether the match on this peer is over or as good as over when its session ends. The network
// objects are gone by then; the level (with its oxygen bar, active once play began) is not yet.
bool MatchOverForThisPeer(bool hostMatchEnded) {
  const GameManager* game = GameManager::Instance();
  if (!game) return false;
  // Checked first because an ended match stays ended, whatever the oxygen bar shows.
  if (game->MatchEndedOnce()) return true;
  const auto* oxygen = engine::World::Current().FindFirst<OxygenBarController>();
  if (!oxygen) return false;  // play has not begun
  // With 0.8 seconds of oxygen left the match counts as over; with 1.5 it does so only if the host
  // had already ended it.
  return hostMatchEnded || oxygen->CurrentValue() <= MultiplayerManager::kOxygenLeewaySeconds;
}
}  // namespace

MultiplayerManager* MultiplayerManager::Instance() { return engine::InstanceSlot<MultiplayerManager>::Get(); }

engine::Event<net::ShutdownReason, const std::string&>& MultiplayerManager::SessionEnded(engine::World& world) {
  return world.Statics<SessionEvents>().ended;
}

engine::Event<net::ConnectFailReason>& MultiplayerManager::ConnectFailed(engine::World& world) {
  return world.Statics<SessionEvents>().connectFailed;
}

void MultiplayerManager::OnCreate() {
  engine::InstanceSlot<MultiplayerManager>::Set(GetWorld(), this);
  GetWorld().KeepAcrossLoads(&Owner());
}

void MultiplayerManager::PrepareLauncher() {
  // With a launcher present nothing is reset, so the queue and HostMatchEnded of a current session
  // survive a repeated call.
  if (Launcher) return;
  _spawnQueue.clear();
  HostMatchEnded = false;
  engine::World& world = GetWorld();
  // As a child of this object, which is kept across loads, the launcher outlives the scene changes
  // of its session.
  engine::SceneObject& object = world.CreateObject("NetLauncher", &Owner());
  Launcher = &object.AddComponent<NetLauncher>();
  _loadManager = world.FindFirst<SceneLoadManager>(true);
  // The lobby page may launch while the lobby scene is still waking up, before lookups see it.
  if (!_loadManager) _loadManager = SceneLoadManager::Instance();
  if (SceneLoadManager* load = _loadManager.Get()) load->launcher = Launcher.Get();
}

// Needs a launcher, so callers run PrepareLauncher first. The callbacks hold a Ref instead of a
// plain this, because the session may call back after the manager is destroyed; they then do
// nothing.
void MultiplayerManager::CreateSessionWith(std::optional<std::string> lobbyID, net::SessionMode mode) {
  engine::Ref<MultiplayerManager> self(this);
  Launcher->CreateSession(
      std::move(lobbyID), mode, _loadManager.Get(),
      [self](net::SessionRunner* runner, ConnectionStatus status, const std::string& message) {
        if (auto* m = self.Get()) m->OnStatusUpdate(runner, status, message);
      },
      [self](net::SessionRunner& runner) {
        if (auto* m = self.Get()) m->OnSpawnWorld(runner);
      },
      [self](net::SessionRunner& runner, net::PlayerSlot slot) {
        if (auto* m = self.Get()) m->OnSpawnPlayer(runner, slot);
      },
      [self](net::SessionRunner& runner, net::PlayerSlot slot) {
        if (auto* m = self.Get()) m->OnDespawnPlayer(runner, slot);
      },
      [self] {
        if (auto* m = self.Get()) m->OnSceneLoadDone();
      });
}

void MultiplayerManager::Launch(bool isTutorial) {
  _isSpawnBot = true;
  PrepareLauncher();
  CreateSessionWith(std::nullopt, isTutorial ? net::SessionMode::SinglePlayer : net::SessionMode::HostOrClient);
}

engine::Task<void> MultiplayerManager::ReLaunch(bool isTutorial) {
  engine::Ref<MultiplayerManager> self(this);
  co_await Shutdown();
  co_await engine::RealSeconds{3.0};
  // The manager may have been destroyed during the shutdown or the wait, hence the check before
  // touching it.
  if (self) Launch(isTutorial);
}

void MultiplayerManager::CreateCustomLobby(const std::string& lobbyID, ResultCallback result) {
  _result = std::move(result);
  _isSpawnBot = false;
  PrepareLauncher();
  CreateSessionWith(lobbyID, net::SessionMode::Host);
}

// The ID is taken by value because the coroutine goes on after the caller's string may be gone.
// Failures found here go straight to result, while later status changes reach it through _result
// and OnStatusUpdate.
engine::Task<void> MultiplayerManager::JoinCustomLobby(std::string lobbyID, ResultCallback result) {
  engine::Ref<MultiplayerManager> self(this);
  _result = result;
  _isSpawnBot = false;
  PrepareLauncher();
  engine::Ref<NetLauncher> launcher = Launcher;
  const bool joined = co_await launcher->JoinSession();
  if (!self) co_return;
  // The launcher can be destroyed while the join is awaited, so it is tested again even after a
  // successful join.
  if (!joined || !launcher) {
    if (result) result(ConnectionStatus::Failed, "No connection");
    co_return;
  }
  bool listed = false;
  for (const net::SessionInfo& info : launcher->SessionInfos) {
    GetWorld().Log().Error("Session {}", info.ToString());
    if (info.name == lobbyID) listed = true;
  }
  if (listed) {
    CreateSessionWith(lobbyID, net::SessionMode::Client);
  } else if (result) {
    result(ConnectionStatus::Failed, "No lobby");
  }
}

// Ends with Launcher null whether or not a runner was started, which is what lets the next
// PrepareLauncher build a fresh one. Without a launcher it just logs a warning and returns.
engine::Task<void> MultiplayerManager::Shutdown() {
  engine::Ref<MultiplayerManager> self(this);
  NetLauncher* launcher = Launcher.Get();
  if (!launcher) {
    GetWorld().Log().Warning("Shutdown: no session to shut down");
    co_return;
  }
  if (net::SessionRunner* runner = launcher->Runner.Get()) {
    co_await runner->Shutdown(net::ShutdownReason::Ok, true);
  } else {
    // Never started: nothing but the launcher to remove.
    GetWorld().Destroy(&launcher->Owner());
  }
  if (self) Launcher = nullptr;
}

void MultiplayerManager::OnSpawnWorld(net::SessionRunner& runner) {
  engine::Ref<MultiplayerManager> self(this);
  // Copied now so that the callback uses the choice made for this session, even if the field
  // changes later.
  const bool isSpawnBot = _isSpawnBot;
  // The lambda sets the parent and IsSpawnBot while the object is being spawned, so the session
  // manager does not have to ask for them afterwards.
  runner.Spawn(sessionManagerPrefab, engine::Vector3{0.0f}, engine::IdentityRotation(), net::PlayerSlot::None(),
               [self, isSpawnBot](net::SessionRunner&, net::NetObject& object) {
                 if (auto* m = self.Get()) object.Owner().transform.SetParent(&m->Owner().transform);
                 if (auto* session = object.Owner().GetInChildren<SessionManager>(true))
                   session->IsSpawnBot = isSpawnBot;
               });
}

void MultiplayerManager::OnSpawnPlayer(net::SessionRunner&, net::PlayerSlot slot) {
  if (SessionManager::State() == PlayState::MATCHMAKING) {
    SpawnPlayer(slot);
  } else {
    _spawnQueue.push_back(slot);
  }
}

void MultiplayerManager::OnSceneLoadDone() {
  // The queue is moved out first, so a slot queued during the loop lands in the emptied member and
  // cannot disturb the iteration.
  std::deque<net::PlayerSlot> queue = std::move(_spawnQueue);
  _spawnQueue.clear();
  for (net::PlayerSlot slot : queue) SpawnPlayer(slot);
}

net::NetObject* MultiplayerManager::SpawnAtNextPoint(net::PlayerSlot slot, bool bot) {
  engine::World& world = GetWorld();
  NetLauncher* launcher = Launcher.Get();
  net::SessionRunner* runner = launcher ? launcher->Runner.Get() : nullptr;
  if (!runner || !runner->IsServer()) {
    world.Log().Error("Cannot spawn a player: no hosted session");
    return nullptr;
  }
  const int index = PlayerManager::GetNextIndex();
  SceneLoadManager* load = _loadManager.Get();
  engine::SceneObject* point = load ? load->GetPlayerSpawnPoint(index) : nullptr;
  // Covers both a missing load manager and an index beyond the level's spawn points, so an extra
  // player is refused rather than placed at a default position.
  if (!point) {
    world.Log().Error("No spawn point {} for the next player; not spawned", index);
    return nullptr;
  }
  // Stays empty for a human. A bot gets its controller and the UserID "BOT" through this hook,
  // before the spawn is complete.
  net::SessionRunner::BeforeSpawn before;
  if (bot) {
    before = [](net::SessionRunner&, net::NetObject& object) {
      object.Owner().AddComponent<::Bot::BotController>();
      if (auto* player = object.Owner().Get<Player>()) player->UserID = "BOT";
    };
  }
  return runner->Spawn(playerPrefab, point->transform.Position(), point->transform.Rotation(), slot, before);
}

bool MultiplayerManager::AllSpawnPointsTaken() const {
  const LevelManager* level = GetWorld().FindFirst<LevelManager>(true);
  // An exact match is required: with 4 spawn points the fourth player makes this true. It relies
  // on PlayerManager already counting the player that was just spawned.
  return level && static_cast<int>(PlayerManager::AllPlayers().size()) == level->SpawnPointCount();
}

void MultiplayerManager::SpawnPlayer(net::PlayerSlot slot) {
  GetWorld().Log().Error("Spawn Player");
  // A failed spawn must not go on to the check below, or a full level could start its session a
  // second time.
  if (!SpawnAtNextPoint(slot, false)) return;
  if (AllSpawnPointsTaken()) {
    GetWorld().Log().Error("Start Session");
    if (SessionManager* session = SessionManager::instance()) session->StartSession();
  }
}

void MultiplayerManager::SpawnPlayerBot() {
  // Humans waiting for the level take their seats first.
  if (!_spawnQueue.empty()) return;
  // Bots have no peer behind them, so they are spawned with no slot.
  if (!SpawnAtNextPoint(net::PlayerSlot::None(), true)) return;
  if (AllSpawnPointsTaken())
    if (SessionManager* session = SessionManager::instance()) session->StartSession();
}

void MultiplayerManager::OnDespawnPlayer(net::SessionRunner&, net::PlayerSlot) {
  // A player who leaves keeps its object until the session ends.
}

void MultiplayerManager::OnStatusUpdate(net::SessionRunner*, ConnectionStatus status, const std::string& message) {
  GetWorld().Log().Warning("Status : {}  Message :{}", ConnectionStatusName(status), message);
  if (_result) _result(status, message);
}

// Decides in order: match over, matchmaking page visible, otherwise back to the lobby. The first
// two return early, except when the level could not be loaded; that case hides the matchmaking
// page and falls through to the lobby.
void MultiplayerManager::OnSessionEnded(net::ShutdownReason reason, const std::string& message) {
  engine::World& world = GetWorld();
  // Dropped before anything else, so that a new launch from here builds its own launcher instead
  // of reusing the ended one.
  Launcher = nullptr;
  const std::string why = net::ShutdownReasonName(reason);
  if (MatchOverForThisPeer(HostMatchEnded)) {
    // The match is over but this peer has not ended it yet, so it is ended here; otherwise the
    // player would never see a result.
    if (GameManager* game = GameManager::Instance(); game && !game->MatchEndedOnce()) {
      world.Log().Info("Session ended ({}) at the end of the match: the result page shows", why);
      game->EndMatch();
      return;
    }
    world.Log().Info("Session ended ({}) after the match: the result page stays until the claim", why);
    return;
  }
  Utility::LineInfo::LineInfoManager::Show(message, kSessionEndedMessageSeconds);
  auto* matchmaking = Game::UI::PageManager::GetPage<Lobby::MatchmakingPage>("Matchmaking");
  // A level that could not be built would fail the same way again.
  const bool retry = static_cast<int>(reason) != NetLauncher::ShutdownReason_LevelNotLoaded;
  if (matchmaking && matchmaking->IsVisible()) {
    if (retry) {
      world.Log().Info("Session ended ({}) during matchmaking: matchmaking again", why);
      // Launcher is already null, so the Shutdown inside ReLaunch finds nothing to close, and a
      // quick match follows after the 3 second wait.
      ReLaunch();
      return;
    }
    matchmaking->Hide();
  }
  world.Log().Info("Session ended ({}): back to the lobby", why);
  // The page may be missing, in which case the lobby scene is still made active below.
  if (matchmaking) matchmaking->ShowLobbyAssets();
  if (auto* loading = Game::UI::LoadingCanvas::Instance()) loading->Hide();
  engine::SceneManager& scenes = world.Scenes();
  if (engine::Scene* lobby = scenes.GetSceneByName("Lobby"))
    scenes.SetActiveScene(lobby);
  else
    world.Log().Error("No \"Lobby\" scene to return to");
}

}  // namespace Sources::Network
