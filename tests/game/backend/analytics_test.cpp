/*
 * Sends the same four reports through the analytics sink of a test world and checks where they end
 * up. With the default sink they appear as info lines in the world's log; a sink given a path also
 * writes JSON, one object per line. The last test makes that path unusable and expects the log
 * output to carry on.
 */
#include "game/backend/analytics.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/test_world.h"

namespace {

using engine::LogLevel;

// Covers a missing level as well as a given one, since the two are written differently: null
// against "3" in the JSON.
void ReportOneOfEach(Analytics& a) {
  a.GameStarted(std::nullopt);
  a.GameFinished(true, 7, std::string("3"));
  a.DesignEvent("OpenLeaguePage");
  a.ErrorEvent(AnalyticsSeverity::Warning, "Could not fetch league");
}

TEST(Analytics, TheDefaultSinkWritesTheLog) {
  testing_support::TestWorld tw;
  ReportOneOfEach(Analytics::Of(tw.world()));
  for (const char* line :
       {"Analytics: game started, level none", "Analytics: game finished, completed true, score 7, level 3",
        "Analytics: design event OpenLeaguePage", "Analytics: error event warning: Could not fetch league"})
    EXPECT_TRUE(tw.log().Contains(LogLevel::Info, line)) << line;
  EXPECT_EQ(&Analytics::Current(), &Analytics::Of(tw.world()));
}

TEST(Analytics, AConfiguredFileGetsOneJsonObjectPerLine) {
  testing_support::TestWorld tw;
  testing_support::TempDir dir("analytics");
  // The test does not create "reports", so the sink has to make the missing directory.
  const auto file = dir.path() / "reports" / "analytics.jsonl";
  Analytics::Set(tw.world(), std::make_unique<LogAnalytics>(tw.world(), file));
  ReportOneOfEach(Analytics::Of(tw.world()));
  // The byte FF cannot occur in UTF-8. It must come out as the replacement character, bytes EF BF
  // BD, instead of breaking the JSON line.
  Analytics::Of(tw.world()).DesignEvent("bad \xFF text");

  // Read while the sink is still installed, so lines must reach the file without waiting for the
  // sink to be destroyed.
  std::istringstream in(testing_support::ReadFile(file));
  std::vector<nlohmann::json> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], nlohmann::json::parse(R"({"event":"GameStarted","level":null})"));
  EXPECT_EQ(lines[1], nlohmann::json::parse(R"({"event":"GameFinished","completed":true,"score":7,"level":"3"})"));
  EXPECT_EQ(lines[2], nlohmann::json::parse(R"({"event":"Design","name":"OpenLeaguePage"})"));
  EXPECT_EQ(lines[3],
            nlohmann::json::parse(R"({"event":"Error","severity":"warning","message":"Could not fetch league"})"));
  EXPECT_EQ(lines[4]["name"], "bad \xEF\xBF\xBD text");
}

TEST(Analytics, AnUnwritableFileIsReportedOnceAndTheLogGoesOn) {
  testing_support::TestWorld tw;
  testing_support::TempDir dir("analytics");
  // A regular file stands where the path needs a directory, so opening the output fails.
  testing_support::WriteFile(dir.path() / "file", "x");
  Analytics::Set(tw.world(), std::make_unique<LogAnalytics>(tw.world(), dir.path() / "file" / "analytics.jsonl"));
  ReportOneOfEach(Analytics::Of(tw.world()));
  size_t warnings = 0;
  // The comparison adds 1 for a warning and 0 otherwise. Four reports must give one warning in
  // total, not four.
  for (const auto& l : tw.log().Lines()) warnings += l.level == LogLevel::Warning;
  EXPECT_EQ(warnings, 1u);
  EXPECT_TRUE(tw.log().Contains(LogLevel::Info, "Analytics: design event OpenLeaguePage"));
}

}  // namespace
