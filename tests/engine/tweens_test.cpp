/*
 * Drives easing curves and tweens with a hand-stepped clock and compares values, callback counts
 * and active counts after each step. A tween is made by the world's tween manager, configured
 * through a chained handle, advanced by Step, and ends by finishing, by a kill or by the
 * destruction of its target. Handles may outlive their tweens, and callbacks may create or kill
 * tweens while an update is running. Steps of 0.25 s are used widely because that number is exact
 * in binary, which keeps the expected values simple.
 */
#include "engine/tweens.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/easing.h"
#include "engine/random.h"
#include "support/test_world.h"

using engine::Color;
using engine::Ease;
using engine::LoopType;
using engine::Quaternion;
using engine::Tween;
using engine::Vector3;

namespace {

// ---------------------------------------------------------------------------------------------
// Easing

struct EaseCase {
  Ease ease;
  // Expected curve value at t = 0.5.
  float half;
};

TEST(EasingTest, EndpointsAndMidpoints) {
  // Midpoints from the closed forms: sin/cos of pi/4, and for the back curves s = 1.70158.
  const EaseCase cases[] = {
      {Ease::Linear, 0.5f},         {Ease::InQuad, 0.25f},    {Ease::OutQuad, 0.75f},      {Ease::InOutQuad, 0.5f},
      {Ease::InCubic, 0.125f},      {Ease::OutCubic, 0.875f}, {Ease::InOutCubic, 0.5f},    {Ease::InSine, 0.29289322f},
      {Ease::OutSine, 0.70710678f}, {Ease::InOutSine, 0.5f},  {Ease::InBack, -0.0876975f}, {Ease::OutBack, 1.0876975f},
      {Ease::InOutBack, 0.5f},
  };
  // The ends are compared exactly, since tweens rely on them to land on their end value; midpoints
  // get a tolerance. For InBack the midpoint is 0.5^2 * ((s + 1) * 0.5 - s) = 0.25 * -0.35079 =
  // -0.0876975, and OutBack mirrors it as 1 - (-0.0876975).
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.ease));
    EXPECT_EQ(engine::Evaluate(c.ease, 0.0f), 0.0f);
    EXPECT_EQ(engine::Evaluate(c.ease, 1.0f), 1.0f);
    EXPECT_NEAR(engine::Evaluate(c.ease, 0.5f), c.half, 1e-5f);
    // Outside [0, 1] the input is clamped.
    EXPECT_EQ(engine::Evaluate(c.ease, -0.5f), 0.0f);
    EXPECT_EQ(engine::Evaluate(c.ease, 2.0f), 1.0f);
  }
}

TEST(EasingTest, BackCurvesOvershootOnTheirSide) {
  // In-out back uses s * 1.525: at t = 0.25, (0.5^2 * ((s2 + 1) * 0.5 - s2)) / 2 with s2 = 2.5949095.
  EXPECT_NEAR(engine::Evaluate(Ease::InOutBack, 0.25f), -0.0996818f, 1e-5f);
  // The second half mirrors the first about (0.5, 0.5), so this is 1 - (-0.0996818).
  EXPECT_NEAR(engine::Evaluate(Ease::InOutBack, 0.75f), 1.0996818f, 1e-5f);
  // Each minimum starts at the top and each maximum at the bottom, so the samples decide the
  // result.
  float inMin = 1, outMax = 0, inOutMin = 1, inOutMax = 0;
  for (int i = 1; i < 100; ++i) {
    const float t = static_cast<float>(i) / 100.0f;
    inMin = std::min(inMin, engine::Evaluate(Ease::InBack, t));
    outMax = std::max(outMax, engine::Evaluate(Ease::OutBack, t));
    inOutMin = std::min(inOutMin, engine::Evaluate(Ease::InOutBack, t));
    inOutMax = std::max(inOutMax, engine::Evaluate(Ease::InOutBack, t));
    // Curves without a back part must stay inside [0, 1] all the way, not just at the ends.
    for (Ease e : {Ease::InQuad, Ease::OutQuad, Ease::InOutCubic, Ease::InSine, Ease::InOutSine}) {
      EXPECT_GE(engine::Evaluate(e, t), 0.0f);
      EXPECT_LE(engine::Evaluate(e, t), 1.0f);
    }
  }
  // The published curves dip about 10% below 0 / above 1.
  EXPECT_NEAR(inMin, -0.1f, 0.005f);
  EXPECT_NEAR(outMax, 1.1f, 0.005f);
  EXPECT_LT(inOutMin, -0.09f);
  EXPECT_GT(inOutMax, 1.09f);
}

