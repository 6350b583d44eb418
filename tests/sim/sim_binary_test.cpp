// The orebound-sim program as a user runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/sim_run.h"
#include "sim_content.h"
#include "support/child_process.h"
#include "support/files.h"

namespace {

using testing_support::ReadFile;
using testing_support::RunCommand;

// Runs the built program as a child process against one content folder shared by the suite. Logs
// and reports land in the same temporary folder, so tests use different names to keep them apart.
class SimBinary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new testing_support::TempDir("orebound-sim-binary");
    WriteShortContent(Content());
  }
  static void TearDownTestSuite() { delete dir; }
  static std::filesystem::path Content() { return dir->path() / "content"; }
  static std::string Path(const std::string& name) { return (dir->path() / name).string(); }
  // Runs the program with the short content; its output and errors land in `log`.
  static int Sim(std::vector<std::string> args, const std::string& log) {
    // Inserted at the front: the program has to come first, and the test's own options follow the
    // content folder.
    args.insert(args.begin(), {OREBOUND_SIM_BINARY, "--content", Content().string()});
    return RunCommand(args, Path(log));
  }
  static testing_support::TempDir* dir;
};
testing_support::TempDir* SimBinary::dir = nullptr;

TEST_F(SimBinary, TheReportIsTheSameWhateverTheNumberOfWorkers) {
  // Three matches on each of two levels make six, one line each in the report.
  const std::vector<std::string> run = {"--matches", "3", "--level", "1,2", "--seed", "42"};
  for (const char* jobs : {"1", "8"}) {
    // A copy, so the options of the first round do not carry over into the second.
    auto args = run;
    args.insert(args.end(), {"--jobs", jobs, "--report", Path(std::string("report-") + jobs + ".jsonl")});
    ASSERT_EQ(Sim(args, std::string("run-") + jobs + ".log"), 0) << ReadFile(Path(std::string("run-") + jobs + ".log"));
  }
  const std::string one = ReadFile(Path("report-1.jsonl"));
  EXPECT_EQ(std::count(one.begin(), one.end(), '\n'), 6);
  // The files must match byte for byte, so neither line order nor content may depend on which
  // worker finishes first.
  EXPECT_EQ(one, ReadFile(Path("report-8.jsonl")));
  const std::string summary = ReadFile(Path("run-8.log"));
  for (const char* level : {"Level1 (1)", "Level2 (2)"}) EXPECT_NE(summary.find(level), std::string::npos) << summary;
  EXPECT_NE(summary.find("game seconds per wall second"), std::string::npos) << summary;
}

TEST_F(SimBinary, MatchesThatDoNotFinishAreShownAndFailTheRun) {
  const std::string report = Path("short.jsonl");
  // The limit ends both matches early. The exit status is then 1, distinct from the 2 for bad
  // arguments, and each match still gets its report line.
  EXPECT_EQ(Sim({"--matches", "2", "--jobs", "2", "--time-limit", "1", "--report", report}, "short.log"), 1);
  const std::string out = ReadFile(Path("short.log"));
  EXPECT_NE(out.find("2 match(es) did not finish"), std::string::npos) << out;
  const std::string lines = ReadFile(report);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);
  EXPECT_NE(lines.find("\"error\""), std::string::npos) << lines;
}

TEST_F(SimBinary, BadArgumentsExitWithUsageAndAMessage) {
  // Includes values just outside a range, such as 257 jobs or 101 % loss, and lists with an empty
  // entry, such as "1,".
  const std::vector<std::vector<std::string>> cases = {
      {"--players", "3"},    {"--level", "5"},        {"--level", "1,,2"},  {"--level", "1,"},
      {"--level", "x"},      {"--jobs", "0"},         {"--jobs", "257"},    {"--matches", "0"},
      {"--net-loss", "101"}, {"--net-latency", "-1"}, {"--no-such-option"}, {"--seed", "ten"},
  };
  for (const auto& args : cases) {
    // The unknown option stands alone, so the second word is read only if there is one.
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    EXPECT_EQ(Sim(args, "bad.log"), 2);
    EXPECT_FALSE(ReadFile(Path("bad.log")).empty());
  }
}

TEST(SimRunFigures, MedianAndNinetiethPercentile) {
  struct Case {
    std::vector<double> values;
    double median, p90;
  };
  // No values give 0. An even count takes the mean of the middle two, so 4 and 1 give 2.5. The
  // 90th percentile is an actual value, at rank 0.9 n rounded up: rank 9 of 10, and rank 10 of 11
  // (from 9.9).
  const std::vector<Case> cases = {
      {{}, 0.0, 0.0},
      {{5.0}, 5.0, 5.0},
      {{4.0, 1.0}, 2.5, 4.0},
      {{3.0, 1.0, 2.0}, 2.0, 3.0},
      {{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 5.5, 9.0},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 6.0, 10.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(sim::Median(c.values), c.median);
    EXPECT_DOUBLE_EQ(sim::Percentile90(c.values), c.p90);
  }
}

TEST(SimRunPlan, SeedsFollowTheMatchIndexOverLevelsThenMatches) {
  sim::RunOptions options;
  options.matches = 2;
  options.levels = {3, 1};
  options.seed = 9;
  const auto plans = sim::PlanRun(options);
  ASSERT_EQ(plans.size(), 4u);
  // Levels keep the order given, not sorted, with all matches of one before the next.
  const int levels[] = {3, 3, 1, 1};
  for (size_t i = 0; i < plans.size(); ++i) {
    EXPECT_EQ(plans[i].level, levels[i]);
    // The index runs on across levels: the first match on level 1 uses index 2, not 0 again, so
    // levels do not share seeds by position.
    EXPECT_EQ(plans[i].seed, sim::MixSeed(9, i));
  }
  // The loop alone would also pass if MixSeed ignored its index.
  EXPECT_NE(plans[0].seed, plans[1].seed);
}

}  // namespace
