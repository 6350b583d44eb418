#include "game/session/net_launcher.h"

#include "engine/world.h"
#include "game/session/scene_load_manager.h"

namespace Sources::Network {

std::string_view ConnectionStatusName(ConnectionStatus s) {
  switch (s) {
    case ConnectionStatus::Disconnected: return "Disconnected";
    case ConnectionStatus::Connecting: return "Connecting";
    case ConnectionStatus::Failed: return "Failed";
    case ConnectionStatus::Connected: return "Connected";
    case ConnectionStatus::Loading: return "Loading";
    case ConnectionStatus::Loaded: return "Loaded";
  }
  return "Unknown";
}

void NetLauncher::SetRunnerSetup(engine::World&, RunnerSetup) {}
engine::Task<bool> NetLauncher::JoinSession() { co_return false; }
void NetLauncher::CreateSession(std::optional<std::string>, net::SessionMode, SceneLoadManager*, StatusCallback,
                                RunnerCallback, PlayerCallback, PlayerCallback, std::function<void()>) {}
void NetLauncher::SetConnectionStatus(ConnectionStatus status, const std::string&) { _status = status; }
std::string NetLauncher::ShutdownMessage(net::ShutdownReason reason) { return net::ShutdownReasonName(reason); }
void NetLauncher::InstantiatePlayer(net::SessionRunner&, net::PlayerSlot) {}
void NetLauncher::OnPlayerJoined(net::SessionRunner&, net::PlayerSlot) {}
void NetLauncher::OnPlayerLeft(net::SessionRunner&, net::PlayerSlot) {}
void NetLauncher::OnShutdown(net::SessionRunner&, net::ShutdownReason) {}
void NetLauncher::OnConnectedToServer(net::SessionRunner&) {}
void NetLauncher::OnDisconnectedFromServer(net::SessionRunner&) {}
void NetLauncher::OnConnectRequest(net::SessionRunner&, net::ConnectRequest&, std::span<const uint8_t>) {}
void NetLauncher::OnConnectFailed(net::SessionRunner&, net::ConnectFailReason) {}
void NetLauncher::OnSessionListUpdated(net::SessionRunner&, const std::vector<net::SessionInfo>& sessions) {
  SessionInfos = sessions;
}
void NetLauncher::OnSceneLoadDone(net::SessionRunner&) {}
net::SessionRunner& NetLauncher::EnsureRunner() { return *Runner.Get(); }

}  // namespace Sources::Network
