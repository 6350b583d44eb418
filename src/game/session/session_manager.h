#pragma once
// The session's play state, owned by the host, and the start of a match: level load, bot filling,
// closing the session, match registration, and the start of play on every peer.

#include <cstdint>
#include <string_view>

#include "engine/async.h"
#include "net/callbacks.h"
#include "net/net_object.h"
#include "net/replicated.h"

namespace Sources::Network {

enum class PlayState : int32_t { LOBBY = 0, MATCHMAKING = 1, BACKENDREGISTER = 2, TRANSITION = 3, INGAME = 4 };
// "LOBBY", "MATCHMAKING", ...
std::string_view PlayStateName(PlayState s);

class SessionManager : public net::NetComponent, public net::SessionCallbacks {
 public:
  net::Replicated<PlayState> networkedPlayState{this, &SessionManager::OnPlayStateChanged};
  // Host: whether bots fill the empty seats while matchmaking; set just before the spawn.
  bool IsSpawnBot = false;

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

  double NextBotTime() const { return _nextBotTime; }

  void OnSpawn() override;
  void OnDespawn() override;
  void OnTick() override;
  void OnConnectRequest(net::SessionRunner& runner, net::ConnectRequest& request,
                        std::span<const uint8_t> token) override;

 private:
  engine::Routine StartSessionRoutine();

  double _nextBotTime = 0.0;
  bool _sessionStarted = false;
};

}  // namespace Sources::Network
