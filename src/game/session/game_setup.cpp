/*
 * Both entry points leave the world untouched and answer with failure, SetUpGame through its
 * return value and error, StartGame through done.
 */
#include "game/session/game_setup.h"

#include "engine/world.h"

namespace Sources::Network {

bool SetUpGame(engine::World&, const GameSetupOptions&, std::string& error) {
  error = "not built yet";
  return false;
}

void StartGame(engine::World&, std::function<void(bool ok, const std::string& message)> done) {
  if (done) done(false, "not built yet");
}

}  // namespace Sources::Network
