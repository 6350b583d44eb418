/*
 * Drives an animator on a manual clock and checks its parameters, transitions and clip events.
 * Each test defines clips first, then the states that play them, then the transitions between
 * states, because a definition naming something unknown is refused. Stepping the world advances
 * the current state, and the events crossed on the way reach a recorder component on the same
 * object. The tests then compare the recorded names, the state and the normalized time, where 1.0
 * is one full pass of the clip.
 */
#include "engine/animator.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/test_world.h"

using engine::Animator;
using engine::ConditionKind;

namespace {

// Records the animation events its object receives, with the animator's state at that moment.
class Recorder : public engine::Component {
 public:
  std::vector<std::string> events;
  // Runs after the name has been stored, so a callback that changes the animator's state still
  // leaves its own event in the list.
  std::function<void(std::string_view)> onEvent;
  void OnAnimationEvent(std::string_view name) override {
    events.emplace_back(name);
    if (onEvent) onEvent(name);
  }
};

class AnimatorTest : public ::testing::Test {
 protected:
  AnimatorTest()
      : object(tw->CreateObject("hero")),
        anim(object.AddComponent<Animator>()),
        recorder(object.AddComponent<Recorder>()) {}

  // Members are initialised in declaration order, so the world must stay first: object is created
  // in it, and both components are then added to object.
  testing_support::TestWorld tw;
  engine::SceneObject& object;
  Animator& anim;
  Recorder& recorder;
};

TEST_F(AnimatorTest, ParametersAreCreatedOnFirstSetAndReadAsDefaultsWhenUnknown) {
  EXPECT_FALSE(anim.GetBool("grounded"));
  EXPECT_EQ(anim.GetInteger("combo"), 0);
  EXPECT_EQ(anim.GetFloat("speed"), 0.0f);
  EXPECT_FALSE(anim.GetTrigger("attack"));

  anim.SetBool("grounded", true);
  anim.SetInteger("combo", 3);
  anim.SetFloat("speed", 2.5f);
  anim.SetTrigger("attack");
  EXPECT_TRUE(anim.GetBool("grounded"));
  EXPECT_EQ(anim.GetInteger("combo"), 3);
  EXPECT_EQ(anim.GetFloat("speed"), 2.5f);
  EXPECT_TRUE(anim.GetTrigger("attack"));
  anim.ResetTrigger("attack");
  EXPECT_FALSE(anim.GetTrigger("attack"));
  // Reading unknown names and creating parameters by setting them are both normal use and log
  // nothing.
  EXPECT_TRUE(tw.log().Lines().empty());

  // A name keeps its type.
  anim.SetFloat("combo", 1.0f);
  // The refused set leaves the integer untouched, and reading an integer through GetFloat gives
  // the default 0, not a converted 3.
  EXPECT_EQ(anim.GetInteger("combo"), 3);
  EXPECT_EQ(anim.GetFloat("combo"), 0.0f);
  EXPECT_TRUE(tw.log().Contains(engine::LogLevel::Warning,
                                "animator on /hero: parameter 'combo' is of type int, not float; not set"));
}

TEST_F(AnimatorTest, DampedFloatConvergesWithoutOvershootAtAnyFrameRate) {
  for (float dt : {1.0f / 30.0f, 1.0f / 60.0f, 1.0f / 144.0f}) {
    SCOPED_TRACE(dt);
    // Undamped, so each frame rate starts from 0 and not from where the last one settled.
    anim.SetFloat("speed", 0.0f);
    float previous = 0.0f;
    float atTenth = 0.0f;
    // Enough frames for one simulated second, which is five damp times of 0.2 s. Rounding matters
    // because 1/dt in floats can land just under a whole number.
    const int frames = static_cast<int>(std::lround(1.0f / dt));
    for (int i = 1; i <= frames; ++i) {
      anim.SetFloat("speed", 1.0f, 0.2f, dt);
      const float v = anim.GetFloat("speed");
      // Each frame may only move towards the target, never back and never past it, whatever the
      // step length.
      EXPECT_GE(v, previous);
      EXPECT_LE(v, 1.0f);
      previous = v;
      if (i == frames / 10) atTenth = v;
    }
    // Partway after a tenth of a second, settled after five damp times.
    EXPECT_GT(atTenth, 0.05f);
    EXPECT_LT(atTenth, 0.5f);
    // A plain exponential with a 0.2 s time constant would still be e^-5, about 0.0067, away after
    // this second, so the tolerance asks for faster settling than that.
    EXPECT_NEAR(previous, 1.0f, 2e-3f);
  }
  anim.SetFloat("speed", 4.0f, 0.0f, 0.016f);  // no damp time: set at once
  EXPECT_EQ(anim.GetFloat("speed"), 4.0f);
  anim.SetFloat("speed", 0.0f, 0.2f, 0.0f);  // no time passed: unchanged
  EXPECT_EQ(anim.GetFloat("speed"), 4.0f);
}

// Idle (looping) -> Attack on a trigger; Attack fires "hit" at 0.2 s and returns to Idle at its end.
void BuildAttack(Animator& anim) {
  // A failed assertion here leaves this helper but not the test that called it. The clips must
  // exist before the events and states that name them.
  ASSERT_TRUE(anim.AddClip("idle", 1.0f, true));
  ASSERT_TRUE(anim.AddClip("attack", 0.5f, false));
  ASSERT_TRUE(anim.AddEvent("attack", 0.2f, "hit"));
  ASSERT_TRUE(anim.AddState("Idle", "idle"));
  ASSERT_TRUE(anim.AddState("Attack", "attack"));
  // An empty source name lets the transition start from whichever state is current.
  ASSERT_TRUE(anim.AddTransition("", "Attack", {{"attack", ConditionKind::If, 0.0f}}));
  // With no conditions, the exit time alone triggers it: 1.0 is the end of the clip, 0.5 s after
  // entry.
  ASSERT_TRUE(anim.AddTransition("Attack", "Idle", {}, true, 1.0f));
}

TEST_F(AnimatorTest, TriggerPlaysTheAttackWhoseEventFiresOnceThenExitTimeReturnsToIdle) {
  BuildAttack(anim);
  tw.StepFrames(3, 0.05);
  EXPECT_EQ(anim.CurrentState(), "Idle");
  // Three steps of 0.05 s into a 1 s clip give 0.15, so the frame that enters the default state
  // already advances it.
  EXPECT_NEAR(anim.NormalizedTime(), 0.15f, 1e-6f);

  anim.SetTrigger("attack");
  tw.Step(0.05);
  EXPECT_EQ(anim.CurrentState(), "Attack");
  EXPECT_FALSE(anim.GetTrigger("attack"));  // consumed
  // The frame that takes a transition spends its time in the old state; the new clip starts from 0
  // and advances from the next frame.
  EXPECT_EQ(anim.NormalizedTime(), 0.0f);

  std::vector<int> hitFrames;
  recorder.onEvent = [&](std::string_view) { hitFrames.push_back(static_cast<int>(tw->Frame())); };
  const uint64_t entered = tw->Frame();
  // Nine steps reach 0.45 s of 0.5 s, a normalized 0.9, still short of the exit time.
  for (int i = 1; i <= 9; ++i) {
    tw.Step(0.05);
    EXPECT_EQ(anim.CurrentState(), "Attack") << "frame " << i;
  }
  // 0.2 s into the clip is the fourth frame after entering.
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"hit"}));
  EXPECT_EQ(hitFrames, (std::vector<int>{static_cast<int>(entered) + 4}));
  tw.Step(0.05);  // reaches 0.5 s: the exit time
  EXPECT_EQ(anim.CurrentState(), "Idle");
  // Two more seconds in Idle: the trigger was consumed on entry, so Attack does not start again
  // and "hit" stays a single event.
  tw.StepFrames(40, 0.05);
  EXPECT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(anim.CurrentState(), "Idle");
}

