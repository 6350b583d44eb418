#include "game/utility/timers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/test_world.h"

namespace {

// One line of an alarm script: step the clock by `dt` (when positive), then act.
enum class Act { Start, Stop, Pause, Resume, Check };
struct Op {
  double dt;
  Act act;
  float arg = 0.0f;
  bool expect = false;  // for Check
};

void RunScript(testing_support::TestWorld& tw, Alarm& alarm, const std::vector<Op>& script) {
  for (size_t i = 0; i < script.size(); ++i) {
    const Op& op = script[i];
    if (op.dt > 0) tw.Step(op.dt);
    switch (op.act) {
      case Act::Start: alarm.Start(op.arg); break;
      case Act::Stop: alarm.Stop(); break;
      case Act::Pause: alarm.Pause(); break;
      case Act::Resume: alarm.Resume(); break;
      case Act::Check: EXPECT_EQ(alarm.Check(), op.expect) << "op " << i << " at " << tw->Time().GameTime(); break;
    }
  }
}

// Scripts start half a second in, so a target computed without "now" shows. Frames may be longer
// than the engine's usual cap here; only game time matters.
void Begin(testing_support::TestWorld& tw) {
  tw->Time().SetMaximumDeltaTime(1.0);
  tw.Step(0.5);
}

TEST(Alarm, ChecksFollowTheStates) {
  struct Case {
    std::string name;
    std::vector<Op> script;
  };
  const std::vector<Case> cases = {
      {"fires exactly at the target",
       {{0, Act::Start, 0.5f}, {0.25, Act::Check, 0, false}, {0.25, Act::Check, 0, true}}},
      {"fires once until started again",
       {{0, Act::Start, 0.25f},
        {0.25, Act::Check, 0, true},
        {0, Act::Check, 0, false},
        {0.5, Act::Check, 0, false},
        {0, Act::Start, 0.25f},
        {0.125, Act::Check, 0, false},
        {0.125, Act::Check, 0, true}}},
      {"stop silences it past the target",
       {{0, Act::Start, 0.25f}, {0.125, Act::Stop}, {0.25, Act::Check, 0, false}, {0.5, Act::Check, 0, false}}},
      {"restart while running takes the new duration",
       {{0, Act::Start, 1.0f}, {0.25, Act::Start, 0.25f}, {0.125, Act::Check, 0, false}, {0.125, Act::Check, 0, true}}},
      {"paused stays silent past the target, then runs the remainder",
       {{0, Act::Start, 0.5f},
        {0.25, Act::Pause},
        {0.5, Act::Check, 0, false},
        {0, Act::Resume},
        {0.125, Act::Check, 0, false},
        {0.125, Act::Check, 0, true}}},
      {"second pause keeps the first remainder",
       {{0, Act::Start, 1.0f},
        {0.25, Act::Pause},  // 0.75 left
        {0.25, Act::Pause},
        {0.25, Act::Resume},
        {0.5, Act::Check, 0, false},
        {0.25, Act::Check, 0, true}}},
      {"resume without pause changes nothing",
       {{0, Act::Start, 0.5f}, {0.25, Act::Resume}, {0, Act::Check, 0, false}, {0.25, Act::Check, 0, true}}},
      {"start while paused stays paused and resumes the saved remainder",
       {{0, Act::Start, 1.0f},
        {0.25, Act::Pause},  // 0.75 left
        {0, Act::Start, 0.25f},
        {0.5, Act::Check, 0, false},
        {0, Act::Resume},
        {0.5, Act::Check, 0, false},
        {0.25, Act::Check, 0, true}}},
      {"zero duration fires on the next check", {{0, Act::Start, 0.0f}, {0, Act::Check, 0, true}}},
      {"stopped while paused stays silent after resume",
       {{0, Act::Start, 0.25f},
        {0, Act::Pause},
        {0, Act::Stop},
        {0.125, Act::Resume},
        {0.5, Act::Check, 0, false},
        {0, Act::Start, 0.125f},
        {0.125, Act::Check, 0, true}}},
      {"never started never fires",
       {{0.5, Act::Check, 0, false}, {0, Act::Pause}, {0, Act::Resume}, {1, Act::Check, 0, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TestWorld tw;
    Begin(tw);
    Alarm alarm;
    RunScript(tw, alarm, c.script);
  }
}

TEST(Alarm, StopKeepsTheOldTarget) {
  testing_support::TestWorld tw;
  Begin(tw);
  Alarm alarm;
  alarm.Start(0.5f);
  tw.Step(0.125);
  alarm.Stop();
  EXPECT_FALSE(alarm.IsStart);
  EXPECT_FLOAT_EQ(alarm.RemainingTime(), 0.375f);
  tw.Step(0.25);
  EXPECT_FLOAT_EQ(alarm.RemainingTime(), 0.125f);
  // Setting the flag by hand shows the target was never cleared.
  alarm.IsStart = true;
  EXPECT_FALSE(alarm.Check());
  tw.Step(0.125);
  EXPECT_TRUE(alarm.Check());
}

TEST(Alarm, RemainingTimeAndPercent) {
  struct Case {
    std::string name;
    std::vector<Op> script;
    float remaining;
    float percent;
  };
  const std::vector<Case> cases = {
      {"at start", {{0, Act::Start, 1.0f}}, 1.0f, 0.0f},
      {"a quarter in", {{0, Act::Start, 1.0f}, {0.25, Act::Check, 0, false}}, 0.75f, 0.25f},
      {"at the target", {{0, Act::Start, 0.5f}, {0.5, Act::Check, 0, true}}, 0.0f, 1.0f},
      {"past the target, not clamped", {{0, Act::Start, 0.5f}, {0.5, Act::Stop}, {0.5, Act::Stop}}, -0.5f, 2.0f},
      {"paused: remaining runs on, percent frozen",
       {{0, Act::Start, 1.0f}, {0.25, Act::Pause}, {0.5, Act::Check, 0, false}},
       0.25f,
       0.25f},
      {"resumed: counts the saved remainder",
       {{0, Act::Start, 1.0f}, {0.25, Act::Pause}, {0.5, Act::Resume}, {0.25, Act::Check, 0, false}},
       0.5f,
       0.5f},
      // A zero duration would divide by zero; it reads as complete instead.
      {"zero duration", {{0, Act::Start, 0.0f}, {0.25, Act::Check, 0, true}}, -0.25f, 1.0f},
      {"never started", {{0.25, Act::Check, 0, false}}, -0.75f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TestWorld tw;
    Begin(tw);
    Alarm alarm;
    RunScript(tw, alarm, c.script);
    EXPECT_FLOAT_EQ(alarm.RemainingTime(), c.remaining);
    EXPECT_FLOAT_EQ(alarm.Percent(), c.percent);
    EXPECT_TRUE(std::isfinite(alarm.Percent()));
  }
}

TEST(Alarm, FollowsScaledGameTime) {
  testing_support::TestWorld tw;
  Begin(tw);
  tw->Time().SetTimeScale(0.5f);
  Alarm alarm;
  alarm.Start(0.25f);
  tw.Step(0.25);  // 0.125 of game time
  EXPECT_FALSE(alarm.Check());
  tw.Step(0.25);
  EXPECT_TRUE(alarm.Check());
}

// Decimal frame times: the target and the frame's time must round to the same float when the frame
// lands exactly on the target (rounding "now" to float before adding the duration makes the target
// one step larger than the frame's time at 0.2 + 0.15).
TEST(Alarm, FiresOnTheFrameThatReachesTheTargetWithDecimalTimes) {
  testing_support::TestWorld tw;
  tw.Step(0.2);
  Alarm alarm;
  alarm.Start(0.15f);
  tw.Step(static_cast<double>(0.15f));
  EXPECT_TRUE(alarm.Check());
}

TEST(Repeater, AnswersTrueAtMostOncePerRate) {
  struct Case {
    std::string name;
    std::vector<double> dts;    // one frame each; Set is polled after each step
    std::vector<float> rates;   // one per frame, or a single rate for all
    std::vector<bool> answers;  // expected answer per frame
  };
  const std::vector<Case> cases = {
      {"every frame at 0.5 s, frames of 0.25 s",
       {0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25},
       {0.5f},
       {true, false, true, false, true, false, true, false}},
      {"every frame at 0.5 s, frames of 0.125 s",
       {0.125, 0.125, 0.125, 0.125, 0.125, 0.125},
       {0.5f},
       {true, false, false, false, true, false}},
      // The interval is measured from the true answer at 0.75, not from the missed mark at 0.625.
      {"no catching up after a long frame",
       {0.125, 0.3125, 0.3125, 0.25, 0.125, 0.125},
       {0.5f},
       {true, false, true, false, false, true}},
      {"a new rate applies from the next true answer",
       {0.25, 0.25, 0.25, 0.25, 0.25, 0.25},
       {1.0f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f},
       {true, false, false, false, true, true}},
      {"zero rate answers every call", {0.25, 0.25, 0.25}, {0.0f}, {true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TestWorld tw;
    Begin(tw);
    Repeater repeater;
    for (size_t i = 0; i < c.dts.size(); ++i) {
      tw.Step(c.dts[i]);
      const float rate = c.rates.size() == 1 ? c.rates[0] : c.rates[i];
      EXPECT_EQ(repeater.Set(rate), c.answers[i]) << "frame " << i << " at " << tw->Time().GameTime();
    }
  }
}

TEST(Repeater, FirstSetIsTrueAndAFalseAnswerChangesNothing) {
  testing_support::TestWorld tw;
  Repeater repeater;
  IRepeater& limiter = repeater;
  EXPECT_TRUE(limiter.Set(1.0f));  // at game time 0
  EXPECT_FALSE(limiter.Set(0.0f));
  tw.Step(0.25);
  EXPECT_FALSE(limiter.Set(0.0f));  // still waiting for 1.0
  tw->StepFor(0.75, 0.25);
  EXPECT_TRUE(limiter.Set(1.0f));
}

TEST(Repeater, AnswersOnTheFrameThatReachesTheMarkWithDecimalTimes) {
  testing_support::TestWorld tw;
  tw.Step(0.2);
  Repeater repeater;
  EXPECT_TRUE(repeater.Set(0.15f));
  tw.Step(static_cast<double>(0.15f));
  EXPECT_TRUE(repeater.Set(0.15f));
}

// A deadline a whole number of frames ahead is reached on that frame, and passed on the next,
// wherever the frames lie on the clock: a match that starts at another time plays the same.
TEST(GameTimeAfter, ADeadlineOnAFrameIsReachedThereWhateverTheStart) {
  constexpr double kFrame = 1.0 / 60.0;
  for (const int frames : {30, 60, 120, 600}) {
    for (int start = 0; start < 100; ++start) {
      SCOPED_TRACE("deadline " + std::to_string(frames) + " frames, start " + std::to_string(start));
      testing_support::TestWorld tw;
      tw->Time().SetMaximumDeltaTime(10.0);
      tw.Step(0.5 + start * 0.0731);  // a set-up of some length
      const float deadline = GameTimeAfter(tw.world(), frames * kFrame);
      tw.StepFrames(frames);
      const auto now = [&] { return static_cast<float>(tw->Time().GameTime()); };
      ASSERT_FALSE(now() > deadline) << tw->Time().GameTime();
      ASSERT_TRUE(now() >= deadline) << tw->Time().GameTime();
      tw.Step(kFrame);
      ASSERT_TRUE(now() > deadline) << tw->Time().GameTime();
    }
  }
}

}  // namespace
