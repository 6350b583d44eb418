/*
 * Checks two components that turn engine callbacks into lists of listeners: one relays trigger
 * contacts by phase and tag, the other relays animation events by name. The trigger tests build a
 * Scene, wire entries that append a label to a shared record, send phases to the zone and compare
 * the record, so both the selection and the order of calls are visible. Most send phases by hand;
 * one lets the physics step produce them. The animation tests count calls instead.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/physics/collider.h"
#include "engine/physics/rigidbody.h"
#include "game/utility/animation_event_listener.h"
#include "game/utility/read_only_attribute.h"
#include "game/utility/trigger_event_listener.h"
#include "support/test_world.h"

namespace {

using engine::TriggerPhase;

// Which collider the zone carries: none at all, one that isn't a trigger, or a proper trigger.
enum class ZoneCollider { None, Solid, Trigger };

// A zone with a trigger listener, and colliders tagged "A", "B" and "Untagged" to touch it.
struct Scene {
  // Must stay the first member: zone and listener are references made from this world, and members
  // are initialised in declaration order.
  testing_support::TestWorld tw;
  engine::SceneObject& zone;
  TriggerEventListener& listener;
  std::vector<std::string> fired;

  explicit Scene(ZoneCollider collider = ZoneCollider::Trigger)
      : zone(tw->CreateObject("Gate")), listener(zone.AddComponent<TriggerEventListener>()) {
    if (collider == ZoneCollider::None) return;
    zone.AddComponent<engine::Collider>().isTrigger = collider == ZoneCollider::Trigger;
  }

  // Wires an entry that records "label:<other object's name>".
  void Entry(std::string tag, EventType type, std::string label) {
    TriggerEvent entry{std::move(tag), type};
    // The callback holds a pointer to this Scene, so the Scene must stay where it is for as long
    // as events can fire.
    entry.Event->Add([this, label](engine::SceneObject* other) { fired.push_back(label + ":" + other->Name()); });
    listener.events.push_back(std::move(entry));
  }

  // The object's name carries its tag, so touching with "A" is recorded as "label:otherA". Call it
  // once per object wanted, as each call creates a new one.
  engine::Collider& Other(const std::string& tag) {
    engine::SceneObject& o = tw->CreateObject("other" + tag);
    o.SetTag(tag);
    return o.AddComponent<engine::Collider>();
  }
};

// Two entries share Enter and "A" with others between them, which shows that every match fires and
// in list order. Exit with "B" stays empty because "B" is wired for Enter only: phase and tag must
// both match.
TEST(TriggerEventListener, RelaysMatchingPhaseAndTagInListOrder) {
  struct Case {
    TriggerPhase phase;
    std::string tag;
    std::vector<std::string> fired;
  };
  const std::vector<Case> cases = {
      {TriggerPhase::Enter, "A", {"enterA:otherA", "enterA2:otherA"}},
      {TriggerPhase::Enter, "B", {"enterB:otherB"}},
      {TriggerPhase::Exit, "A", {"exitA:otherA"}},
      {TriggerPhase::Stay, "A", {"stayA:otherA"}},
      {TriggerPhase::Exit, "B", {}},
      {TriggerPhase::Enter, "Untagged", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag + " phase " + std::to_string(static_cast<int>(c.phase)));
    Scene s;
    s.Entry("A", EventType::Enter, "enterA");
    s.Entry("B", EventType::Enter, "enterB");
    s.Entry("A", EventType::Exit, "exitA");
    s.Entry("A", EventType::Stay, "stayA");
    s.Entry("A", EventType::Enter, "enterA2");
    s.tw.Step(0.25);
    s.zone.SendTrigger(c.phase, s.Other(c.tag));
    EXPECT_EQ(s.fired, c.fired);
  }
}

TEST(TriggerEventListener, StayFiresOncePerContactCall) {
  for (int steps : {1, 2, 5}) {
    SCOPED_TRACE(steps);
    Scene s;
    s.Entry("A", EventType::Stay, "stay");
    s.Entry("A", EventType::Enter, "enter");
    s.Entry("A", EventType::Exit, "exit");
    s.tw.Step(0.25);
    engine::Collider& other = s.Other("A");
    s.zone.SendTrigger(TriggerPhase::Enter, other);
    for (int i = 0; i < steps; ++i) s.zone.SendTrigger(TriggerPhase::Stay, other);
    s.zone.SendTrigger(TriggerPhase::Exit, other);
    std::vector<std::string> expected{"enter:otherA"};
    // One "stay" for each Stay sent; with steps = 2 the record is enter, stay, stay, exit.
    expected.insert(expected.end(), steps, "stay:otherA");
    expected.push_back("exit:otherA");
    EXPECT_EQ(s.fired, expected);
  }
}

TEST(TriggerEventListener, ColliderMustBeATrigger) {
  struct Case {
    std::string name;
    ZoneCollider collider;
    int errors;
    size_t relayed;
  };
  const std::vector<Case> cases = {
      {"missing collider", ZoneCollider::None, 1, 0},
      {"solid collider", ZoneCollider::Solid, 1, 0},
      {"trigger collider", ZoneCollider::Trigger, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s(c.collider);
    s.Entry("A", EventType::Enter, "enter");
    s.Entry("A", EventType::Stay, "stay");
    s.Entry("A", EventType::Exit, "exit");
    // Three frames, so that a message repeated every frame would be counted more than once; one is
    // expected in all.
    for (int i = 0; i < 3; ++i) s.tw.Step(0.25);
    EXPECT_EQ(s.tw.log().Count("Gate collider must be trigger"), static_cast<size_t>(c.errors));
    EXPECT_EQ(s.tw.log().Contains(engine::LogLevel::Error, "Gate collider must be trigger"), c.errors > 0);
    engine::Collider& other = s.Other("A");
    for (TriggerPhase phase : {TriggerPhase::Enter, TriggerPhase::Stay, TriggerPhase::Exit})
      s.zone.SendTrigger(phase, other);
    // One call for each of the three phases with a trigger collider, none otherwise. The listener
    // itself stays attached and enabled in every case, as checked next.
    EXPECT_EQ(s.fired.size(), c.relayed);
    EXPECT_EQ(s.zone.Get<TriggerEventListener>(), &s.listener);
    EXPECT_TRUE(s.listener.Enabled());
  }
}

// The label is recorded before the list is replaced, because Entry added its callback first.
// Clearing destroys the entries during their own relay, and 64 additions make the vector
// reallocate. Whether "second" still fires is left open; only the first call and the final list
// are fixed.
TEST(TriggerEventListener, EntriesChangedByAListenerDoNotBreakTheRelay) {
  Scene s;
  s.Entry("A", EventType::Enter, "first");
  s.Entry("A", EventType::Enter, "second");
  // The first entry's listener replaces every entry, its own included, and grows the list.
  s.listener.events[0].Event->Add([&s](engine::SceneObject*) {
    s.listener.events.clear();
    for (int i = 0; i < 64; ++i) s.listener.events.push_back({"A", EventType::Enter});
  });
  s.tw.Step(0.25);
  s.zone.SendTrigger(TriggerPhase::Enter, s.Other("A"));
  ASSERT_FALSE(s.fired.empty());
  EXPECT_EQ(s.fired.front(), "first:otherA");
  EXPECT_EQ(s.listener.events.size(), 64u);
}

// The relay on real contacts: a body tagged "A" walks through the zone's trigger.
TEST(TriggerEventListener, RelaysContactsOfThePhysicsScene) {
  Scene s;
  s.Entry("A", EventType::Enter, "enter");
  s.Entry("A", EventType::Stay, "stay");
  s.Entry("A", EventType::Exit, "exit");
  s.Entry("B", EventType::Enter, "enterB");
  engine::SceneObject& walker = s.tw->CreateObject("walker");
  walker.SetTag("A");
  walker.transform.SetPosition({5, 0, 0});
  walker.AddComponent<engine::Collider>();
  // Kinematic, so the body is placed by the test and not moved by forces.
  walker.AddComponent<engine::Rigidbody>().SetKinematic(true);
  s.tw.StepFrames(2, 0.02);
  EXPECT_TRUE(s.fired.empty());
  walker.transform.SetPosition({0.5f, 0, 0});
  // Three frames in contact give one Enter and then two Stays; the frames after moving away give
  // the Exit.
  s.tw.StepFrames(3, 0.02);
  walker.transform.SetPosition({5, 0, 0});
  s.tw.StepFrames(2, 0.02);
  const std::vector<std::string> expected = {"enter:walker", "stay:walker", "stay:walker", "exit:walker"};
  EXPECT_EQ(s.fired, expected);
}

TEST(AnimationEventListener, ClipEventsByName) {
  struct Case {
    std::string event;
    int a;
    int b;
  };
  // Names match by exact case: "triggerA" and the unknown "Attack" reach neither list.
  const std::vector<Case> cases = {{"TriggerA", 1, 0}, {"TriggerB", 0, 1}, {"triggerA", 0, 0}, {"Attack", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    testing_support::TestWorld tw;
    engine::SceneObject& o = tw->CreateObject("Miner");
    auto& relay = o.AddComponent<AnimationEventListener>();
    int a = 0, b = 0;
    relay.onTriggerA.Add([&a] { ++a; });
    relay.onTriggerB.Add([&b] { ++b; });
    tw.Step(0.25);
    o.SendAnimationEvent(c.event);
    EXPECT_EQ(a, c.a);
    EXPECT_EQ(b, c.b);
  }
}

TEST(AnimationEventListener, UnwiredTriggerDoesNothing) {
  testing_support::TestWorld tw;
  engine::SceneObject& o = tw->CreateObject("Miner");
  auto& relay = o.AddComponent<AnimationEventListener>();
  tw.Step(0.25);
  // With no listeners added, both calls must simply return. Afterwards only B is wired, so an A
  // event must leave its count at 0.
  relay.TriggerA();
  relay.TriggerB();
  int b = 0;
  relay.onTriggerB.Add([&b] { ++b; });
  o.SendAnimationEvent("TriggerA");
  EXPECT_EQ(b, 0);
}

}  // namespace