TEST_F(AnimatorTest, LoopingClipFiresItsEventsOnEveryLoopIncludingTimeZeroOnEntry) {
  ASSERT_TRUE(anim.AddClip("run", 0.5f, true));
  ASSERT_TRUE(anim.AddEvent("run", 0.25f, "right"));
  ASSERT_TRUE(anim.AddEvent("run", 0.0f, "left"));
  ASSERT_TRUE(anim.AddState("Run", "run"));
  // Eight steps make 1 s, two loops of the 0.5 s clip: left at 0, right at 0.25, left at 0.5,
  // right at 0.75, left at 1. Steps of 0.125 are exact in binary, so no crossing depends on
  // rounding.
  tw.StepFrames(8, 0.125);
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"left", "right", "left", "right", "left"}));
  // Normalized time counts completed loops and does not wrap back to 0.
  EXPECT_FLOAT_EQ(anim.NormalizedTime(), 2.0f);
}

TEST_F(AnimatorTest, ALargeDeltaFiresEveryCrossedEventInOrder) {
  ASSERT_TRUE(anim.AddClip("combo", 1.0f, false));
  ASSERT_TRUE(anim.AddEvent("combo", 0.3f, "third"));
  ASSERT_TRUE(anim.AddEvent("combo", 0.1f, "first"));
  ASSERT_TRUE(anim.AddEvent("combo", 0.2f, "second"));
  ASSERT_TRUE(anim.AddEvent("combo", 0.2f, "second-b"));
  ASSERT_TRUE(anim.AddEvent("combo", 0.9f, "late"));
  ASSERT_TRUE(anim.AddClip("spin", 0.25f, true));
  ASSERT_TRUE(anim.AddEvent("spin", 0.1f, "tick"));
  ASSERT_TRUE(anim.AddState("Combo", "combo"));
  ASSERT_TRUE(anim.AddState("Spin", "spin"));
  // Crosses 0.1, 0.2 and 0.3 but not 0.9. The events were added out of order and come out by time;
  // the two at 0.2 keep the order they were added in.
  tw.Step(0.32);
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"first", "second", "second-b", "third"}));

  // Ten loops in one frame: ten ticks.
  anim.Play("Spin");
  // 0.25 s at speed 10 is 2.5 s of clip, ten passes of 0.25 s.
  anim.Speed = 10.0f;
  recorder.events.clear();
  tw.Step(0.25);
  EXPECT_EQ(recorder.events, std::vector<std::string>(10, "tick"));
}

