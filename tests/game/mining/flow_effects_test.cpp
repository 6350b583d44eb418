// The burst-and-gather effect and the bobbing placement marker.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/scene_object.h"
#include "engine/transform.h"
#include "engine/world.h"
#include "game/mining/object_flow.h"
#include "game/mining/placement_indicator.h"
#include "support/test_world.h"

namespace {

using engine::Vector3;
using Sources::FlowObject;
using Sources::ObjectFlow;

// The frame limits in this file count steps of this length: 600 steps are ten seconds, 3600 a
// minute.
constexpr double kDt = 1.0 / 60.0;
const Vector3 kHere{1.0f, 2.0f, 3.0f};

// Each test gets its own world with a flow object at kHere and a gather object, tuned in SetUp. A
// test may change the tuning before it calls Flow, then steps the world and watches the
// projectiles, the children and the callback. The end is reported through the callback alone, so
// tests that wait for it count it in `ends`.
class FlowEffectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The builder is empty, so a copy is a bare object with a transform. The name has to match
    // Projectile below.
    tw.world().RegisterTemplate("FlowDot", [](engine::SceneObject&, engine::World&) {});
    target = &tw.world().CreateObject("Gather");
    // The target shares the flow object's z. Copies keep their z in flight, so in another plane
    // they would not arrive.
    target->transform.SetPosition({6.0f, -2.0f, kHere.z});
    engine::SceneObject& o = tw.world().CreateObject("Flow");
    o.transform.SetPosition(kHere);
    flow = &o.AddComponent<ObjectFlow>();
    flow->Projectile = "FlowDot";
    flow->ProjectileAmount = 10;
    flow->MinSpeed = 2.0f;
    flow->MaxSpeed = 4.0f;
    flow->ExplosionSpeed = 5.0f;
    flow->SpreadRadius = 2.0f;
    flow->Target = target;
    // The component has its first frame before the test body runs. FlowEffectStartTest at the end
    // covers a burst begun without this step.
    tw.Step(kDt);
  }

  // Counts active and inactive children alike, so a burst that made new copies instead of reusing
  // old ones would raise it.
  size_t Copies() const { return flow->Owner().transform.Children().size(); }
  size_t ActiveCopies() const {
    size_t n = 0;
    for (engine::Transform* c : flow->Owner().transform.Children()) n += c->Owner().ActiveSelf() ? 1 : 0;
    return n;
  }
  // Steps until `ends` grows past `before`; false when it did not within a minute of game time.
  bool StepUntilEnded(int before) {
    // `before` is the number of ends already seen: with ends at 2, StepUntilEnded(2) waits for the
    // third.
    for (int i = 0; i < 3600 && ends <= before; ++i) tw.Step(kDt);
    return ends > before;
  }

  testing_support::TestWorld tw;
  engine::SceneObject* target = nullptr;
  ObjectFlow* flow = nullptr;
  int ends = 0;
};

TEST_F(FlowEffectTest, WaitsDisabledUntilABurstAndEndsWhenEveryObjectHasArrived) {
  EXPECT_FALSE(flow->Enabled());
  // The checks inside the callback fix the order of an ending: the list is emptied, the component
  // disabled and the copies deactivated before the callback runs.
  flow->Flow([&] {
    ++ends;
    EXPECT_TRUE(flow->projectiles.empty());
    EXPECT_FALSE(flow->Enabled());
    EXPECT_EQ(ActiveCopies(), 0u);
  });
  EXPECT_TRUE(flow->Enabled());
  EXPECT_EQ(flow->projectiles.size(), 10u);
  EXPECT_EQ(ActiveCopies(), 10u);

  // Once all gather, the target moves: the objects follow it there.
  for (int i = 0; i < 600 && ends == 0; ++i) {
    // An empty list counts as not flowing, so a burst that ended early leaves the loop through
    // `ends` and is reported by the assertion below.
    bool allFlowing = !flow->projectiles.empty();
    for (const auto& p : flow->projectiles) allFlowing = allFlowing && p->state == FlowObject::State::flow;
    if (allFlowing) break;
    tw.Step(kDt);
  }
  ASSERT_EQ(ends, 0) << "some object arrived before the last one left the burst";
  const Vector3 moved{-4.0f, 5.0f, kHere.z};
  target->transform.SetPosition(moved);
  ASSERT_TRUE(StepUntilEnded(0));
  EXPECT_EQ(ends, 1);
  // The copies are inactive by now but still children, so their last positions show where they
  // arrived.
  for (engine::Transform* c : flow->Owner().transform.Children()) {
    EXPECT_NEAR(c->Position().x, moved.x, 0.01f);
    EXPECT_NEAR(c->Position().y, moved.y, 0.01f);
  }
  // Half a second more would show a callback that runs twice.
  tw.StepFrames(30, kDt);
  EXPECT_EQ(ends, 1);
}

