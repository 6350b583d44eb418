// A level file that breaks after start-up cannot be built when a match loads it: the fault is logged
// once, and the match ends back in the lobby with a message for the player.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "game/flow/flow_game.h"
#include "game/session/scene_load_manager.h"
#include "game/ui/line_info.h"
#include "game/ui/loading_canvas.h"
#include "game/ui/lobby_page.h"
#include "game/ui/matchmaking_page.h"
#include "game/ui/page_manager.h"
#include "support/files.h"

namespace {

using flow_testing::FlowGame;
using flow_testing::GamePeer;

struct Case {
  const char* name;
  bool tutorial;
  // The peer's "CurrentLevel", and so the level its match loads.
  int levelIndex;
  const char* level;
  int buildIndex;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class LevelBuildFailureTest : public ::testing::TestWithParam<Case> {
 protected:
  LevelBuildFailureTest() : game(false) {}

  // Every line the peer logs from now on, by text.
  std::shared_ptr<std::map<std::string, int>> CountLines(const GamePeer& p) {
    auto counts = std::make_shared<std::map<std::string, int>>();
    p.log().AddListener([counts](const engine::LogLine& line) { ++(*counts)[line.text]; });
    return counts;
  }

  static size_t MessagesShowing(const GamePeer& p, const std::string& text) {
    size_t n = 0;
    for (auto* line : p.world().FindAll<Sources::Utility::LineInfo::LineInfoMessage>(true))
      if (line->messageText && line->messageText->text == text) ++n;
    return n;
  }

  static bool SessionGone(const GamePeer& p) { return !p.manager()->Launcher && !p.runner(); }

  FlowGame game;
};

TEST_P(LevelBuildFailureTest, IsLoggedOnceAndTheMatchEndsInTheLobbyWithAMessage) {
  const Case& c = GetParam();
  GamePeer& p = game.AddLoaded("player", c.levelIndex);
  const auto levelFile = game.content.path() / "levels" / (std::string(c.level) + ".json");
  testing_support::WriteFile(levelFile, "{ \"name\": ");

  std::vector<std::string> failed;
  p.In([&] {
    Sources::Network::SceneLoadManager::LevelLoadFailed(p.world()).Add(
        [&failed](int buildIndex, const std::string& name) {
          failed.push_back(std::to_string(buildIndex) + " " + name);
        });
    return 0;
  });
  auto counts = CountLines(p);
  if (c.tutorial) {
    p.Launch(true);
  } else {
    p.In([] {
      Sources::Lobby::LobbyPage::Instance()->ButtonStartMatchmaking();
      return 0;
    });
  }
  ASSERT_TRUE(game.StepUntil([&] { return SessionGone(p); }, 600)) << "the match did not end";
  // The player is told.
  EXPECT_EQ(MessagesShowing(p, "The level could not be loaded!"), 1u);
  // Long enough for bots to be due on every tick: nothing more is logged once the match has ended.
  const auto atEnd = *counts;
  game.StepFrames(600);
  EXPECT_EQ(*counts, atEnd);

  const std::string sceneError = "Scene " + std::to_string(c.buildIndex) + " could not be loaded";
  EXPECT_EQ((*counts)[sceneError], 1);
  int contentErrors = 0;
  for (const auto& [text, n] : *counts) {
    if (text.starts_with(levelFile.generic_string())) contentErrors += n;
    EXPECT_FALSE(text.starts_with("No spawn point")) << text;
  }
  EXPECT_EQ(contentErrors, 1);
  EXPECT_EQ(failed, std::vector<std::string>{std::to_string(c.buildIndex) + " " + c.level});

  // Back in the lobby, not matchmaking again into the same level.
  EXPECT_EQ(p.world().Scenes().ActiveScene()->Name(), "Lobby");
  EXPECT_FALSE(p.world().Scenes().GetSceneByName(c.level));
  EXPECT_TRUE(p.world().FindAll<net::NetObject>(true).empty());
  EXPECT_FALSE(p.In([] { return Game::UI::LoadingCanvas::Instance()->IsShown(); }));
  EXPECT_FALSE(
      p.In([] { return Game::UI::PageManager::GetPage<Sources::Lobby::MatchmakingPage>("Matchmaking")->IsVisible(); }));
}

INSTANTIATE_TEST_SUITE_P(Matches, LevelBuildFailureTest,
                         ::testing::Values(Case{"Tutorial", true, 0, "Level1", 2},
                                           Case{"QuickMatch", false, 1, "Level2", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