TEST_F(AnimatorTest, NonLoopingClipWithoutTransitionsHoldsItsLastFrame) {
  ASSERT_TRUE(anim.AddClip("die", 0.5f, false));
  // An event exactly at the clip's length is accepted and fires when the end is reached.
  ASSERT_TRUE(anim.AddEvent("die", 0.5f, "dead"));
  ASSERT_TRUE(anim.AddState("Die", "die"));
  tw.StepFrames(20, 0.1);
  EXPECT_EQ(anim.CurrentState(), "Die");
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"dead"}));
  // After 2 s on a 0.5 s clip the time has run past 1, yet the end event fired once: the time goes
  // on growing while the clip does not start over.
  EXPECT_GT(anim.NormalizedTime(), 1.0f);
}

TEST_F(AnimatorTest, DisabledOrStoppedAnimatorDoesNotAdvance) {
  BuildAttack(anim);
  // Lets the animator enter its default state first, so that Play is a real change of state.
  tw.Step(0.1);
  anim.Play("Attack");
  anim.SetEnabled(false);
  tw.StepFrames(10, 0.1);
  // Play took effect at once, but a disabled animator gains no time, so Attack is still at its
  // start.
  EXPECT_EQ(anim.NormalizedTime(), 0.0f);
  EXPECT_TRUE(recorder.events.empty());
  anim.SetEnabled(true);
  anim.Speed = 0.0f;
  tw.StepFrames(3, 0.1);
  EXPECT_TRUE(recorder.events.empty());
  // Two steps of 0.1 s at double speed add 0.4 s. That passes the event at 0.2 s and ends at 0.4 /
  // 0.5 = 0.8, before the exit time.
  anim.Speed = 2.0f;
  tw.Step(0.1);
  tw.Step(0.1);
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"hit"}));
  EXPECT_FLOAT_EQ(anim.NormalizedTime(), 0.8f);
}