// ---------------------------------------------------------------------------------------------
// Tweens

class TweensTest : public ::testing::Test {
 protected:
  engine::Tweens& tweens() { return tw->Tweens(); }
  engine::SceneObject& Object(const char* name = "thing") { return tw->CreateObject(name); }

  testing_support::TestWorld tw;
};

TEST_F(TweensTest, LinearValueFollowsTheManualClockAndEndsExactlyAtTheDuration) {
  float value = -1.0f;
  int completed = 0;
  Tween t = tweens().Value(0.0f, 10.0f, 1.0f, [&](float v) { value = v; }).SetEase(Ease::Linear).OnComplete([&] {
    EXPECT_EQ(value, 10.0f);  // the end value is set before the callback
    ++completed;
  });
  EXPECT_EQ(tweens().ActiveCount(), 1u);
  // A linear run from 0 to 10 over 1 s moves 2.5 per step of 0.25 s.
  const float expected[] = {2.5f, 5.0f, 7.5f};
  for (float e : expected) {
    tw.Step(0.25);
    EXPECT_FLOAT_EQ(value, e);
    EXPECT_TRUE(t.IsActive());
  }
  tw.Step(0.25);
  EXPECT_EQ(value, 10.0f);
  EXPECT_EQ(completed, 1);
  EXPECT_FALSE(t.IsActive());
  EXPECT_EQ(tweens().ActiveCount(), 0u);
  // Further frames must not repeat the completion callback.
  tw.StepFrames(5);
  EXPECT_EQ(completed, 1);
}

// A sixtieth of a second has no exact binary form, so sixty of them may add up to slightly less
// than 1. The tween must still finish on frame 60, not on frame 61, and not early on frame 59.
TEST_F(TweensTest, SixtyFramesOfASixtiethCompleteASecondLongTweenOnTheSixtiethFrame) {
  int completed = 0;
  float value = 0.0f;
  tweens().Value(0.0f, 1.0f, 1.0f, [&](float v) { value = v; }).OnComplete([&] { ++completed; });
  tw.StepFrames(59);
  EXPECT_EQ(completed, 0);
  EXPECT_LT(value, 1.0f);
  tw.Step();
  EXPECT_EQ(completed, 1);
  EXPECT_EQ(value, 1.0f);
}

TEST_F(TweensTest, EaseIsAppliedToProgress) {
  for (Ease ease : {Ease::InQuad, Ease::OutBack, Ease::InOutSine}) {
    float value = 0.0f;
    Tween t = tweens().Value(0.0f, 10.0f, 1.0f, [&](float v) { value = v; }).SetEase(ease);
    tw.Step(0.25);
    tw.Step(0.25);
    EXPECT_NEAR(value, 10.0f * engine::Evaluate(ease, 0.5f), 1e-4f);
    // The setter writes to this iteration's value. Killing the tween here keeps the next
    // iteration's steps from writing through a dead reference.
    t.Kill();
  }
}

TEST_F(TweensTest, DelayIsWaitedOutBeforeTheFirstValue) {
  std::vector<float> values;
  tweens().Value(0.0f, 10.0f, 1.0f, [&](float v) { values.push_back(v); }).SetEase(Ease::Linear).SetDelay(0.5f);
  tw.Step(0.25);
  EXPECT_TRUE(values.empty());
  tw.Step(0.25);  // the delay ends here: the start value is set
  tw.Step(0.25);
  tw.Step(0.3);  // time left over past the delay is not lost
  EXPECT_EQ(values.size(), 3u);
  // The four steps add up to 1.05 s. Less the 0.5 s delay, that leaves 0.55 s of a 1 s tween,
  // hence 5.5 as the last value. The first step fell wholly inside the delay and set nothing.
  EXPECT_FLOAT_EQ(values[0], 0.0f);
  EXPECT_FLOAT_EQ(values[1], 2.5f);
  EXPECT_FLOAT_EQ(values[2], 5.5f);
}

