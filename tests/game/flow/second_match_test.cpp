// A second match in the same process after the claim: nothing of the first may be left over.

#include <gtest/gtest.h>

#include "engine/ui.h"
#include "flow_game.h"
#include "game/session/game_manager.h"
#include "game/session/input_controller.h"
#include "game/ui/lobby_page.h"
#include "game/ui/page_manager.h"
#include "game/ui/result_page.h"

namespace {

using flow_testing::AtLevel;
using flow_testing::FlowGame;
using flow_testing::GamePeer;
using flow_testing::ResultShown;
using Sources::Network::PlayState;

// Clicks the claim on the result page, then waits until the launcher is gone before checking that
// no players or network objects remain and the lobby scene is active. The result page must already
// be showing. It returns void because gtest's ASSERT macros need that.
void Claim(FlowGame& game, GamePeer& p) {
  p.In([&] {
    flow_testing::ResultPageOf(p)->OnClaimClick();
    return 0;
  });

  ASSERT_TRUE(game.StepUntil([&] { return !p.manager()->Launcher; }, 300));
  game.StepFrames(5);
  EXPECT_EQ(p.PlayerCount(), 0u);
  EXPECT_TRUE(p.world().FindAll<net::NetObject>(true).empty());
  EXPECT_EQ(p.world().Scenes().ActiveScene()->Name(), "Lobby");
  // Claimed as soon as it was up: the page stays hidden.
  game.StepFrames(30);
  EXPECT_FALSE(ResultShown(p));
}

// Follows one match through its states in order, so a session must already have been started. A
// single peer can pass 2 for players: the second seat gets filled without another peer in the
// test.
void PlayToResult(FlowGame& game, GamePeer& p, int players) {
  ASSERT_TRUE(game.StepUntil([&] { return p.InState(PlayState::MATCHMAKING); }, 600)) << p.world().Name();
  ASSERT_TRUE(game.StepUntil([&] { return p.PlayerCount() == static_cast<size_t>(players); }, 600));
  ASSERT_TRUE(game.StepUntil([&] { return p.InState(PlayState::INGAME); }, 3000, true)) << p.world().Name();
  // The change hook runs at the end of the next tick.
  game.StepFrames(2);
  // These checks belong between INGAME and the result, while the match is still running.
  p.In([&] {
    EXPECT_TRUE(Sources::Network::InputController::fetchInput());
    EXPECT_NE(Sources::Player::local(), nullptr);
    EXPECT_TRUE(Sources::GameManager::Instance() && Sources::GameManager::Instance()->IsPlaying);
    EXPECT_FALSE(ResultShown(p));
    // The lobby page still exists during the match and is only hidden, so its alpha is checked.
    EXPECT_FLOAT_EQ(Game::UI::PageManager::GetPage<Sources::Lobby::LobbyPage>("Lobby")->Get<engine::CanvasGroup>()->alpha,
                    0.0f);
  });
  ASSERT_TRUE(game.StepUntil([&] { return ResultShown(p); }, 2000, true)) << p.world().Name();
}

class SecondMatchTest : public ::testing::Test {
 protected:
  SecondMatchTest() : game(true) {
    // A short oxygen time lets each match run out within the step limits. It is edited before any
    // peer is added.
    game.content.Edit("settings.json", [](nlohmann::json& doc) { doc["gameSettings"]["oxygenTime"] = 6.0; });
  }
  FlowGame game;
};

// A peer with no stored level goes into its first match on Level1 without a click. That match
// moves the index to 1, hence Level2 next, and the second match stores 2.
TEST_F(SecondMatchTest, TutorialThenQuickMatch) {
  GamePeer& p = game.Add("fresh");
  ASSERT_TRUE(game.Start(p));
  PlayToResult(game, p, 2);
  EXPECT_TRUE(p.world().Scenes().GetSceneByName("Level1"));
  Claim(game, p);

  p.In([] {
    Sources::Lobby::LobbyPage::Instance()->ButtonStartMatchmaking();
    return 0;
  });
  // The runner must exist as soon as the click returns; the next line dereferences it.
  ASSERT_NE(p.runner(), nullptr);
  EXPECT_FALSE(p.runner()->IsSinglePlayer());
  PlayToResult(game, p, 2);
  EXPECT_TRUE(p.world().Scenes().GetSceneByName("Level2"));
  EXPECT_EQ(p.world().Prefs().GetInt("CurrentLevel", -1), 2);
  Claim(game, p);
}

// The peer begins at level 1, so both rounds are started from the lobby button. Claim's checks
// make sure the second round begins as cleared as the first.
TEST_F(SecondMatchTest, QuickMatchThenAnother) {
  GamePeer& p = game.Add("player", AtLevel(1));
  ASSERT_TRUE(game.Start(p));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    p.In([] {
      Sources::Lobby::LobbyPage::Instance()->ButtonStartMatchmaking();
      return 0;
    });
    PlayToResult(game, p, 2);
    Claim(game, p);
  }
}

}  // namespace

namespace {

TEST_F(SecondMatchTest, HostAndClientTwice) {
  GamePeer& host = game.Add("host", AtLevel(1));
  GamePeer& client = game.Add("client", AtLevel(1));
  ASSERT_TRUE(game.Start(host));
  ASSERT_TRUE(game.Start(client));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    host.In([] {
      Sources::Lobby::LobbyPage::Instance()->ButtonStartMatchmaking();
      return 0;
    });
    // The host must be waiting alone before the client clicks, so that the client finds a match to
    // join.
    ASSERT_TRUE(game.StepUntil([&] { return host.InState(PlayState::MATCHMAKING) && host.PlayerCount() == 1; }));
    client.In([] {
      Sources::Lobby::LobbyPage::Instance()->ButtonStartMatchmaking();
      return 0;
    });
    ASSERT_TRUE(game.StepUntil([&] { return host.PlayerCount() == 2; }, 120));
    // A count of two doesn't show who took the seat, so this confirms that the client really
    // joined as one.
    ASSERT_TRUE(client.runner() && client.runner()->IsClient());
    // Both peers must be in the game before either result is awaited, since the steps advance both
    // together.
    for (GamePeer* p : {&host, &client}) {
      ASSERT_TRUE(game.StepUntil([&] { return p->InState(PlayState::INGAME); }, 3000, true)) << p->world().Name();
    }
    for (GamePeer* p : {&host, &client}) {
      ASSERT_TRUE(game.StepUntil([&] { return ResultShown(*p); }, 2000, true)) << p->world().Name();
      // Both peers start at 1 and each stores its own progress: 2 after round 0, 3 after round 1.
      EXPECT_EQ(p->world().Prefs().GetInt("CurrentLevel", -1), 2 + round) << p->world().Name();
    }
    // The first time the client claims first, the second time the host (the client's session ends
    // under it before its claim).
    if (round == 0) {
      Claim(game, client);
      Claim(game, host);
    } else {
      Claim(game, host);
      Claim(game, client);
    }
  }
}

}  // namespace