// One row of the condition table: set prepares the parameters, and moves tells whether the
// transition should then be taken.
struct ConditionCase {
  const char* name;
  std::function<void(Animator&)> set;
  bool moves;
};

TEST_F(AnimatorTest, ConditionsCompareEachParameterType) {
  ASSERT_TRUE(anim.AddClip("loop", 1.0f, true));
  ASSERT_TRUE(anim.AddState("A", "loop"));
  ASSERT_TRUE(anim.AddState("B", "loop"));
  // The conditions are joined by "and": a single one that fails keeps the animator in A.
  ASSERT_TRUE(anim.AddTransition("A", "B",
                                 {{"run", ConditionKind::If, 0},
                                  {"stunned", ConditionKind::IfNot, 0},
                                  {"speed", ConditionKind::Greater, 0.5f},
                                  {"hp", ConditionKind::Less, 10},
                                  {"weapon", ConditionKind::Equals, 2}}));
  // Satisfies all five conditions. Each failing case calls it first and then spoils one parameter,
  // so a wrong result points at one comparison.
  auto ready = [](Animator& a) {
    a.SetBool("run", true);
    a.SetBool("stunned", false);
    a.SetFloat("speed", 0.6f);
    a.SetInteger("hp", 5);
    a.SetInteger("weapon", 2);
  };
  const ConditionCase cases[] = {
      {"all hold", ready, true},
      {"bool unset",
       [&](Animator& a) {
         ready(a);
         a.SetBool("run", false);
       },
       false},
      {"ifnot set",
       [&](Animator& a) {
         ready(a);
         a.SetBool("stunned", true);
       },
       false},
      {"float at threshold",
       [&](Animator& a) {
         ready(a);
         // Equal to the threshold on purpose: Greater is strict, and the hp case below shows the
         // same for Less at 10.
         a.SetFloat("speed", 0.5f);
       },
       false},
      {"int not below",
       [&](Animator& a) {
         ready(a);
         a.SetInteger("hp", 10);
       },
       false},
      {"int not equal",
       [&](Animator& a) {
         ready(a);
         a.SetInteger("weapon", 3);
       },
       false},
  };
  tw.Step(0.1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A case that moved leaves the animator in B, which has no way out, so each case must be put
    // back in A.
    ASSERT_TRUE(anim.Play("A"));
    c.set(anim);
    tw.Step(0.1);
    EXPECT_EQ(anim.CurrentState(), c.moves ? "B" : "A");
  }
}

TEST_F(AnimatorTest, AListenerThatChangesStateStopsTheRestOfTheOldClipsEvents) {
  ASSERT_TRUE(anim.AddClip("a", 1.0f, false));
  ASSERT_TRUE(anim.AddEvent("a", 0.1f, "a1"));
  ASSERT_TRUE(anim.AddEvent("a", 0.2f, "a2"));
  ASSERT_TRUE(anim.AddClip("b", 1.0f, false));
  ASSERT_TRUE(anim.AddEvent("b", 0.0f, "b0"));
  ASSERT_TRUE(anim.AddState("A", "a"));
  ASSERT_TRUE(anim.AddState("B", "b"));
  // Play is called from inside the event dispatch, while "a2" is still waiting to be delivered.
  recorder.onEvent = [&](std::string_view name) {
    if (name == "a1") anim.Play("B");
  };
  tw.Step(0.3);
  // The 0.3 s step crosses both 0.1 and 0.2, but after the switch "a2" is dropped. The event of B
  // at time 0 is not sent in this frame either; it comes with B's first advance.
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"a1"}));
  EXPECT_EQ(anim.CurrentState(), "B");
  tw.Step(0.1);
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"a1", "b0"}));
}

