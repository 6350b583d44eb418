// A fresh profile: start-up goes straight into the single-player tutorial, whose empty seat a bot
// fills; the camera follows the local player only once the match runs.

#include <gtest/gtest.h>

#include "flow_game.h"
#include "game/session/level_manager.h"
#include "game/ui/loading_canvas.h"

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