TEST_F(TweensTest, FromCurrentFormsReadTheStartWhenTheDelayIsOver) {
  auto& o = Object();
  o.transform.SetPosition({1, 0, 0});
  // Only the end is given, so the start is read from the transform, and it is read when the delay
  // runs out rather than here.
  tweens().Move(o.transform, Vector3(1, 0, 10), 1.0f).SetEase(Ease::Linear).SetDelay(0.25f);
  tweens().Scale(o.transform, 3.0f, 1.0f).SetEase(Ease::Linear).SetDelay(0.25f);
  tw.Step(0.125);
  o.transform.SetPosition({5, 0, 0});  // moved during the delay
  o.transform.SetLocalScale(Vector3(2.0f));
  tw.Step(0.125);
  tw.Step(0.25);
  const Vector3 p = o.transform.Position();
  // The start was read as x = 5, and a quarter of the way to 1 is 5 - 4 * 0.25 = 4. A start read
  // at creation would have left x at 1. The scale likewise goes from 2 towards 3 and reaches 2.25.
  EXPECT_FLOAT_EQ(p.x, 4.0f);
  EXPECT_FLOAT_EQ(p.z, 2.5f);
  EXPECT_FLOAT_EQ(o.transform.LocalScale().x, 2.25f);
}

struct ClockCase {
  bool unscaled;
  float timeScale;
  float expected;  // after 0.5 s of real time
};

TEST_F(TweensTest, GameTimeFollowsTheTimeScaleAndUnscaledIgnoresIt) {
  const ClockCase cases[] = {
      {false, 1.0f, 5.0f}, {false, 0.5f, 2.5f}, {false, 0.0f, 0.0f}, {true, 0.0f, 5.0f}, {true, 2.0f, 5.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "unscaled " << c.unscaled << " scale " << c.timeScale);
    // The scale stays set on the shared world, so each case sets its own before making its tween.
    tw->Time().SetTimeScale(c.timeScale);
    float value = 0.0f;
    Tween t =
        tweens().Value(0.0f, 10.0f, 1.0f, [&](float v) { value = v; }).SetEase(Ease::Linear).SetUnscaled(c.unscaled);
    tw.Step(0.25);
    tw.Step(0.25);
    // At scale 0.5, half a second of real time is 0.25 s of game time, giving 2.5. At scale 0 a
    // game-time tween stands still, while an unscaled one still reaches 5.
    EXPECT_FLOAT_EQ(value, c.expected);
    t.Kill();
  }
}

struct LoopCase {
  // -1 repeats without end.
  int loops;
  LoopType type;
  std::vector<float> values;  // after each step of 0.25 s on a 0.5 s tween from 0 to 10
  int completions;
};

// A pass boundary belongs to the next pass. At 0.5 s a Restart tween therefore already shows 0,
// while a Yoyo tween shows 10, where its way back begins. Only the final boundary shows the end of
// its own pass: 10 for Restart, 0 for two Yoyo passes, 10 for three.
TEST_F(TweensTest, LoopsRestartOrYoyoForTheirCount) {
  const LoopCase cases[] = {
      {2, LoopType::Restart, {5, 0, 5, 10, 10}, 1},
      {2, LoopType::Yoyo, {5, 10, 5, 0, 0}, 1},
      {3, LoopType::Yoyo, {5, 10, 5, 0, 5, 10, 10}, 1},
      {-1, LoopType::Yoyo, {5, 10, 5, 0, 5, 10, 5, 0, 5}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.loops << (c.type == LoopType::Yoyo ? " yoyo" : " restart"));
    float value = -1.0f;
    int completions = 0;
    Tween t = tweens()
                  .Value(0.0f, 10.0f, 0.5f, [&](float v) { value = v; })
                  .SetEase(Ease::Linear)
                  .SetLoops(c.loops, c.type)
                  .OnComplete([&] { ++completions; });
    // The whole track is collected before comparing, so a mismatch prints the full sequence.
    std::vector<float> got;
    for (size_t i = 0; i < c.values.size(); ++i) {
      tw.Step(0.25);
      got.push_back(value);
    }
    EXPECT_EQ(got, c.values);
    EXPECT_EQ(completions, c.completions);
    // Each finite case steps once past its end, so only the endless one is still running here.
    EXPECT_EQ(t.IsActive(), c.loops < 0);
    t.Kill();
  }
}

struct KillCase {
  // Passed to Kill: true jumps to the end and runs OnComplete, false leaves the value where it is.
  bool complete;
  int loops;
  LoopType type;
  float value;  // after the kill
  int completions;
};