TEST_F(AnimatorTest, ExitTimeOnALoopingClipFiresAtThatPointOfALoopOnceConditionsHold) {
  ASSERT_TRUE(anim.AddClip("walk", 1.0f, true));
  ASSERT_TRUE(anim.AddClip("stop", 1.0f, false));
  ASSERT_TRUE(anim.AddState("Walk", "walk"));
  ASSERT_TRUE(anim.AddState("Stop", "stop"));
  // On a looping clip the exit time is a point within each loop, here 0.5, 1.5 and so on, and the
  // condition is tested when the time crosses it.
  ASSERT_TRUE(anim.AddTransition("Walk", "Stop", {{"halt", ConditionKind::If, 0}}, true, 0.5f));
  tw.StepFrames(4, 0.25);  // passes 0.5 without the condition
  EXPECT_EQ(anim.CurrentState(), "Walk");
  anim.SetBool("halt", true);
  tw.Step(0.25);  // 1.25: the exit point is not crossed in this frame
  // Going from 1.0 to 1.25 does not cross 1.5, so a condition that holds is not enough by itself.
  EXPECT_EQ(anim.CurrentState(), "Walk");
  tw.Step(0.25);  // 1.5
  EXPECT_EQ(anim.CurrentState(), "Stop");
}

TEST_F(AnimatorTest, BadDefinitionsAreRefusedWithAnError) {
  EXPECT_FALSE(anim.AddClip("zero", 0.0f, false));
  ASSERT_TRUE(anim.AddClip("idle", 1.0f, true));
  EXPECT_FALSE(anim.AddClip("idle", 2.0f, true));
  EXPECT_FALSE(anim.AddEvent("idle", 1.5f, "late"));
  EXPECT_FALSE(anim.AddEvent("missing", 0.5f, "x"));
  EXPECT_FALSE(anim.AddState("Idle", "missing"));
  ASSERT_TRUE(anim.AddState("Idle", "idle"));
  EXPECT_FALSE(anim.AddState("Idle", "idle"));
  EXPECT_FALSE(anim.AddTransition("Idle", "Nowhere", {}));
  // A transition from any state needs a condition; without one it is refused.
  EXPECT_FALSE(anim.AddTransition("", "Idle", {}));
  EXPECT_FALSE(anim.AddTransition("Idle", "Idle", {}, true, -1.0f));
  EXPECT_FALSE(anim.SetDefaultState("Nowhere"));
  EXPECT_FALSE(anim.Play("Nowhere"));
  EXPECT_TRUE(tw.log().Contains(engine::LogLevel::Error, "animator on /hero: no state 'Nowhere' to play"));
  size_t errors = 0;
  for (const auto& line : tw.log().Lines()) errors += line.level == engine::LogLevel::Error;
  // One error for each of the eleven refused calls above, so none of them fails silently or logs
  // twice.
  EXPECT_EQ(errors, 11u);
  tw.Step();
  // The refused calls did no harm to the one good state, which is still entered as the default.
  EXPECT_EQ(anim.CurrentState(), "Idle");
}

TEST_F(AnimatorTest, DefaultStateIsEnteredAtStart) {
  ASSERT_TRUE(anim.AddClip("c", 1.0f, true));
  ASSERT_TRUE(anim.AddState("First", "c"));
  ASSERT_TRUE(anim.AddState("Second", "c"));
  // Without this the first state added would be the default, as Idle is in the tests above.
  ASSERT_TRUE(anim.SetDefaultState("Second"));
  // No state is entered before the first step, so the name is empty until then.
  EXPECT_EQ(anim.CurrentState(), "");
  tw.Step(0.1);
  EXPECT_TRUE(anim.IsInState("Second"));
}

}  // namespace
