// The lobby page's launches through the multiplayer manager: the tutorial for a fresh profile, and
// the matchmaking page's relaunch after a failed connection.
#include <gtest/gtest.h>

#include "engine/prefs.h"
#include "game/session/multiplayer_manager.h"
#include "game/session/net_launcher.h"
#include "game/ui/loading_canvas.h"
#include "game/ui/lobby_page.h"
#include "game/ui/matchmaking_page.h"
#include "game/ui/page_manager.h"
#include "net/runner.h"
#include "ui_test_support.h"

namespace {

using engine::LogLevel;
using Game::UI::LoadingCanvas;
using Game::UI::PageManager;
using Sources::Network::MultiplayerManager;

class LobbyLaunchTest : public ::testing::Test {
 protected:
  // The start scene's loading screen, then the lobby scene: the multiplayer manager before the pages.
  void LoadLobby() {
    engine::World& world = ui.world();
    world.Construct("Loading", nullptr, [](engine::SceneObject& o) {
      o.AddComponent<engine::Canvas>();
      o.AddComponent<LoadingCanvas>();
    });
    LoadingCanvas::Instance()->Show();
    world.Construct("Lobby scene", nullptr, [&](engine::SceneObject& o) {
      multiplayer = &o.AddComponent<MultiplayerManager>();
      engine::SceneObject& canvas = world.CreateObject("Canvas", &o);
      canvas.AddComponent<engine::Canvas>();
      Game::UI::BuildPages(world, canvas);
    });
    ui.Step();
  }

  ui_testing::UiWorld ui{false};
  MultiplayerManager* multiplayer = nullptr;
};

TEST_F(LobbyLaunchTest, AFreshProfileLaunchesTheTutorialUnderTheLoadingScreen) {
  LoadLobby();
  EXPECT_TRUE(LoadingCanvas::Instance()->IsShown());
  ASSERT_TRUE(multiplayer->Launcher);
  ASSERT_TRUE(multiplayer->Launcher->Runner);
  EXPECT_TRUE(multiplayer->Launcher->Runner->IsSinglePlayer());
  EXPECT_TRUE(multiplayer->IsSpawnBot());
}

TEST_F(LobbyLaunchTest, AProfileThatFinishedAMatchSeesTheMenu) {
  ui.world().Prefs().SetInt("CurrentLevel", 1);
  LoadLobby();
  EXPECT_FALSE(LoadingCanvas::Instance()->IsShown());
  EXPECT_FALSE(multiplayer->Launcher);
  EXPECT_FLOAT_EQ(PageManager::GetPage<Sources::Lobby::LobbyPage>("Lobby")->Get<engine::CanvasGroup>()->alpha, 1.0f);
}

TEST_F(LobbyLaunchTest, AFailedConnectionWhileMatchmakingRelaunches) {
  ui.world().Prefs().SetInt("CurrentLevel", 1);
  LoadLobby();
  auto* matchmaking = PageManager::GetPage<Sources::Lobby::MatchmakingPage>("Matchmaking");
  matchmaking->Show();
  ui.log().ClearLines();
  matchmaking->ConnectionFailed();
  EXPECT_TRUE(ui.log().Contains(LogLevel::Error, "Relaunch"));
  // The relaunch starts by shutting down (there is no session yet).
  EXPECT_TRUE(ui.log().Contains(LogLevel::Warning, "Shutdown: no session to shut down"));

  ui.log().ClearLines();
  matchmaking->Hide();
  matchmaking->ConnectionFailed();
  EXPECT_FALSE(ui.log().Contains("Relaunch"));
}

}  // namespace