// Completing lands where the last pass would have ended, which for two Yoyo passes is the start
// value 0. An endless tween has no last pass, so the Restart case takes the end of a single pass,
// 10.
TEST_F(TweensTest, KillStopsWhereItIsOrCompletesToTheLastPassEnd) {
  const KillCase cases[] = {
      {false, 1, LoopType::Restart, 2.5f, 0},
      {true, 1, LoopType::Restart, 10.0f, 1},
      {true, 2, LoopType::Yoyo, 0.0f, 1},
      {true, -1, LoopType::Restart, 10.0f, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "complete " << c.complete << " loops " << c.loops);
    float value = -1.0f;
    int completions = 0;
    Tween t = tweens()
                  .Value(0.0f, 10.0f, 1.0f, [&](float v) { value = v; })
                  .SetEase(Ease::Linear)
                  .SetLoops(c.loops, c.type)
                  .OnComplete([&] { ++completions; });
    tw.Step(0.25);
    t.Kill(c.complete);
    EXPECT_FLOAT_EQ(value, c.value);
    EXPECT_EQ(completions, c.completions);
    EXPECT_FALSE(t.IsActive());
    // Another 0.75 s would bring a live single-pass tween to its end, so an unchanged value shows
    // that it is really gone.
    tw.StepFrames(3, 0.25);
    EXPECT_FLOAT_EQ(value, c.value);
    EXPECT_EQ(completions, c.completions);
    t.Kill(true);  // a second kill does nothing
    EXPECT_EQ(completions, c.completions);
  }
}

TEST_F(TweensTest, CompletingATweenStillInItsDelayJumpsToItsEnd) {
  auto& o = Object();
  o.transform.SetPosition({1, 2, 3});
  // The delay never runs out in this test, so the start is not read from the transform in the
  // usual way. Completing must reach the end value all the same.
  Tween t = tweens().Move(o.transform, Vector3(7, 8, 9), 1.0f).SetDelay(5.0f);
  tw.Step(0.25);
  t.Kill(true);
  EXPECT_EQ(o.transform.Position(), Vector3(7, 8, 9));
}

TEST_F(TweensTest, KillTweensOfATargetLeavesOthersRunning) {
  auto& a = Object("a");
  auto& b = Object("b");
  float av = 0.0f, bv = 0.0f;
  int completed = 0;
  // The leading pointer only ties the tween to an object, so that it can be found and killed
  // through it; the setter still does the work.
  tweens().Value(&a, 0.0f, 1.0f, 1.0f, [&](float v) { av = v; }).OnComplete([&] { ++completed; });
  tweens().Move(a.transform, Vector3(0, 4, 0), 1.0f);
  tweens().Value(&b, 0.0f, 1.0f, 1.0f, [&](float v) { bv = v; });
  tw.Step(0.25);
  EXPECT_TRUE(tweens().IsTweening(&a));
  // Two, because a tween on a transform counts as targeting the object that owns it, just like the
  // value tween tied to the object directly.
  EXPECT_EQ(tweens().KillTweensOf(&a), 2u);
  EXPECT_FALSE(tweens().IsTweening(&a));
  EXPECT_TRUE(tweens().IsTweening(&b));
  EXPECT_EQ(completed, 0);
  tw.Step(0.25);
  // With the default OutQuad, b is at 0.75 after half a second, while a stopped at 0.4375 after a
  // quarter.
  EXPECT_GT(bv, 0.4f);
  EXPECT_LT(av, 0.5f);

  tweens().Move(a.transform, Vector3(0, 4, 0), 1.0f);
  tw.Step(0.25);
  EXPECT_EQ(tweens().KillTweensOf(&a, true), 1u);
  EXPECT_EQ(a.transform.Position(), Vector3(0, 4, 0));
  // Null is no wildcard: b's tween is still running and is neither counted nor killed.
  EXPECT_EQ(tweens().KillTweensOf(nullptr), 0u);
}

// An empty component that serves as a tween target, to show that destroying its object also ends
// tweens tied to the component.
class Probe : public engine::Component {};