TEST_F(FlowEffectTest, BurstTargetsStayInTheSpreadSquareAndZNeverChanges) {
  flow->ProjectileAmount = 40;
  flow->Flow({});
  ASSERT_EQ(flow->projectiles.size(), 40u);
  // Both bounds start at the burst's centre, x = 1. Targets lie between -1 and 3, so a scatter to
  // one side spans at most 2 and fails the check below; it takes targets on both sides to exceed
  // SpreadRadius.
  float minX = kHere.x, maxX = kHere.x;
  for (const auto& p : flow->projectiles) {
    EXPECT_EQ(p->state, FlowObject::State::explosion);
    EXPECT_EQ(p->startPosition, kHere);
    EXPECT_LE(std::abs(p->target.x - kHere.x), flow->SpreadRadius);
    EXPECT_LE(std::abs(p->target.y - kHere.y), flow->SpreadRadius);
    EXPECT_EQ(p->target.z, kHere.z);
    minX = std::min(minX, p->target.x);
    maxX = std::max(maxX, p->target.x);
  }
  EXPECT_GT(maxX - minX, flow->SpreadRadius) << "the burst did not scatter";
  // A copy whose z was moved keeps that z while it flies, so it never reaches the target's plane.
  const std::shared_ptr<FlowObject> lifted = flow->projectiles[0];
  lifted->transform->SetPosition(kHere + Vector3{0.0f, 0.0f, 0.25f});
  // The other 39 objects arrive and leave the list, until the lifted one is alone.
  for (int i = 0; i < 3600 && flow->projectiles.size() > 1; ++i) {
    tw.Step(kDt);
    for (const auto& p : flow->projectiles)
      ASSERT_EQ(p->transform->Position().z, p == lifted ? kHere.z + 0.25f : kHere.z);
  }
  ASSERT_EQ(flow->projectiles.size(), 1u);
  EXPECT_EQ(flow->projectiles[0], lifted);
  // Two more seconds: one object that has not arrived is enough to keep the component enabled.
  tw.StepFrames(120, kDt);
  EXPECT_TRUE(flow->Enabled());
  // It waits at its burst point: even the burst needs it within 0.01 of a point in the old plane.
  EXPECT_EQ(lifted->state, FlowObject::State::explosion);
  EXPECT_NEAR(lifted->transform->Position().x, lifted->target.x, 1e-4f);
  EXPECT_NEAR(lifted->transform->Position().y, lifted->target.y, 1e-4f);
}

TEST_F(FlowEffectTest, ANewFlowOrStopEndsTheBurstAndRunsItsCallbackFirst) {
  struct Case {
    const char* name;
    int amount;
    bool restartWithFlow;  // else Stop
  };
  const Case cases[] = {
      {"EmptyBurstThenStop", 0, false},
      {"EmptyBurstThenFlow", 0, true},
      {"RunningBurstThenStop", 10, false},
      {"RunningBurstThenFlow", 10, true},
  };
  std::vector<std::string> events;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stop has to come before the clear. A case that restarted with Flow leaves its second burst
    // running, and stopping it appends "second ended", which must not leak into this case's
    // events.
    flow->Stop();
    events.clear();
    flow->ProjectileAmount = c.amount;
    flow->Flow([&] {
      events.push_back("first ended");
      EXPECT_TRUE(flow->projectiles.empty());
      EXPECT_EQ(ActiveCopies(), 0u);
    });
    // An empty burst never ends by itself.
    tw.StepFrames(c.amount == 0 ? 600 : 3, kDt);
    // Three frames are too few for the ten objects to arrive, so the end recorded below comes from
    // the Flow or Stop call itself.
    ASSERT_TRUE(events.empty());
    if (c.restartWithFlow) {
      flow->Flow([&] { events.push_back("second ended"); });
      // Added after Flow returns, so "first ended" standing before it proves that the old callback
      // ran inside that call.
      events.push_back("second started");
      // The list holds the new burst alone: 10 objects, not 20.
      EXPECT_EQ(flow->projectiles.size(), static_cast<size_t>(c.amount));
      EXPECT_EQ(ActiveCopies(), static_cast<size_t>(c.amount));
      EXPECT_TRUE(flow->Enabled());
    } else {
      flow->Stop();
      EXPECT_FALSE(flow->Enabled());
      flow->Stop();  // nothing runs: no burst
    }
    EXPECT_EQ(events, (c.restartWithFlow ? std::vector<std::string>{"first ended", "second started"}
                                         : std::vector<std::string>{"first ended"}));
  }
}

