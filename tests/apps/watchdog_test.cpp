// The watchdog: when a run is done, and when it has stopped making progress.

#include "apps/watchdog.h"

#include <gtest/gtest.h>

namespace {

using orebound_app::AppOptions;
using orebound_app::RunState;
using orebound_app::Watchdog;

TEST(Watchdog, EndsARunThatIsDoneOrStuck) {
  struct Case {
    const char* name;
    bool windowed;
    bool autopilot;
    RunState state;
    double gameNow;
    double realSeconds;
    int expected;  // -1: the run goes on
    const char* says;
  };
  RunState starting;
  RunState failedStart;
  failedStart.startError = "no account";
  RunState playing;
  playing.started = true;
  playing.inMatch = true;
  RunState done = playing;
  done.inMatch = false;
  done.matchesDone = 1;
  RunState failing = playing;
  failing.sessionFailures = 3;
  failing.lastFailure = "the session is full";
  const Case cases[] = {
      {"StartingInTime", false, true, starting, 0, 59, -1, ""},
      {"StartUpTooSlow", false, true, starting, 0, 61, 1, "start-up did not finish within 60 s"},
      // Someone at the window may take their time over the name entry.
      {"StartUpAtAWindow", true, false, starting, 0, 600, -1, ""},
      {"StartFailed", true, false, failedStart, 0, 1, 1, "start-up failed: no account"},
      {"Done", false, true, done, 50, 50, 0, "done: 1 match played"},
      {"SessionsKeepFailing", false, true, failing, 10, 10, 1, "session failure: the session is full"},
      {"MatchInTime", false, true, playing, 100, 100, -1, ""},
      {"MatchTooLong", false, true, playing, 131, 131, 1, "did not end within 130 s"},
      {"MatchTooLongWindowedAutopilot", true, true, playing, 131, 131, 1, "did not end within 130 s"},
      {"APersonPlaysAsLongAsTheyLike", true, false, playing, 1000, 1000, -1, ""},
  };
  for (const Case& c : cases) {
    AppOptions options;
    options.matches = 1;
    options.autopilot = c.autopilot;
    Watchdog watchdog(options, c.windowed);
    watchdog.MatchBegan(0.0);
    watchdog.PlayBegan(10.0, 0.0);  // no oxygen: 120 s of slack after play began
    const auto verdict = watchdog.Check(c.state, c.gameNow, c.realSeconds, "INGAME", "http://127.0.0.1:1");
    if (c.expected < 0) {
      EXPECT_FALSE(verdict) << c.name << ": " << verdict->message;
      continue;
    }
    ASSERT_TRUE(verdict) << c.name;
    EXPECT_EQ(verdict->status, c.expected) << c.name;
    EXPECT_EQ(verdict->failed, c.expected != 0) << c.name;
    EXPECT_NE(verdict->message.find(c.says), std::string::npos) << c.name << ": " << verdict->message;
  }
}

}  // namespace