TEST_F(TweensTest, DestroyedTargetStopsItsTweensSilently) {
  auto& o = Object();
  auto& probe = o.AddComponent<Probe>();
  float value = 0.0f;
  int updates = 0, completions = 0;
  Tween onComponent = tweens()
                          .Value(&probe, 0.0f, 1.0f, 1.0f, [&](float v) { value = v; })
                          .OnUpdate([&] { ++updates; })
                          .OnComplete([&] { ++completions; });
  Tween onTransform = tweens().Move(o.transform, Vector3(9, 9, 9), 1.0f).OnComplete([&] { ++completions; });
  Tween shake = tweens().ShakePosition(o.transform, 1.0f, 2.0f).OnComplete([&] { ++completions; });
  tweens().Value(0.0f, 1.0f, 5.0f, [](float) {});  // untargeted, unaffected
  tw.Step(0.25);
  // Destruction is deferred to the end of the next step, so the tweens may still update once more.
  // The counts to compare against are therefore taken after that step.
  tw->Destroy(&o);
  tw.Step(0.25);  // destroyed at the end of this frame
  const int updatesAtDestroy = updates;
  const float valueAtDestroy = value;
  EXPECT_FALSE(onComponent.IsActive());
  EXPECT_FALSE(onTransform.IsActive());
  EXPECT_FALSE(tweens().IsTweening(&o));
  EXPECT_EQ(tweens().ActiveCount(), 1u);
  // Two more seconds would have finished the 1 s tweens, yet the untargeted 5 s tween is still
  // running afterwards.
  tw.StepFrames(8, 0.25);
  EXPECT_EQ(updates, updatesAtDestroy);
  EXPECT_EQ(value, valueAtDestroy);
  EXPECT_EQ(completions, 0);
  // Handles to tweens that are gone stay usable: setters still chain and Kill(true) does nothing,
  // so no completion runs late.
  onComponent.Kill(true);
  onTransform.SetEase(Ease::InBack).Kill(true);
  shake.Kill(true);
  EXPECT_EQ(completions, 0);
  EXPECT_EQ(tweens().ActiveCount(), 1u);
}

TEST_F(TweensTest, KillByTargetWithCompleteOnADestroyedTargetRunsNothing) {
  auto* o = &Object();
  int completions = 0;
  tweens().Value(o, 0.0f, 1.0f, 1.0f, [](float) {}).OnComplete([&] { ++completions; });
  tw->Destroy(o);
  tw.Step();
  // Completing everything must not reach the tween of the destroyed object, whose callback could
  // otherwise touch dead state.
  tweens().KillAll(true);
  EXPECT_EQ(completions, 0);
}

TEST_F(TweensTest, AFinishedHandleDoesNotReachATweenThatReusedItsSlot) {
  float first = 0.0f, second = 0.0f;
  Tween a = tweens().Value(0.0f, 1.0f, 0.25f, [&](float v) { first = v; });
  tw.Step(0.25);
  EXPECT_FALSE(a.IsActive());
  Tween b = tweens().Value(0.0f, 10.0f, 1.0f, [&](float v) { second = v; }).SetEase(Ease::Linear);
  // The finished handle may name a slot that b now occupies. Had these calls got through, b would
  // be delayed by 3 s, eased differently or killed, and the 2.5 below would fail.
  a.SetEase(Ease::InBack).SetDelay(3.0f).Kill();
  EXPECT_TRUE(b.IsActive());
  EXPECT_FALSE(a == b);
  tw.Step(0.25);
  EXPECT_FLOAT_EQ(second, 2.5f);
  EXPECT_EQ(first, 1.0f);
  // A default-constructed handle refers to no tween, and its setters and Kill are harmless no-ops.
  Tween none;
  EXPECT_FALSE(none.IsActive());
  none.SetEase(Ease::Linear).Kill(true);
}

TEST_F(TweensTest, CompletionCallbacksCanChainAndKillDuringTheUpdate) {
  std::vector<std::string> order;
  float chained = -1.0f;
  // Created before first and so updated before it. That is why its setter is heard once in the
  // step that kills it, and not again.
  Tween victim = tweens().Value(0.0f, 1.0f, 2.0f, [&](float) { order.push_back("victim"); });
  Tween first = tweens().Value(0.0f, 1.0f, 0.25f, [](float) {}).OnComplete([&] {
    order.push_back("first done");
    victim.Kill();
    // Enough new tweens to move the storage while this callback runs.
    for (int i = 0; i < 200; ++i) tweens().Value(0.0f, 1.0f, 0.25f, [](float) {});
    tweens().Value(0.0f, 10.0f, 0.5f, [&](float v) { chained = v; }).SetEase(Ease::Linear);
  });
  (void)first;
  tw.Step(0.25);
  EXPECT_EQ(order, (std::vector<std::string>{"victim", "first done"}));
  EXPECT_FALSE(victim.IsActive());
  EXPECT_EQ(chained, -1.0f);  // a tween made during the pass starts next frame
  tw.Step(0.25);
  // Counted from the second step, 0.25 s of a 0.5 s tween is half of 10.
  EXPECT_FLOAT_EQ(chained, 5.0f);
  tw.Step(0.25);
  EXPECT_EQ(chained, 10.0f);
  // The 200 fillers lasted 0.25 s and ended on the second step, so the chained tween was the last
  // one left.
  EXPECT_EQ(tweens().ActiveCount(), 0u);
}

