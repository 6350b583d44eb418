// A session that ends under a peer without it asking: the host leaves while the client is matchmaking,
// in the middle of the match, right after its own end of the match (before the client's oxygen ran
// out) or once the client's match is over. The host's own shutdown (the one it
// asked for) changes nothing on the host.

#include <gtest/gtest.h>

#include "engine/scene_object.h"
#include "flow_game.h"
#include "game/mining/oxygen_bar_controller.h"
#include "game/session/game_manager.h"
#include "game/session/net_launcher.h"
#include "game/ui/line_info.h"
#include "game/ui/loading_canvas.h"
#include "game/ui/lobby_page.h"
#include "game/ui/matchmaking_page.h"
#include "game/ui/page_manager.h"

namespace {

using flow_testing::FlowGame;
using flow_testing::GamePeer;
using flow_testing::ResultShown;
using Sources::Network::PlayState;

enum class HostLeaves {
  DuringMatchmaking,
  MidMatch,
  AsTheOxygenRunsOut,
  AfterItsOwnEnd,
  AfterItsOwnEndWithItsSnapshotsHeldBack,
  AfterTheResult
};

struct Case {
  const char* name;
  HostLeaves when;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

// Counts, from now on, the log lines of a peer that start with `prefix`.
std::shared_ptr<size_t> CountLines(const GamePeer& p, std::string prefix) {
  auto count = std::make_shared<size_t>(0);
  p.log().AddListener([count, prefix = std::move(prefix)](const engine::LogLine& line) {
    if (line.text.starts_with(prefix)) ++*count;
  });
  return count;
}

std::string HostLeftMessage() { return Sources::Network::NetLauncher::ShutdownMessage(net::ShutdownReason::HostLeft); }

size_t MessagesShowing(const GamePeer& p, const std::string& text) {
  size_t n = 0;
  for (auto* line : p.world().FindAll<Sources::Utility::LineInfo::LineInfoMessage>(true))
    if (line->messageText && line->messageText->text == text) ++n;
  return n;
}

float LobbyAlpha(const GamePeer& p) {
  return p.In([] {
    return Game::UI::PageManager::GetPage<Sources::Lobby::LobbyPage>("Lobby")->Get<engine::CanvasGroup>()->alpha;
  });
}

Sources::Lobby::MatchmakingPage* Matchmaking(const GamePeer& p) {
  return p.In([] { return Game::UI::PageManager::GetPage<Sources::Lobby::MatchmakingPage>("Matchmaking"); });
}

void StartMatchmaking(const GamePeer& p) {
  p.In([] {
    Sources::Lobby::LobbyPage::Instance()->ButtonStartMatchmaking();
    return 0;
  });
}

class SessionLostTest : public ::testing::TestWithParam<Case> {
 protected:
  SessionLostTest() : game(true) {
    game.content.Edit("settings.json", [](nlohmann::json& doc) { doc["gameSettings"]["oxygenTime"] = 6.0; });
  }

  void Claim(GamePeer& p) {
    p.In([&] {
      flow_testing::ResultPageOf(p)->OnClaimClick();
      return 0;
    });
    ASSERT_TRUE(game.StepUntil([&] { return !p.manager()->Launcher; }, 300));
    game.StepFrames(5);
  }

  void ExpectInTheLobby(GamePeer& p) {
    EXPECT_FALSE(p.manager()->Launcher);
    EXPECT_EQ(p.PlayerCount(), 0u);
    EXPECT_TRUE(p.world().FindAll<net::NetObject>(true).empty());
    EXPECT_EQ(p.world().Scenes().ActiveScene()->Name(), "Lobby");
    EXPECT_FALSE(p.world().Scenes().GetSceneByName("Level1"));
    EXPECT_FLOAT_EQ(LobbyAlpha(p), 1.0f);
    EXPECT_FALSE(Matchmaking(p)->IsVisible());
    EXPECT_TRUE(Matchmaking(p)->environment->ActiveSelf());
    EXPECT_FALSE(p.In([] { return Game::UI::LoadingCanvas::Instance()->IsShown(); }));
    EXPECT_FALSE(ResultShown(p));
  }

