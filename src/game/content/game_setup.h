#pragma once
// What the app and the whole-flow tests call: load the content, register every template, set the build
// list (0 "Start", 1 "Lobby", 2.. the levels), then start the game.

#include <filesystem>
#include <functional>
#include <string>

#include "game/backend/requests.h"
#include "game/ui/account_page.h"

namespace engine {
class World;
}

namespace Sources::Network {

struct GameSetupOptions {
  std::filesystem::path contentDir;
  BackendSettings backend;
  // Answers the account page (see Game::UI::AccountAutopilot): by default a run accepts the privacy
  // panel and registers a suggested name. A run with a player at the screen sets none.
  std::optional<Game::UI::AccountAutopilot> accountAutopilot = Game::UI::AccountAutopilot{};
};

// Loads settings.json, levels.json and the level files, registers every template (CORE's and UI's),
// sets the build list 0 "Start", 1 "Lobby", 2.. levels. False (message logged, in `error`) on a fault.
bool SetUpGame(engine::World& world, const GameSetupOptions& options, std::string& error);

// Loads "Start", whose account page looks the device's account up (registering it, and its league
// entry, through the privacy panel and the name entry when unknown), then loads "Lobby" additively
// and makes it active. `done` gets false and a message on failure.
void StartGame(engine::World& world, std::function<void(bool ok, const std::string& message)> done);

}  // namespace Sources::Network