TEST_F(TweensTest, CallbacksMayKillTheirOwnTweenAndTweensNotYetReached) {
  int laterCalls = 0, ownUpdates = 0, completions = 0;
  // Both handles are declared first because the callbacks capture them by reference. They are
  // assigned before the first Step, which is when the callbacks run.
  Tween later;
  Tween self;
  self = tweens()
             .Value(0.0f, 1.0f, 1.0f,
                    [&](float) {
                      // Setters run with their storage in flux too.
                      for (int i = 0; i < 50; ++i) tweens().Value(0.0f, 1.0f, 1.0f, [](float) {});
                    })
             .OnUpdate([&] {
               ++ownUpdates;
               // This tween comes after self in the update order, so killing it here must stop it
               // before its first value.
               later.Kill();
               self.Kill();
             })
             .OnComplete([&] { ++completions; });
  later = tweens().Value(0.0f, 1.0f, 1.0f, [&](float) { ++laterCalls; });
  tw.Step(0.25);
  tw.Step(0.25);
  EXPECT_EQ(ownUpdates, 1);
  EXPECT_EQ(laterCalls, 0);
  EXPECT_EQ(completions, 0);
  // The setter ran once before self was killed, so exactly its 50 fillers remain; self and later
  // are gone.
  EXPECT_EQ(tweens().ActiveCount(), 50u);

  // Completing another tween from inside an update, and replacing one's own OnUpdate.
  float other = 0.0f;
  int replaced = 0;
  Tween target = tweens().Value(0.0f, 3.0f, 10.0f, [&](float v) { other = v; });
  Tween driver = tweens().Value(0.0f, 1.0f, 1.0f, [](float) {});
  // The handler holds its own copy of the handle, and mutable lets it call the setter on that
  // copy. It replaces itself while it is still running, so the running callable must not be
  // destroyed under it.
  driver.OnUpdate([&, driver]() mutable {
    target.Kill(true);
    driver.OnUpdate([&] { ++replaced; });
  });
  tw.Step(0.25);
  tw.Step(0.25);
  EXPECT_EQ(other, 3.0f);
  // The first step ran the original handler and the second ran the replacement, hence one.
  EXPECT_EQ(replaced, 1);
}

TEST_F(TweensTest, TransformTweensReachTheirEndsExactly) {
  auto& parent = Object("parent");
  auto& child = tw->CreateObject("child", &parent);
  auto& other = Object("other");
  parent.transform.SetPosition({10, 0, 0});
  child.transform.SetLocalPosition({1, 0, 0});
  // Move works in world space. The child starts at x = 10 + 1 = 11, so halfway to 0 is 5.5,
  // although its local position is what gets stored.
  tweens().Move(child.transform, Vector3(0, 5, 0), 1.0f).SetEase(Ease::InOutCubic);
  tweens().Scale(child.transform, Vector3(1), Vector3(2, 3, 4), 1.0f).SetEase(Ease::OutBack);
  const Quaternion turn = engine::EulerDegrees(0, 90, 0);
  tweens().RotateLocal(child.transform, Vector3(0, 90, 0), 1.0f);
  tweens().MoveLocal(other.transform, Vector3(10, 0, 0), Vector3(10, 0, 2), 1.0f);
  tw.Step(0.25);
  tw.Step(0.25);
  // Halfway in world space, whatever the parent's offset.
  EXPECT_NEAR(child.transform.Position().x, 5.5f, 1e-5f);
  EXPECT_NEAR(child.transform.Position().y, 2.5f, 1e-5f);
  // No ease was set, so OutQuad applies: 2 * 0.75 = 1.5 along z. The x axis has equal ends and
  // must not drift from 10.
  EXPECT_EQ(other.transform.LocalPosition(), Vector3(10, 0, 2.0f * engine::Evaluate(Ease::OutQuad, 0.5f)));
  tw.StepFrames(2, 0.25);
  EXPECT_EQ(other.transform.LocalPosition(), Vector3(10, 0, 2));
  EXPECT_EQ(child.transform.LocalScale(), Vector3(2, 3, 4));
  // The world position is derived through the parent, so it gets a tolerance, while the local
  // values above are compared exactly.
  EXPECT_NEAR(glm::length(child.transform.Position() - Vector3(0, 5, 0)), 0.0f, 1e-5f);
  // A quaternion and its negation are the same rotation, so the absolute value of the dot product
  // is compared with 1.
  EXPECT_NEAR(std::abs(glm::dot(child.transform.LocalRotation(), turn)), 1.0f, 1e-6f);
  EXPECT_EQ(tweens().ActiveCount(), 0u);
}