  FlowGame game;
};

TEST_P(SessionLostTest, TheClientIsBroughtBack) {
  const HostLeaves when = GetParam().when;
  GamePeer& host = game.Add("host", flow_testing::AtLevel(1));
  GamePeer& client = game.Add("client", flow_testing::AtLevel(1));
  ASSERT_TRUE(game.Start(host));
  ASSERT_TRUE(game.Start(client));
  StartMatchmaking(host);
  ASSERT_TRUE(game.StepUntil([&] { return host.InState(PlayState::MATCHMAKING) && host.PlayerCount() == 1; }));
  StartMatchmaking(client);
  ASSERT_TRUE(game.StepUntil([&] { return host.PlayerCount() == 2 && client.PlayerCount() == 2; }, 300));
  ASSERT_TRUE(client.runner() && client.runner()->IsClient());
  if (when != HostLeaves::DuringMatchmaking) {
    for (GamePeer* p : {&host, &client})
      ASSERT_TRUE(game.StepUntil([&] { return p->InState(PlayState::INGAME); }, 3000, true)) << p->world().Name();
  }
  if (when == HostLeaves::AfterTheResult) {
    for (GamePeer* p : {&host, &client})
      ASSERT_TRUE(game.StepUntil([&] { return ResultShown(*p); }, 2000, true)) << p->world().Name();
  }
  if (when == HostLeaves::AsTheOxygenRunsOut) {
    // The client's countdown is within its last second; the host's match has not ended either.
    const auto oxygenLeft = [&] {
      return client.In(
          [] { return engine::World::Current().FindFirst<Sources::OxygenBarController>()->CurrentValue(); });
    };
    ASSERT_TRUE(game.StepUntil([&] { return oxygenLeft() < 0.8f; }, 600));
    ASSERT_FALSE(host.In([] { return Sources::GameManager::Instance()->MatchEndedOnce(); }));
  }
  const bool afterItsOwnEnd =
      when == HostLeaves::AfterItsOwnEnd || when == HostLeaves::AfterItsOwnEndWithItsSnapshotsHeldBack;
  if (when == HostLeaves::AfterItsOwnEndWithItsSnapshotsHeldBack) {
    // A starved link: the host's snapshots no longer reach the client before it leaves.
    host.runner()->Settings().maxStateBytesPerSecond = 1;
    game.StepFrames(30);
  }
  if (afterItsOwnEnd) {
    // The host's match ends (its goal, say) while the client still has most of its oxygen.
    host.In([] {
      Sources::GameManager::Instance()->EndMatch();
      return 0;
    });
    ASSERT_TRUE(game.StepUntil([&] { return ResultShown(host); }, 300));
    ASSERT_FALSE(client.In([] { return Sources::GameManager::Instance()->MatchEndedOnce(); }));
  }
  const auto launches = CountLines(client, "Status : Connecting ");
  const auto hostEnded = CountLines(host, "Session ended");

  // The host leaves: the client's session ends under it.
  if (when == HostLeaves::AfterTheResult || afterItsOwnEnd) {
    Claim(host);
  } else {
    host.In([&] { return host.manager()->Shutdown(); });
  }
  ASSERT_TRUE(game.StepUntil([&] { return !client.manager()->Launcher; }, 300));
  game.StepFrames(5);

  switch (when) {
    case HostLeaves::DuringMatchmaking:
      EXPECT_TRUE(client.log().Contains(engine::LogLevel::Info,
                                        "Session ended (HostLeft) during matchmaking: matchmaking again"));
      EXPECT_EQ(MessagesShowing(client, HostLeftMessage()), 1u);
      EXPECT_TRUE(Matchmaking(client)->IsVisible());
      // Three seconds later one quick match is sought again; the host is gone, so the client hosts it.
      ASSERT_TRUE(game.StepUntil([&] { return client.runner() && client.runner()->IsRunning(); }, 400));
      EXPECT_TRUE(client.runner()->IsServer());
      game.StepFrames(300);
      EXPECT_EQ(*launches, 1u);
      break;
    case HostLeaves::MidMatch:
      EXPECT_TRUE(client.log().Contains(engine::LogLevel::Info, "Session ended (HostLeft): back to the lobby"));
      EXPECT_EQ(MessagesShowing(client, HostLeftMessage()), 1u);
      ExpectInTheLobby(client);
      // Nothing relaunches by itself; the player's next quick match plays to its end.
      game.StepFrames(300);
      EXPECT_EQ(*launches, 0u);
      StartMatchmaking(client);
      ASSERT_TRUE(game.StepUntil([&] { return client.InState(PlayState::INGAME); }, 3000, true));
      ASSERT_TRUE(game.StepUntil([&] { return ResultShown(client); }, 2000, true));
      Claim(client);
      ExpectInTheLobby(client);
      break;
    case HostLeaves::AsTheOxygenRunsOut:
    case HostLeaves::AfterItsOwnEnd:
    case HostLeaves::AfterItsOwnEndWithItsSnapshotsHeldBack:
      // The host's leaving ends the client's match: its result, experience and next level.
      EXPECT_TRUE(client.log().Contains(engine::LogLevel::Info,
                                        "Session ended (HostLeft) at the end of the match: the result page shows"));
      ASSERT_TRUE(game.StepUntil([&] { return ResultShown(client); }, 120));
      EXPECT_EQ(MessagesShowing(client, HostLeftMessage()), 0u);
      EXPECT_EQ(client.world().Prefs().GetInt("exp", -1), 50);
      EXPECT_EQ(client.world().Prefs().GetInt("CurrentLevel", -1), 2);
      Claim(client);
      ExpectInTheLobby(client);
      EXPECT_EQ(*launches, 0u);
      break;
    case HostLeaves::AfterTheResult:
      EXPECT_TRUE(client.log().Contains(
          engine::LogLevel::Info, "Session ended (HostLeft) after the match: the result page stays until the claim"));
      EXPECT_EQ(MessagesShowing(client, HostLeftMessage()), 0u);
      EXPECT_TRUE(ResultShown(client));
      Claim(client);
      ExpectInTheLobby(client);
      EXPECT_EQ(*launches, 0u);
      break;
  }

  // The host asked for its shutdown: no message, no relaunch, no return to the lobby by itself.
  EXPECT_EQ(*hostEnded, 0u);
  EXPECT_EQ(MessagesShowing(host, HostLeftMessage()) + MessagesShowing(host, "User terminated network session!"), 0u);
  EXPECT_FALSE(host.manager()->Launcher);
}

INSTANTIATE_TEST_SUITE_P(WhereTheHostLeaves, SessionLostTest,
                         ::testing::Values(Case{"DuringMatchmaking", HostLeaves::DuringMatchmaking},
                                           Case{"MidMatch", HostLeaves::MidMatch},
                                           Case{"AsTheOxygenRunsOut", HostLeaves::AsTheOxygenRunsOut},
                                           Case{"AfterItsOwnEnd", HostLeaves::AfterItsOwnEnd},
                                           Case{"AfterItsOwnEndWithItsSnapshotsHeldBack",
                                                HostLeaves::AfterItsOwnEndWithItsSnapshotsHeldBack},
                                           Case{"AfterTheResult", HostLeaves::AfterTheResult}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
