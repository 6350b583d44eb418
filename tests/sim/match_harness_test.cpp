/*
 * Runs whole simulated matches through sim::RunMatch and checks the resulting record, its
 * repeatability and the error of a match cut short. The tests share one content folder and one
 * backend, and each builds its own spec from a common plan.
 */
#include "sim/match_harness.h"

#include <gtest/gtest.h>

#include <string>

#include "sim_content.h"
#include "support/files.h"

namespace {

// Content and backend are made once for the suite, so later matches run on a backend that has
// already seen earlier ones.
class MatchHarness : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new testing_support::TempDir("orebound-sim-harness");
    WriteShortContent(dir->path() / "content");
    backend = new sim::SimBackend();
  }
  static void TearDownTestSuite() {
    delete backend;
    delete dir;
  }
  // A level 1 match with default network conditions; tests change single fields of the returned
  // copy.
  static sim::MatchSpec Plan(int players, uint64_t seed) {
    sim::MatchSpec plan;
    plan.contentDir = dir->path() / "content";
    plan.level = 1;
    plan.players = players;
    plan.seed = seed;
    return plan;
  }
  static testing_support::TempDir* dir;
  static sim::SimBackend* backend;
};
testing_support::TempDir* MatchHarness::dir = nullptr;
sim::SimBackend* MatchHarness::backend = nullptr;

TEST_F(MatchHarness, EachSeatCountFinishesWithARecordOfBothPlayers) {
  for (int players : {1, 2}) {
    SCOPED_TRACE("players " + std::to_string(players));
    const sim::MatchResult result = sim::RunMatch(Plan(players, 7), *backend);
    ASSERT_TRUE(result.ok) << result.error;
    const nlohmann::json& r = result.record;
    EXPECT_EQ(r.at("seats"), players);
    EXPECT_EQ(r.at("levelIndex"), 1);
    EXPECT_EQ(r.at("seed"), 7);
    EXPECT_EQ(r.at("level"), "Level1");
    EXPECT_TRUE(r.at("outcome") == "complete" || r.at("outcome") == "failed") << r.dump();
    EXPECT_GE(r.at("stones").get<int>(), 0);
    EXPECT_GT(r.at("durationSeconds").get<double>(), 0.0);
    // The record lists two players even with one seat, as a bot takes the other place: one seat
    // gives 1 bot, two seats give 0.
    ASSERT_EQ(r.at("players").size(), 2u) << r.dump();
    int bots = 0;
    for (const auto& p : r.at("players")) bots += p.at("bot").get<bool>() ? 1 : 0;
    EXPECT_EQ(bots, players == 1 ? 1 : 0) << r.dump();
    EXPECT_TRUE(r.at("monsters").contains("killed")) << r.dump();
  }
}

TEST_F(MatchHarness, TheSameSpecGivesTheSameRecord) {
  struct Case {
    const char* name;
    int level;
    net::NetConditions net;
  };
  // The second case adds delay, jitter and loss, so the network's random choices have to repeat as
  // well.
  const Case cases[] = {
      {"clean link", 1, {}},
      {"100 ms, jitter 10 ms, 5 % loss", 4, {.latencyMs = 100.0, .jitterMs = 10.0, .lossPct = 5.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::MatchSpec plan = Plan(2, 11);
    plan.level = c.level;
    plan.net = c.net;
    const sim::MatchResult first = sim::RunMatch(plan, *backend);
    // The same backend serves both runs, so nothing the first leaves there may show in the second
    // record.
    const sim::MatchResult second = sim::RunMatch(plan, *backend);
    ASSERT_TRUE(first.ok) << first.error;
    ASSERT_TRUE(second.ok) << second.error;
    // Comparing the dumped text shows both records in full when they differ.
    EXPECT_EQ(first.record.dump(), second.record.dump());
    EXPECT_EQ(first.gameSeconds, second.gameSeconds);
  }
}

TEST_F(MatchHarness, ATimeLimitShortOfTheEndFailsTheMatchWithAReason) {
  sim::MatchSpec plan = Plan(1, 3);
  // Too short for the match to end, so the run must report failure and say why instead of
  // returning a normal result.
  plan.timeLimitSeconds = 5.0;
  const sim::MatchResult result = sim::RunMatch(plan, *backend);
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error.find("game seconds"), std::string::npos) << result.error;
}

}  // namespace