TEST_F(TweensTest, WorldRotationTakesTheShortestArc) {
  auto& o = Object();
  o.transform.SetEulerAngles({0, 350, 0});
  tweens().Rotate(o.transform, Vector3(0, 10, 0), 1.0f).SetEase(Ease::Linear);
  tw.Step(0.25);
  tw.Step(0.25);
  const Vector3 e = o.transform.EulerAngles();
  // From 350 to 10 degrees the short way is 20 degrees through 360, so halfway is 0; the long way
  // would pass 180. Taking the smaller of y and 360 - y accepts a result just on either side of
  // the wrap.
  EXPECT_NEAR(std::min(e.y, 360.0f - e.y), 0.0f, 1e-3f);
}

TEST_F(TweensTest, ColourIsLerpedPerChannel) {
  Color got;
  tweens()
      .Color(Color{0, 1, 0.5f, 0}, Color{1, 0, 0.5f, 1}, 1.0f, [&](const Color& c) { got = c; })
      .SetEase(Ease::Linear);
  tw.Step(0.25);
  EXPECT_FLOAT_EQ(got.r, 0.25f);
  EXPECT_FLOAT_EQ(got.g, 0.75f);
  EXPECT_FLOAT_EQ(got.b, 0.5f);
  EXPECT_FLOAT_EQ(got.a, 0.25f);
  tw.StepFrames(3, 0.25);
  // The end colour is compared exactly, unlike the in-between channels.
  EXPECT_EQ(got, (Color{1, 0, 0.5f, 1}));
}

TEST_F(TweensTest, ShakesAndPunchesSwingWithinStrengthAndReturnToTheOrigin) {
  auto& o = Object();
  o.transform.SetLocalPosition({1, 2, 3});
  o.transform.SetLocalEulerAngles({0, 30, 0});
  o.transform.SetLocalScale(Vector3(2.0f));
  const Vector3 position = o.transform.LocalPosition();
  const Quaternion rotation = o.transform.LocalRotation();
  const Vector3 scale = o.transform.LocalScale();
  // Strength is set per axis, and the zero for y means that y must not move at all.
  tweens().ShakePosition(o.transform, 1.0f, Vector3(0.5f, 0.0f, 0.5f)).SetEase(Ease::Linear);
  tweens().ShakeRotation(o.transform, 1.0f, 20.0f);
  int completions = 0;
  tweens().PunchScale(o.transform, Vector3(1.0f), 1.0f).OnComplete([&] {
    // The original scale is already restored when the callback runs.
    EXPECT_EQ(o.transform.LocalScale(), scale);
    ++completions;
  });
  float maxOffset = 0.0f, maxAngle = 0.0f, maxScale = 0.0f;
  // All three effects last 1 s, so 59 frames cover the swing and the single step after the loop
  // ends them.
  for (int i = 0; i < 59; ++i) {
    tw.Step();
    const Vector3 d = o.transform.LocalPosition() - position;
    EXPECT_LE(std::abs(d.x), 0.5f + 1e-5f);
    EXPECT_EQ(d.y, 0.0f);
    maxOffset = std::max(maxOffset, glm::length(d));
    // Multiplying by the inverse of the resting rotation leaves just the shake, whose angle is
    // then measured.
    maxAngle = std::max(maxAngle, glm::degrees(glm::angle(glm::inverse(rotation) * o.transform.LocalRotation())));
    maxScale = std::max(maxScale, o.transform.LocalScale().x - scale.x);
  }
  // The lower bounds show that each effect really moved; without them, effects that did nothing
  // would pass the limits.
  EXPECT_GT(maxOffset, 0.1f);
  EXPECT_GT(maxAngle, 2.0f);
  EXPECT_LE(maxAngle, 60.0f);  // three axes of at most 20 degrees each
  EXPECT_GT(maxScale, 0.5f);
  EXPECT_LE(maxScale, 1.0f + 1e-5f);
  tw.Step();
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(o.transform.LocalPosition(), position);
  EXPECT_EQ(o.transform.LocalScale(), scale);
  EXPECT_NEAR(std::abs(glm::dot(o.transform.LocalRotation(), rotation)), 1.0f, 1e-6f);
  EXPECT_EQ(tweens().ActiveCount(), 0u);
}