TEST_F(FlowEffectTest, CopiesAreRecycledAcrossBursts) {
  flow->Flow([&] { ++ends; });
  ASSERT_TRUE(StepUntilEnded(0));
  EXPECT_EQ(Copies(), 10u);
  flow->Flow([&] { ++ends; });
  EXPECT_EQ(Copies(), 10u);
  flow->Flow([&] { ++ends; });  // interrupts the second
  // The first burst ended by arrival and the second by the third Flow call, which makes 2; the
  // third has yet to arrive.
  EXPECT_EQ(ends, 2);
  ASSERT_TRUE(StepUntilEnded(2));
  EXPECT_EQ(Copies(), 10u);
}

TEST_F(FlowEffectTest, ACallbackThatStartsTheNextBurstKeepsItRunning) {
  int bursts = 0;
  // The function captures itself by reference, so it has to outlive the last burst. Its first two
  // runs start another burst and the third does not, giving three ends in all.
  std::function<void()> again = [&] {
    ++ends;
    if (++bursts < 3) flow->Flow(again);
  };
  flow->Flow(again);
  ASSERT_TRUE(StepUntilEnded(2));
  // Disabled only after the third end. Had an ending switched the component off after its
  // callback, the second burst would have stood still and the wait above failed.
  EXPECT_FALSE(flow->Enabled());
  EXPECT_EQ(Copies(), 10u);
}

TEST(FlowEffectStartTest, ABurstStartedBeforeTheFirstFrameRunsToItsEnd) {
  testing_support::TestWorld tw;
  tw.world().RegisterTemplate("FlowDot", [](engine::SceneObject&, engine::World&) {});
  engine::SceneObject& target = tw.world().CreateObject("Gather");
  target.transform.SetPosition({2.0f, 0.0f, 0.0f});
  auto& flow = tw.world().CreateObject("Flow").AddComponent<ObjectFlow>();
  flow.Projectile = "FlowDot";
  flow.ProjectileAmount = 3;
  flow.SpreadRadius = 1.0f;
  flow.Target = &target;
  int ends = 0;
  // No step has run yet, so the component's first frame comes with a burst already under way and
  // must not drop or disable it.
  flow.Flow([&] { ++ends; });
  for (int i = 0; i < 600 && ends == 0; ++i) tw.Step(kDt);
  EXPECT_EQ(ends, 1);
  EXPECT_FALSE(flow.Enabled());
}

TEST(PlacementIndicatorTest, BobsBetweenItsYAndDistanceAboveEachWayOverDuration) {
  struct Case {
    float distance;
    float duration;
  };
  for (const Case& c : {Case{0.5f, 0.4f}, Case{2.0f, 1.0f}}) {
    SCOPED_TRACE(testing::Message() << c.distance << " over " << c.duration);
    testing_support::TestWorld tw;
    engine::SceneObject& vein = tw.world().CreateObject("Vein");
    vein.transform.SetPosition({3.0f, 0.0f, 3.0f});
    // The vein stands away from the origin, so the marker's local and world positions differ. The
    // limits below are in local space.
    engine::SceneObject& marker = tw.world().CreateObject("Marker", &vein);
    marker.transform.SetLocalPosition({0.5f, 1.0f, -0.5f});
    auto& bob = marker.AddComponent<Sources::PlacementIndicator>();
    bob.distance = c.distance;
    bob.duration = c.duration;

    const float low = 1.0f, high = 1.0f + c.distance;
    std::vector<double> turns;  // game times the marker reached an end
    bool rising = true;
    // Five durations, 120 steps for 0.4 s. The frames lost between tweens can push the fifth turn
    // past the end, so four are required.
    for (int i = 0; i < static_cast<int>(5.0 * c.duration / kDt); ++i) {
      tw.Step(kDt);
      const Vector3 p = marker.transform.LocalPosition();
      ASSERT_EQ(p.x, 0.5f);
      ASSERT_EQ(p.z, -0.5f);
      ASSERT_GE(p.y, low - 1e-4f);
      ASSERT_LE(p.y, high + 1e-4f);
      // Looks for the top while rising and for the bottom while falling. A marker that rests at
      // one end for several frames is thus recorded once.
      if (rising ? p.y >= high - 1e-5f : p.y <= low + 1e-5f) {
        turns.push_back(tw.world().Time().GameTime());
        rising = !rising;
      }
    }
    ASSERT_GE(turns.size(), 4u);
    // Each half cycle lasts its duration, plus the frame the next tween waits before it counts.
    for (size_t i = 1; i < turns.size(); ++i) {
      EXPECT_GE(turns[i] - turns[i - 1], c.duration - 1e-6);
      // For a duration of 0.4 s the gap may be 0.4 to about 0.433 s.
      EXPECT_LE(turns[i] - turns[i - 1], c.duration + 2.0 * kDt + 1e-6);
    }
  }
}

}  // namespace
