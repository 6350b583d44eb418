#pragma once
// What the scene builders need from the UI: its templates, its content and the lobby scene's pages.

#include <filesystem>
#include <string>

namespace engine {
class World;
class SceneObject;
}  // namespace engine

namespace Game::UI {

// The reborn countdown overlay, made on the level canvas of every level.
inline constexpr const char* kRebornPageTemplate = "UI/RebornPage";

// Registers "UI/LineInfoMessage", "UI/RebornPage" and the leaderboard's row templates.
void RegisterUiTemplates(engine::World& world);

// Reads "<contentDir>/ui.json" (the community invite URL; the terms-of-service and privacy-policy URLs) into this
// world's UI settings. False, with the reason in `error`, when the file is missing or malformed; the settings are then
// unchanged.
bool LoadUiContent(engine::World& world, const std::filesystem::path& contentDir, std::string& error);

// Builds, under `canvas`, an object "Pages" carrying the PageManager with the pages "Lobby",
// "Matchmaking", "Result", "CustomLobby" (with its panels "Create" and "Join") and "Waiting" (with
// their elements and wired buttons) as its children, and the leaderboard and the log console panel
// beside it. Returns the "Pages" object.
engine::SceneObject& BuildPages(engine::World& world, engine::SceneObject& canvas);

// Builds, under `canvas`, the account page "AccountPage" with its backdrop, privacy panel and name
// panel. Returns the page's object.
engine::SceneObject& BuildAccountPage(engine::World& world, engine::SceneObject& canvas);

}  // namespace Game::UI