// Records the local position after each frame of one shake in a fresh world. The seed goes to the
// world, and 30 frames cover the full 0.5 s.
std::vector<Vector3> ShakeTrack(uint64_t seed) {
  testing_support::TestWorld world("shake", seed);
  auto& o = world->CreateObject("o");
  world->Tweens().ShakePosition(o.transform, 0.5f, 1.0f, 10, 180.0f);
  std::vector<Vector3> track;
  for (int i = 0; i < 30; ++i) {
    world.Step();
    track.push_back(o.transform.LocalPosition());
  }
  return track;
}

TEST(TweenShakeTest, ShakesRepeatForASeedAndDifferAcrossSeeds) {
  // The tracks are compared without tolerance, so the same seed must repeat every position
  // exactly.
  EXPECT_EQ(ShakeTrack(7), ShakeTrack(7));
  EXPECT_NE(ShakeTrack(7), ShakeTrack(8));
}

TEST_F(TweensTest, BadInputIsRefusedOrCorrectedWithALogLine) {
  // A tween without a setter is refused: the error is logged and the returned handle is inactive.
  Tween none = tweens().Value(0.0f, 1.0f, 1.0f, nullptr);
  EXPECT_FALSE(none.IsActive());
  EXPECT_TRUE(tw.log().Contains(engine::LogLevel::Error, "value tween refused: no setter"));
  EXPECT_FALSE(tweens().Color(Color::Black(), Color::White(), 1.0f, nullptr).IsActive());

  float value = 0.0f;
  int completions = 0;
  // Three bad values at once: the duration -1 becomes 0, the loop count 0 becomes 1 and the NaN
  // delay becomes 0. The corrected tween then ends on its first step, at 4.
  tweens().Value(0.0f, 4.0f, -1.0f, [&](float v) { value = v; }).SetLoops(0).SetDelay(std::nanf("")).OnComplete([&] {
    ++completions;
  });
  EXPECT_TRUE(tw.log().Contains(engine::LogLevel::Warning, "tween duration must be >= 0 (got -1); using 0"));
  EXPECT_TRUE(tw.log().Contains(engine::LogLevel::Warning, "tween loop count must be positive or -1 (got 0); using 1"));
  EXPECT_TRUE(tw.log().Contains(engine::LogLevel::Warning, "tween delay must be >= 0 (got nan); using 0"));
  tw.Step();
  EXPECT_EQ(value, 4.0f);
  EXPECT_EQ(completions, 1);

  // Zero duration repeating forever still ends instead of spinning.
  tweens().Value(0.0f, 1.0f, 0.0f, [](float) {}).SetLoops(-1);
  tw.Step();
  EXPECT_EQ(tweens().ActiveCount(), 0u);
}

class Spawner : public engine::Component {
 public:
  float value = -1.0f;
  void OnUpdate() override {
    // Starts the tween from inside a component update, in the middle of frame 2.
    if (GetWorld().Frame() == 2) GetWorld().Tweens().Value(0.0f, 10.0f, 1.0f, [this](float v) { value = v; });
  }
};

TEST_F(TweensTest, ATweenStartedInAFrameCountsTimeFromTheNextOne) {
  auto& spawner = Object().AddComponent<Spawner>();
  tw.StepFrames(2, 0.25);
  // Still the initial -1: the frame that created the tween did not advance it, not even to set its
  // start value.
  EXPECT_EQ(spawner.value, -1.0f);
  tw.Step(0.25);
  EXPECT_GT(spawner.value, 0.0f);
  // One step of 0.25 s gives 10 * (1 - 0.75^2) = 4.375. Had the creating frame counted too, this
  // would be 7.5.
  EXPECT_FLOAT_EQ(spawner.value, 10.0f * engine::Evaluate(Ease::OutQuad, 0.25f));  // OutQuad by default
}

}  // namespace
