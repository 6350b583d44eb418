#pragma once
// What the app and the whole-flow tests call: load the content, register every template, set the build
// list (0 "Start", 1 "Lobby", 2.. the levels), then start the game.

#include <filesystem>
#include <functional>
#include <string>

#include "game/backend/requests.h"

namespace engine {
class World;
}

namespace Sources::Network {

struct GameSetupOptions {
  std::filesystem::path contentDir;
  BackendSettings backend;
};

// Loads settings.json, levels.json and the level files, registers every template (CORE's and UI's),
// sets the build list 0 "Start", 1 "Lobby", 2.. levels. False (message logged, in `error`) on a fault.
bool SetUpGame(engine::World& world, const GameSetupOptions& options, std::string& error);

// Loads "Start"; looks the device's account up (AccountManager.Check with the device identifier) and
// registers it with a generated name when unknown (and its league entry), then loads "Lobby"
// additively and makes it active. `done` gets false and a message on failure.
void StartGame(engine::World& world, std::function<void(bool ok, const std::string& message)> done);

}  // namespace Sources::Network
