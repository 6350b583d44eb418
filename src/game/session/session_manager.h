#pragma once
// The session's play state, owned by the host, and the start of a match: level load, bot filling,
// closing the session, match registration, and the start of play on every peer.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/async.h"
#include "net/callbacks.h"
#include "net/net_object.h"
#include "net/replicated.h"
#include "net/rpc.h"

namespace engine {
class World;
}

namespace Sources::Network {

enum class PlayState : int32_t { LOBBY = 0, MATCHMAKING = 1, BACKENDREGISTER = 2, TRANSITION = 3, INGAME = 4 };
// "LOBBY", "MATCHMAKING", ...
std::string_view PlayStateName(PlayState s);

class SessionManager : public net::NetComponent, public net::SessionCallbacks {
 public:
  net::Replicated<PlayState> networkedPlayState{this, &SessionManager::OnPlayStateChanged};
  // The host's match has ended: a client whose host leaves after this has finished its match too. A
  // reliable call rather than state, so it reaches the client before the host's goodbye even when
  // the snapshots that would carry it are skipped or late.
  net::Rpc<SessionManager> RPC_HostMatchEnded{this, &SessionManager::OnHostMatchEnded, "RPC_HostMatchEnded",
                                              net::RpcSources::StateAuthority, net::RpcTargets::All};
  // Host: whether bots fill the empty seats while matchmaking; set just before the spawn.
  bool IsSpawnBot = false;
  // Host: real seconds BACKENDREGISTER may wait for every user id, and then for the match service's
  // answer, before the session gives up and matchmaking starts again.
  double registerTimeoutSeconds = 30.0;

  // Game seconds a quick match waits for humans before bots fill the empty seats (per world; 3 by
  // default). The first bot comes this long after the session manager's spawn.
  static void SetBotWaitSeconds(engine::World& world, double seconds);
  static double BotWaitSeconds(engine::World& world);

  static SessionManager* instance();
  // The play state; MATCHMAKING while no valid session manager exists.
  static PlayState State();
  // Host: writes the play state; nothing while no valid session manager exists.
  static void SetState(PlayState state);

  // Host: asks the scene load manager for the level.
  void LoadLevel(int nextLevelIndex);
  // Host, fire and forget: closes and hides the session, waits for every user id, registers the match.
  void StartSession();
  // Completes once every registered player has a user id (polled every second of real time).
  engine::Task<void> WaitForDefineAllUserIDs();
  // Host: one level's worth of shared experience.
  void AddFirstExperience();
  void OnPlayStateChanged();
  // Host: the match manager's match ended.
  void OnMatchEnded();
  void OnHostMatchEnded();
  bool RegistrationAbandoned() const { return _abandoned; }

  double NextBotTime() const { return _nextBotTime; }

  void OnSpawn() override;
  void OnDespawn() override;
  void OnTick() override;
  void OnConnectRequest(net::SessionRunner& runner, net::ConnectRequest& request,
                        std::span<const uint8_t> token) override;

 private:
  engine::Routine StartSessionRoutine();
  // Leaves a session that cannot become a match: the message, then matchmaking again.
  void AbandonRegistration(const std::string& why);

  double _nextBotTime = 0.0;
  bool _sessionStarted = false;
  bool _abandoned = false;
  bool _hostMatchEndSent = false;
};

}  // namespace Sources::Network
