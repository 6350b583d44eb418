#pragma once
// The game's layer over the session runner: starts and joins sessions, reports a connection status to
// whoever launched it and turns the runner's callbacks into the game's own (spawn the world, spawn and
// despawn a player, scene load done). The runner lives on the launcher's own object.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/async.h"
#include "engine/component.h"
#include "engine/object.h"
#include "net/callbacks.h"
#include "net/runner.h"
#include "net/types.h"

namespace engine {
class World;
}

namespace Sources::Network {

enum class ConnectionStatus : int32_t { Disconnected = 0, Connecting = 1, Failed = 2, Connected = 3, Loading = 4, Loaded = 5 };
std::string_view ConnectionStatusName(ConnectionStatus s);

class SceneLoadManager;

class NetLauncher : public engine::Component, public net::SessionCallbacks {
 public:
  // The game's own reason for a session whose game had already started; nothing shuts down with it.
  static constexpr int ShutdownReason_GameAlreadyRunning = 100;
  // The game's own reason for a session ended because this peer could not build the level scene.
  static constexpr int ShutdownReason_LevelNotLoaded = 101;
  using StatusCallback = std::function<void(net::SessionRunner*, ConnectionStatus, const std::string&)>;
  using RunnerCallback = std::function<void(net::SessionRunner&)>;
  using PlayerCallback = std::function<void(net::SessionRunner&, net::PlayerSlot)>;
  using RunnerSetup = std::function<void(net::SessionRunner&, net::SessionArgs*)>;

  engine::Ref<net::SessionRunner> Runner;
  // The latest session list from the session lobby.
  std::vector<net::SessionInfo> SessionInfos;

  // Per world: called on every runner this world's launchers create, before Start/JoinLobby (the app
  // sets the relay address; tests give an in-process session service or a loopback transport). The
  // arguments are null for the lobby join.
  static void SetRunnerSetup(engine::World& world, RunnerSetup setup);

  // Joins the session lobby; waits 0.1 s (wall clock) for the first list; false when the join failed.
  engine::Task<bool> JoinSession();
  // Starts a session (fire and forget): "custom" 1 when named, else 0; two players.
  void CreateSession(std::optional<std::string> lobbyID, net::SessionMode mode, SceneLoadManager* loadManager,
                     StatusCallback onStatusUpdate, RunnerCallback onSpawnWorld, PlayerCallback onSpawnPlayer,
                     PlayerCallback onDespawnPlayer, std::function<void()> onSceneLoadDone);
  // Records the status and reports it to the status listener.
  void SetConnectionStatus(ConnectionStatus status, const std::string& message);
  ConnectionStatus Status() const { return _status; }
  // The user-facing text of a shutdown reason.
  static std::string ShutdownMessage(net::ShutdownReason reason);

  // The host's handling of a joined player: the world once per session, then the player.
  void InstantiatePlayer(net::SessionRunner& runner, net::PlayerSlot player);

  // Runner callbacks.
  void OnPlayerJoined(net::SessionRunner& runner, net::PlayerSlot player) override;
  void OnPlayerLeft(net::SessionRunner& runner, net::PlayerSlot player) override;
  void OnShutdown(net::SessionRunner& runner, net::ShutdownReason reason) override;
  void OnConnectedToServer(net::SessionRunner& runner) override;
  void OnDisconnectedFromServer(net::SessionRunner& runner) override;
  void OnConnectRequest(net::SessionRunner& runner, net::ConnectRequest& request,
                        std::span<const uint8_t> token) override;
  void OnConnectFailed(net::SessionRunner& runner, net::ConnectFailReason reason) override;
  void OnSessionListUpdated(net::SessionRunner& runner, const std::vector<net::SessionInfo>& sessions) override;
  void OnSceneLoadDone(net::SessionRunner& runner) override;

 private:
  net::SessionRunner& EnsureRunner();

  StatusCallback _onStatusUpdate;
  RunnerCallback _spawnWorldCallback;
  PlayerCallback _spawnPlayerCallback;
  PlayerCallback _despawnPlayerCallback;
  ConnectionStatus _status = ConnectionStatus::Disconnected;
  std::function<void()> _onSceneLoadDone;
  // The runner reported a failed connect: its shutdown ends an attempt, not a session.
  bool _connectFailed = false;
};

}  // namespace Sources::Network
