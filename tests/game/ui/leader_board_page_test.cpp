// The leaderboard page on the real league service: the top chart and the player's league board,
// the player's own row built from the self-rank row, and lists rebuilt rather than added to.
#include "game/ui/leaderboard/leader_board_page.h"

#include <gtest/gtest.h>

#include "game/backend/account_manager.h"
#include "game/flow/flow_game.h"
#include "server/store.h"
#include "start_up_support.h"

namespace {

using Game::UI::LeaderBoard::LeaderBoardItem;
using Game::UI::LeaderBoard::LeaderBoardPage;
using ui_testing::StartUp;

// Runs the leaderboard page against an in-process league backend. The fixture starts the game as
// "Myself", waits until the store holds a standing for that device, then adds four more players
// and finishes matches to score all five. Each test opens a list or fills one directly, steps the
// world where an answer has to arrive, and checks the rows. Expected rows come from the same store
// the page is served from, so order, rank and name are compared with the server's own result.
constexpr const char* kNow = "2026-01-01T00:00:00Z";

class LeaderBoardPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run = std::make_unique<StartUp>(backend.BaseURL(), content.path(), dir.path() / "me",
                                    Game::UI::AccountAutopilot{"Myself", true});
    ASSERT_TRUE(run->Finished());
    ASSERT_TRUE(run->ok) << run->message;
    me = run->DeviceID();
    // The standing appears only while frames are being stepped, so scoring has to wait for it.
    ASSERT_TRUE(run->StepUntil([&] { return store().GetStanding(me).has_value(); }));
    Score(me, 25);
    // With the player's 25 the scores sort to 40, 30, 25, 20, 10, which puts the player third, at
    // index 2 of the chart.
    for (const auto& [id, score] :
         std::vector<std::pair<std::string, int>>{{"p1", 40}, {"p2", 30}, {"p3", 20}, {"p4", 10}}) {
      ASSERT_TRUE(store().CreateAccount(id, "Name-" + id, kNow, "").ok());
      ASSERT_TRUE(store().JoinLeague(id, kNow).ok());
      Score(id, score);
    }
    page = run->world->FindFirst<LeaderBoardPage>(true);
    ASSERT_NE(page, nullptr);
  }
  // Gives a player points through a one-player match: the id returned by CreateMatch is what
  // FinishMatch needs. A failed ASSERT here leaves only this helper, and the calling test carries
  // on.
  void Score(const std::string& id, int score) {
    const auto match = store().CreateMatch(id, {id}, kNow);
    ASSERT_TRUE(match.ok()) << match.detail;
    ASSERT_TRUE(store().FinishMatch(match.value->id, {{id, score}}, kNow).ok());
  }
  server::Store& store() { return backend.store(); }

  // The rows under `container` that are not on their way out.
  static std::vector<LeaderBoardItem*> Rows(engine::SceneObject& container) {
    std::vector<LeaderBoardItem*> rows;
    // A row that is being destroyed can still be a child for a while, so a rebuilt list may hold
    // old and new rows together. A child without a LeaderBoardItem comes back as null, which
    // ExpectRows checks for.
    for (engine::Transform* child : container.transform.Children())
      if (!child->Owner().IsDestroying()) rows.push_back(child->Owner().Get<LeaderBoardItem>());
    return rows;
  }
  // The rows show `expected` in order; the player's own row, and only it, has the self row's look.
  void ExpectRows(engine::SceneObject& container, const std::vector<server::Standing>& expected) {
    const std::vector<LeaderBoardItem*> rows = Rows(container);
    // This must be fatal, because the loop below uses the row index to read `expected`.
    ASSERT_EQ(rows.size(), expected.size());
    const engine::Color selfLook = page->selfRankItem->Get<engine::Image>()->color;
    for (size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(expected[i].userID);
      ASSERT_NE(rows[i], nullptr);
      EXPECT_EQ(rows[i]->rankText->text, std::to_string(expected[i].rank));
      EXPECT_EQ(rows[i]->nameText->text, expected[i].name);
      EXPECT_EQ(rows[i]->cupText->text, std::to_string(expected[i].score));
      // Comparing the two booleans checks both directions: another player's row with the self
      // colour fails just as the player's own row without it does.
      EXPECT_EQ(rows[i]->Get<engine::Image>()->color == selfLook, expected[i].userID == me);
    }
  }
  // Only the rank is taken from `mine`; the name and the 25 repeat what SetUp passes in and must
  // change together with it.
  void ExpectSelfRow(const server::Standing& mine) {
    EXPECT_EQ(page->selfRankItem->rankText->text, std::to_string(mine.rank));
    EXPECT_EQ(page->selfRankItem->nameText->text, "Myself");
    EXPECT_EQ(page->selfRankItem->cupText->text, "25");
  }
  size_t Count(const std::string& event) const { return run->analytics->Count(event); }

  flow_testing::InProcessBackend backend;
  flow_testing::ContentCopy content;
  testing_support::TempDir dir{"orebound-leaderboard"};
  // Declared after the backend, the content and the directory, so it is destroyed before the
  // things it was built from.
  std::unique_ptr<StartUp> run;
  std::string me;
  LeaderBoardPage* page = nullptr;
};

