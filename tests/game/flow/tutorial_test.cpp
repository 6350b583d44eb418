// A fresh profile: start-up goes straight into the single-player tutorial, whose empty seat a bot
// fills; the camera follows the local player only once the match runs.

#include <gtest/gtest.h>

#include "flow_game.h"
#include "game/session/level_manager.h"
#include "game/ui/loading_canvas.h"
#include "support/test_world.h"

namespace {

using flow_testing::FlowGame;
using flow_testing::GamePeer;
using Sources::Player;
using Sources::Network::PlayState;

TEST(TutorialTest, AFreshProfileStartsTheTutorialAndABotFillsTheSeat) {
  FlowGame game(true);
  GamePeer& p = game.Add("fresh");
  EXPECT_FALSE(p.world().Prefs().HasKey("CurrentLevel"));
  ASSERT_TRUE(game.Start(p));
  // The lobby page launched the tutorial as it was created.
  ASSERT_NE(p.runner(), nullptr);
  EXPECT_TRUE(p.runner()->IsSinglePlayer());
  EXPECT_TRUE(p.In([] { return Game::UI::LoadingCanvas::Instance()->IsShown(); }));
  ASSERT_TRUE(game.StepUntil([&] { return p.InState(PlayState::MATCHMAKING) && p.PlayerCount() == 1; }));

  // Outside INGAME the camera rig stays where it is.
  auto rig = [&] {
    return p.In([] { return &engine::World::Current().FindFirst<Sources::LevelManager>()->cameraObject->transform; });
  };
  rig()->SetPosition({100.0f, 0.0f, 100.0f});
  game.StepFrames(3);
  EXPECT_EQ(rig()->Position(), engine::Vector3(100.0f, 0.0f, 100.0f));

  ASSERT_TRUE(game.StepUntil([&] { return p.PlayerCount() == 2; }, 400));
  Player* bot = p.In([] { return Sources::PlayerManager::AllPlayers()[0].Get(); });
  EXPECT_TRUE(bot->IsBot());
  ASSERT_TRUE(game.StepUntil([&] { return p.InState(PlayState::INGAME); }, 3000, true));
  EXPECT_FALSE(p.world().Prefs().GetString("CurrentMatchID").empty());
  // The change hook runs at the end of the next tick.
  game.StepFrames(2);
  EXPECT_FALSE(p.In([] { return Game::UI::LoadingCanvas::Instance()->IsShown(); }));
  p.In([&] {
    auto* level = engine::World::Current().FindFirst<Sources::LevelManager>();
    EXPECT_EQ(rig()->Position(), Player::local()->body->transform.Position() + level->cameraOffset);
    EXPECT_TRUE(level->levelCanvas->Enabled());
    return 0;
  });
}

}  // namespace

namespace {

TEST(StartGameTest, NoBackendEndsTheStartUpWithAMessage) {
  flow_testing::FlowGame game(false);  // nothing answers at the backend's address
  flow_testing::GamePeer& p = game.Add("offline");
  bool finished = false, ok = true;
  std::string message;
  Sources::Network::StartGame(p.world(), [&](bool good, const std::string& m) {
    finished = true;
    ok = good;
    message = m;
  });
  ASSERT_TRUE(game.StepUntil([&] { return finished; }, 3000));
  EXPECT_FALSE(ok);
  EXPECT_EQ(message, "the backend did not answer");
  EXPECT_FALSE(p.world().Scenes().GetSceneByName("Lobby"));
}

TEST(StartGameTest, RefusesToStartWithoutSetUp) {
  testing_support::TestWorld tw;
  std::string message;
  Sources::Network::StartGame(tw.world(), [&](bool, const std::string& m) { message = m; });
  EXPECT_EQ(message, "SetUpGame has not run");
}

TEST(StartGameTest, SetUpRefusesFaultyContent) {
  flow_testing::ContentCopy content;
  content.Edit("levels/levels.json", [](nlohmann::json& doc) { doc["Levels"].push_back("Missing"); });
  testing_support::TestWorld tw;
  Sources::Network::GameSetupOptions options;
  options.contentDir = content.path();
  std::string error;
  EXPECT_FALSE(Sources::Network::SetUpGame(tw.world(), options, error));
  EXPECT_NE(error.find("no level file \"Missing.json\""), std::string::npos) << error;
}

}  // namespace
