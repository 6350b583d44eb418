#include "game/session/fast_forward.h"

#include "game/session/game_manager.h"
#include "game/session/session_manager.h"
#include "net/runner.h"

namespace Sources::Network {

bool PlaysAheadOfWallClock(const net::SessionRunner* runner) {
  if (!runner || !runner->IsRunning()) return false;
  if (!runner->IsSinglePlayer()) {
    // Closed: nobody can join any more, so only the players already in the session could be kept
    // waiting, and there must be none besides this one.
    if (!runner->IsServer() || runner->Session().isOpen) return false;
    for (const net::PlayerSlot player : runner->ActivePlayers())
      if (player != runner->LocalPlayer()) return false;
  }
  if (!SessionManager::instance() || SessionManager::State() != PlayState::INGAME) return false;
  const GameManager* game = GameManager::Instance();
  return game && !game->MatchEndedOnce();
}

}  // namespace Sources::Network