TEST_F(LeaderBoardPageTest, TheLobbyButtonShowsTheTopChartWithThePlayersOwnRow) {
  EXPECT_FALSE(page->IsShown());
  ASSERT_TRUE(run->Press("Lobby/LeaderboardButton"));
  EXPECT_TRUE(page->IsShown());
  // The chart is filled after a server answer, so the test steps until the event is counted. The
  // second opening waits for a count of 2, which the first opening's event cannot satisfy.
  ASSERT_TRUE(run->StepUntil([&] { return Count("design:ListTopChart") == 1; }));
  const std::vector<server::Standing> top = store().TopChart(server::kTopChartSize);
  ASSERT_EQ(top.size(), 5u);
  EXPECT_EQ(top[2].userID, me);
  ExpectRows(*page->topchartContainer, top);
  ExpectSelfRow(top[2]);

  // Opened again: the list is rebuilt, not doubled.
  page->OpenTopChart();
  ASSERT_TRUE(run->StepUntil([&] { return Count("design:ListTopChart") == 2; }));
  // ChildCount, unlike Rows, also counts children on their way out. This extra frame lets the old
  // rows leave before the total is compared.
  run->world->Step(1.0 / 60.0);
  EXPECT_EQ(page->topchartContainer->transform.ChildCount(), top.size());
  ExpectRows(*page->topchartContainer, top);

  page->Hide();
  EXPECT_FALSE(page->IsShown());
  EXPECT_FALSE(page->canvasGroup->blocksRaycasts);
}

TEST_F(LeaderBoardPageTest, TheLeagueBoardListsThePlayersLeagueAndLeavesTheTopChart) {
  page->OpenLeague();
  // The wait is on the rows themselves: the player and p1 to p4 make five.
  ASSERT_TRUE(run->StepUntil([&] { return Rows(*page->leagueContainer).size() == 5; }));
  const auto mine = store().GetStanding(me);
  ASSERT_TRUE(mine);
  const auto board = store().LeagueBoard(mine->league.id);
  ASSERT_TRUE(board);
  ExpectRows(*page->leagueContainer, *board);
  ExpectSelfRow(*mine);
  // Opening the league must leave the other list empty and send no top chart event.
  EXPECT_TRUE(Rows(*page->topchartContainer).empty());
  EXPECT_EQ(Count("design:ListTopChart"), 0u);
}

TEST_F(LeaderBoardPageTest, APlayerWithoutALeagueSeesNothingAndNoWarning) {
  ASSERT_TRUE(store().CreateAccount("loner", "Loner", kNow, "").ok());
  // The account exists but never joined a league, so asking for its standing is answered with 404.
  run->world->FindFirst<AccountManager>()->model.data->UserID = "loner";
  // Cleared so that a line logged during start-up cannot end the wait below.
  run->world->Log().ClearLines();
  page->OpenLeague();
  ASSERT_TRUE(run->StepUntil([&] { return run->world->Log().Contains(": HTTP Error: HTTP/1.1 404 Not Found"); }));
  // The 404 is an ordinary answer for such a player and must not be reported as a warning event.
  EXPECT_EQ(Count("error:warning:Could not fetch league"), 0u);
  EXPECT_TRUE(Rows(*page->leagueContainer).empty());
}

// A standing without its league fills the self row and asks for no board.
TEST_F(LeaderBoardPageTest, AStandingWithoutALeagueIsNotShownAsABoard) {
  // Only the player's own fields are set; whatever describes the league keeps its default.
  PlayerRank standing;
  standing.UserID = me;
  standing.Name = "Myself";
  standing.Score = 25;
  standing.Rank = 3;
  run->world->Log().ClearLines();
  // Called directly, so no server answer is involved and the results can be checked without
  // stepping.
  page->FillLeagueBoard(standing);
  EXPECT_EQ(page->selfRankItem->cupText->text, "25");
  EXPECT_TRUE(run->world->Log().Contains(
      engine::LogLevel::Error, "LeaderBoardPage: the league standing names no league; its board cannot be shown"));
  EXPECT_TRUE(Rows(*page->leagueContainer).empty());
}

}  // namespace
