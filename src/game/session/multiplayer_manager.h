#pragma once
// The persistent front door to networked play: launches quick matches, the tutorial and named lobbies,
// creates the launcher on demand and, on the host, spawns the session manager, the players and the
// bots, and starts the session when every spawn point is taken.

#include <deque>
#include <functional>
#include <string>

#include "engine/async.h"
#include "engine/component.h"
#include "engine/event.h"
#include "engine/object.h"
#include "game/session/session_templates.h"
#include "game/session/net_launcher.h"
#include "net/types.h"

namespace Sources::Network {

class SceneLoadManager;

class MultiplayerManager : public engine::Component {
 public:
  using ResultCallback = std::function<void(ConnectionStatus, const std::string&)>;

  std::string sessionManagerPrefab = kSessionManagerTemplate;
  std::string playerPrefab = kPlayerTemplate;
  // The current launcher; null when no session exists.
  engine::Ref<NetLauncher> Launcher;
  // The current session's host has ended its match (set from the session manager's state).
  bool HostMatchEnded = false;

  static MultiplayerManager* Instance();

  // Per world: a session of this world's launchers ended (asked for or not), with the reason and
  // its user-facing message; and a client's connection attempt failed (its session end follows).
  static engine::Event<net::ShutdownReason, const std::string&>& SessionEnded(engine::World& world);
  static engine::Event<net::ConnectFailReason>& ConnectFailed(engine::World& world);

  // Publishes Instance and keeps its object across loads.
  void OnCreate() override;

  // Quick match (host or client) or, with isTutorial, the single-player tutorial; bots fill seats.
  void Launch(bool isTutorial);
  // Shuts down, waits 3 s (wall clock), then launches a quick match (or, when asked, the tutorial).
  engine::Task<void> ReLaunch(bool isTutorial = false);
  // Hosts a named lobby (no bots).
  void CreateCustomLobby(const std::string& lobbyID, ResultCallback result);
  // Joins a named lobby when the session lobby lists it ("No connection", "No lobby" otherwise).
  engine::Task<void> JoinCustomLobby(std::string lobbyID, ResultCallback result);
  // Shuts the session runner down; the next launch creates a new launcher.
  engine::Task<void> Shutdown();
  // Host: spawns a human at the next spawn point, or a bot.
  void SpawnPlayer(net::PlayerSlot slot);
  void SpawnPlayerBot();

  // Creates the launcher when there is none.
  void PrepareLauncher();

  // Launcher callbacks.
  void OnSpawnWorld(net::SessionRunner& runner);
  void OnSpawnPlayer(net::SessionRunner& runner, net::PlayerSlot slot);
  void OnDespawnPlayer(net::SessionRunner& runner, net::PlayerSlot slot);
  void OnSceneLoadDone();
  void OnStatusUpdate(net::SessionRunner* runner, ConnectionStatus status, const std::string& message);
  // The session ended without this peer asking (host gone, service lost, ...): drops the launcher and,
  // unless the match is over (the claim follows), shows the message and matchmakes again when the
  // matchmaking page is up, else brings the lobby back. A host that leaves after its own end of the
  // match, or once this peer's oxygen is all but gone, ends this peer's match: its result shows.
  void OnSessionEnded(net::ShutdownReason reason, const std::string& message);

  // How long the message of a lost session stays up, seconds.
  static constexpr float kSessionEndedMessageSeconds = 3.0f;
  // Oxygen seconds left below which a host's leaving counts as the end of the match (a client's
  // countdown starts a little after the host's).
  static constexpr float kOxygenLeewaySeconds = 1.0f;

  // For tests.
  size_t SpawnQueueSize() const { return _spawnQueue.size(); }
  bool IsSpawnBot() const { return _isSpawnBot; }

 private:
  void CreateSessionWith(std::optional<std::string> lobbyID, net::SessionMode mode);
  // Spawns the player template at the next spawn point; null (logged) when there is none.
  net::NetObject* SpawnAtNextPoint(net::PlayerSlot slot, bool bot);
  bool AllSpawnPointsTaken() const;

  std::deque<net::PlayerSlot> _spawnQueue;
  engine::Ref<SceneLoadManager> _loadManager;
  bool _isSpawnBot = false;
  ResultCallback _result;
};

}  // namespace Sources::Network
