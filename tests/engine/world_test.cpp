/*
 * Drives a small engine world frame by frame and compares the exact sequence of lifecycle calls
 * with the expected one. Components derived from Recorder append "id.call" strings to a list
 * reached through a global pointer, which the fixture points at its own vector for the length of
 * one test. A test typically changes the scene, steps the world, then takes the list, so an
 * expectation covers what happened since the previous take. Later tests look at hierarchy lookups,
 * templates, per-world statics, clocks and weak references, mostly through return values instead
 * of the call list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/world.h"
#include "support/test_world.h"

using engine::Component;
using engine::Ref;
using engine::SceneObject;
using testing_support::TestWorld;

namespace {

// Null outside a WorldTest body, in which case Record drops the call. Code that records must
// therefore tolerate running with no list attached.
std::vector<std::string>* g_calls = nullptr;

void Record(const std::string& who, const char* what) {
  if (g_calls) g_calls->push_back(who + "." + what);
}

// Records every lifecycle call it gets.
struct Recorder : Component {
  std::string id;
  explicit Recorder(std::string i = "r") : id(std::move(i)) {}
  void OnCreate() override { Record(id, "create"); }
  void OnEnabled() override { Record(id, "enabled"); }
  void OnStart() override { Record(id, "start"); }
  void OnUpdate() override { Record(id, "update"); }
  void OnLateUpdate() override { Record(id, "late"); }
  void OnDisabled() override { Record(id, "disabled"); }
  void OnDestroyed() override { Record(id, "destroyed"); }
};

// Kept apart from Recorder so that tests with long frames see no physics entries: a 0.25 s step
// would otherwise add a run of them to the expected list.
struct PhysicsRecorder : Recorder {
  using Recorder::Recorder;
  void OnPhysicsStep() override { Record(id, "physics"); }
};

// Overrides nothing per frame.
struct Idle : Component {
  int value = 0;
};

class WorldTest : public ::testing::Test {
 protected:
  void SetUp() override { g_calls = &calls; }
  // Members are destroyed after TearDown and in reverse order, so calls dies before tw. Clearing
  // the pointer first keeps any callback made while the world is torn down from writing to a dead
  // vector.
  void TearDown() override { g_calls = nullptr; }
  // Empties the list as it returns it, so calls checked once do not show up in the next
  // expectation.
  std::vector<std::string> Take() { return std::exchange(calls, {}); }
  TestWorld tw;
  std::vector<std::string> calls;
};

using Calls = std::vector<std::string>;

TEST_F(WorldTest, FrameOrderOfOneFrame) {
  SceneObject& o = tw->CreateObject("a");
  o.AddComponent<PhysicsRecorder>("a");
  // Create and enabled arrive inside AddComponent, before any frame has run; start waits for the
  // first step.
  EXPECT_EQ(Take(), (Calls{"a.create", "a.enabled"}));
  tw->AddFrameHook(engine::FramePhase::RunnerUpdate, [] { Record("hook", "runner"); });
  tw->AddFrameHook(engine::FramePhase::FixedStep, [] { Record("hook", "fixed"); });
  tw->AddFrameHook(engine::FramePhase::Render, [] { Record("hook", "render"); });
  // Exactly one fixed step fits in 0.02 s and nothing is left over, so the next frames begin with
  // an empty remainder.
  tw.Step(0.02);
  EXPECT_EQ(Take(), (Calls{"a.start", "hook.runner", "a.physics", "hook.fixed", "a.update", "a.late", "hook.render"}));
  // Two fixed steps in a 0.04 s frame, none in a 0.01 s frame, one once 0.02 s has built up.
  tw.Step(0.04);
  EXPECT_EQ(Take(), (Calls{"hook.runner", "a.physics", "hook.fixed", "a.physics", "hook.fixed", "a.update", "a.late",
                           "hook.render"}));
  tw.Step(0.01);
  EXPECT_EQ(Take(), (Calls{"hook.runner", "a.update", "a.late", "hook.render"}));
  // The 0.01 s kept from the previous frame plus this 0.01 s reaches 0.02 s, which gives one
  // physics step.
  tw.Step(0.01);
  EXPECT_EQ(Take(), (Calls{"hook.runner", "a.physics", "hook.fixed", "a.update", "a.late", "hook.render"}));
}

TEST_F(WorldTest, ComponentsAddedDuringUpdateStartNextFrame) {
  struct Spawner : Component {
    bool done = false;
    void OnUpdate() override {
      if (done) return;
      // Set before creating the child, so that the second frame does not spawn another one and add
      // its calls to the list.
      done = true;
      Owner().GetWorld().CreateObject("child").AddComponent<Recorder>("b");
    }
  };
  tw->CreateObject("s").AddComponent<Spawner>();
  tw.Step();
  // The child is created and enabled immediately, in the middle of the update pass, but gets
  // neither start, update nor late update in that frame.
  EXPECT_EQ(Take(), (Calls{"b.create", "b.enabled"}));
  tw.Step();
  EXPECT_EQ(Take(), (Calls{"b.start", "b.update", "b.late"}));
}

TEST_F(WorldTest, EnableDisableAndActivation) {
  SceneObject& parent = tw->CreateObject("p");
  SceneObject& child = tw->CreateObject("c", &parent);
  auto& r = child.AddComponent<Recorder>("c");
  tw.Step();
  Take();

  // Deactivating the parent changes the child's effective state and leaves its own flag alone,
  // which is why the two getters below disagree.
  parent.SetActive(false);
  EXPECT_FALSE(child.ActiveInHierarchy());
  EXPECT_TRUE(child.ActiveSelf());
  EXPECT_EQ(Take(), (Calls{"c.disabled"}));
  tw.Step();
  EXPECT_EQ(Take(), Calls{});  // inactive: no per-frame calls

  r.SetEnabled(false);  // disabling while inactive: no call now
  // Both the component's flag and the hierarchy must allow it to run. The parent is active again
  // here, but the component is still disabled, so no enabled call is due.
  parent.SetActive(true);
  EXPECT_EQ(Take(), Calls{});
  tw.Step();
  EXPECT_EQ(Take(), Calls{});

  r.SetEnabled(true);
  EXPECT_EQ(Take(), (Calls{"c.enabled"}));  // started already: no second start
  tw.Step();
  EXPECT_EQ(Take(), (Calls{"c.update", "c.late"}));
}

TEST_F(WorldTest, InactiveObjectWaitsForCreateUntilFirstActivation) {
  SceneObject& o = tw->CreateObject("o");
  // Must come before AddComponent: on an active object the create call would already have happened
  // there.
  o.SetActive(false);
  auto& r = o.AddComponent<Recorder>("o");
  tw.Step();
  EXPECT_EQ(Take(), Calls{});
  o.SetActive(true);
  EXPECT_EQ(Take(), (Calls{"o.create", "o.enabled"}));
  tw.Step();
  EXPECT_EQ(Take(), (Calls{"o.start", "o.update", "o.late"}));
  (void)r;
}

TEST_F(WorldTest, DisabledComponentStartsOnlyWhenFirstEnabled) {
  // The callback disables the component before Construct makes lifecycle calls. With a plain
  // CreateObject and AddComponent, enabled would have been sent before SetEnabled(false) could
  // run.
  SceneObject& o = tw->Construct("o", nullptr, [](SceneObject& s) { s.AddComponent<Recorder>("o").SetEnabled(false); });
  EXPECT_EQ(Take(), (Calls{"o.create"}));
  tw.StepFrames(2);
  EXPECT_EQ(Take(), Calls{});
  // The late enable yields enabled first and start second, followed by the per-frame calls in the
  // same frame.
  o.Get<Recorder>()->SetEnabled(true);
  tw.Step();
  EXPECT_EQ(Take(), (Calls{"o.enabled", "o.start", "o.update", "o.late"}));
}

TEST_F(WorldTest, DestructionIsDeferredToTheEndOfTheFrame) {
  SceneObject& parent = tw->CreateObject("p");
  parent.AddComponent<Recorder>("p");
  SceneObject& child = tw->CreateObject("c", &parent);
  child.AddComponent<Recorder>("c");
  tw.Step();
  Take();
  // Refs are taken while both objects live, because the plain references parent and child dangle
  // once the step below has removed them.
  Ref<SceneObject> parentRef = parent;
  Ref<Recorder> childRec = child.Get<Recorder>();

  tw->Destroy(&parent);
  EXPECT_TRUE(parentRef);  // still there until the frame ends
  EXPECT_TRUE(parent.IsDestroying());
  tw.Step();
  // The parent is finished completely before its child, and neither gets an update in the frame
  // after Destroy.
  EXPECT_EQ(Take(), (Calls{"p.disabled", "p.destroyed", "c.disabled", "c.destroyed"}));
  EXPECT_FALSE(parentRef);
  EXPECT_FALSE(childRec);
  EXPECT_TRUE(childRec.Expired());
  EXPECT_EQ(tw->ObjectCount(), 0u);
}

TEST_F(WorldTest, DelayedDestroyAndComponentDestroy) {
  SceneObject& o = tw->CreateObject("o");
  o.AddComponent<Recorder>("a");
  auto& b = o.AddComponent<Recorder>("b");
  tw.Step(0.25);
  Take();
  Ref<SceneObject> ref = o;

  tw->Destroy(&b);
  EXPECT_EQ(o.GetAll<Recorder>().size(), 1u);  // a destroyed component is no longer found
  // Component b gets no update after Destroy, yet its disabled and destroyed calls come at the end
  // of the frame, after a.late.
  tw.Step(0.25);
  EXPECT_EQ(Take(), (Calls{"a.update", "a.late", "b.disabled", "b.destroyed"}));
  EXPECT_EQ(o.Components().size(), 1u);

  // With 0.25 s frames, the first step leaves 0.25 s of the delay and the second reaches 0.5 s.
  // Both values are exact in binary, so no rounding can shift the frame.
  tw->Destroy(&o, 0.5f);
  tw.Step(0.25);
  EXPECT_TRUE(ref);
  tw.Step(0.25);
  EXPECT_FALSE(ref);
}

TEST_F(WorldTest, DestroyDuringDestroyCallbacksIsHandledInTheSameFrame) {
  struct Chain : Component {
    Ref<SceneObject> next;
    void OnDestroyed() override {
      // Requests a destruction while the world is already processing destructions. The single step
      // in the test must therefore pick up work added during that pass.
      if (next) GetWorld().Destroy(next.Get());
    }
  };
  SceneObject& a = tw->CreateObject("a");
  SceneObject& b = tw->CreateObject("b");
  a.AddComponent<Chain>().next = b;
  Ref<SceneObject> rb = b;
  tw->Destroy(&a);
  tw.Step();
  EXPECT_FALSE(rb);
}

TEST_F(WorldTest, OnlyOverridersAreVisited) {
  for (int i = 0; i < 100; ++i) tw->CreateObject("idle").AddComponent<Idle>();
  SceneObject& o = tw->CreateObject("busy");
  o.AddComponent<Recorder>("busy");
  // Uses up the busy object's start call, so the second frame shows purely per-frame calls.
  tw.Step();
  Take();
  tw.Step();
  EXPECT_EQ(Take(), (Calls{"busy.update", "busy.late"}));
}

TEST_F(WorldTest, LookupsFollowHierarchyOrder) {
  SceneObject& root = tw->CreateObject("Root");
  SceneObject& a = tw->CreateObject("A", &root);
  SceneObject& b = tw->CreateObject("B", &root);
  SceneObject& deep = tw->CreateObject("Deep", &a);
  // Deep sits under A and the other component on B. Attaching to Deep first makes no difference to
  // the results, since the tree decides the order.
  auto& inDeep = deep.AddComponent<Idle>();
  auto& inB = b.AddComponent<Idle>();
  inDeep.value = 1;
  inB.value = 2;

  EXPECT_EQ(root.GetInChildren<Idle>(), &inDeep);  // depth first: A's subtree before B
  // The search upwards includes the object it starts from, so Deep finds its own component.
  EXPECT_EQ(deep.GetInParent<Idle>(), &inDeep);
  EXPECT_EQ(tw->FindFirst<Idle>(), &inDeep);
  // Switching A off also hides Deep beneath it. Default lookups now skip to B, while those passing
  // true still reach Deep.
  a.SetActive(false);
  EXPECT_EQ(root.GetInChildren<Idle>(), &inB);
  EXPECT_EQ(root.GetInChildren<Idle>(true), &inDeep);
  EXPECT_EQ(tw->FindFirst<Idle>(), &inB);
  EXPECT_EQ(tw->FindFirst<Idle>(true), &inDeep);
  EXPECT_EQ(tw->FindAll<Idle>(true).size(), 2u);
  EXPECT_EQ(root.GetAllInChildren<Idle>().size(), 1u);

  // Paths: anchored at a root, or matching anywhere; inactive only on request.
  EXPECT_EQ(tw->FindByPath("/Root/B"), &b);
  EXPECT_EQ(tw->FindByPath("Root/B"), &b);
  EXPECT_EQ(tw->FindByPath("B"), &b);
  // A leading slash demands that the first name be a root; B has a parent, so it matches as "B"
  // but not as "/B".
  EXPECT_EQ(tw->FindByPath("/B"), nullptr);
  EXPECT_EQ(tw->FindByPath("/Root/A/Deep"), nullptr);
  EXPECT_EQ(tw->FindByPath("/Root/A/Deep", true), &deep);
  EXPECT_EQ(tw->FindByPath("A/Deep", true), &deep);
  EXPECT_EQ(tw->FindByPath("/Root/Nope"), nullptr);
  // Finds Deep without an extra flag although A is inactive, unlike FindByPath above. The path is
  // relative to the transform it is called on.
  EXPECT_EQ(root.transform.Find("A/Deep"), &deep.transform);
  EXPECT_EQ(deep.Path(), "/Root/A/Deep");

  b.SetTag("Wall");
  EXPECT_EQ(tw->FindWithTag("Wall"), &b);
  EXPECT_EQ(tw->FindAllWithTag("Wall").size(), 1u);
}

TEST_F(WorldTest, TemplatesBuildBeforeLifecycleCalls) {
  struct Tuned : Component {
    int health = 0;
    int seenOnCreate = -1;
    // Copies health at create time: 100 shows that the template body had finished by then, 0 would
    // mean create ran inside AddComponent.
    void OnCreate() override { seenOnCreate = health; }
  };
  tw->RegisterTemplate("Monster", [](SceneObject& root, engine::World& w) {
    root.SetTag("Enemy");
    root.AddComponent<Tuned>().health = 100;
    w.CreateObject("Body", &root).AddComponent<Recorder>("body");
  });
  SceneObject& parent = tw->CreateObject("Spawned");
  SceneObject* m = tw->CreateFrom("Monster", engine::Vector3(1, 2, 3), engine::IdentityRotation(), &parent);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Get<Tuned>()->seenOnCreate, 100);
  EXPECT_EQ(m->Parent(), &parent);
  EXPECT_EQ(m->transform.Position(), engine::Vector3(1, 2, 3));
  // The nested Body object is held back too, and gets its create and enabled calls by the time
  // CreateFrom returns.
  EXPECT_EQ(Take(), (Calls{"body.create", "body.enabled"}));
  SceneObject* second = tw->CreateFrom("Monster");
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, m);
  EXPECT_EQ(second->Parent(), nullptr);

  EXPECT_EQ(tw->CreateFrom("Nope"), nullptr);
  EXPECT_TRUE(tw.log().Contains(engine::LogLevel::Error, "Unknown template \"Nope\""));
}

// The defaults matter: a world that has not touched its copy must read 0 and "default", whatever
// another world has stored.
struct CounterStatics {
  int count = 0;
  std::string name = "default";
};

TEST(WorldStatics, TwoWorldsKeepTheirStaticsApart) {
  TestWorld host("host");
  TestWorld client("client");
  host->Statics<CounterStatics>().count = 5;
  EXPECT_EQ(client->Statics<CounterStatics>().count, 0);
  EXPECT_EQ(client->Statics<CounterStatics>().name, "default");
  client->Statics<CounterStatics>().count = 7;
  EXPECT_EQ(host->Statics<CounterStatics>().count, 5);

  // Current() follows the world being stepped.
  struct WhoAmI : Component {
    std::string seen;
    // Asks for the current world from inside the update, so the recorded name shows which world
    // was current while that one was stepping.
    void OnUpdate() override { seen = engine::World::Current().Name(); }
  };
  auto& h = host->CreateObject("h").AddComponent<WhoAmI>();
  auto& c = client->CreateObject("c").AddComponent<WhoAmI>();
  host.Step();
  client.Step();
  EXPECT_EQ(h.seen, "host");
  EXPECT_EQ(c.seen, "client");
}

TEST(WorldTime, ClocksScaleAndClamp) {
  TestWorld tw;
  tw.Step(0.25);
  tw.Step(0.25);
  EXPECT_DOUBLE_EQ(tw->Time().GameTime(), 0.5);
  EXPECT_FLOAT_EQ(tw->Time().DeltaTime(), 0.25f);
  tw->Time().SetTimeScale(0.5f);
  // Scaled by 0.5, the 0.25 s frame adds 0.125 s to game time (0.5 to 0.625), while real time
  // grows by the full 0.25 s to 0.75.
  tw.Step(0.25);
  EXPECT_DOUBLE_EQ(tw->Time().GameTime(), 0.625);
  EXPECT_FLOAT_EQ(tw->Time().DeltaTime(), 0.125f);
  EXPECT_FLOAT_EQ(tw->Time().UnscaledDeltaTime(), 0.25f);
  EXPECT_DOUBLE_EQ(tw->Time().FrameRealTime(), 0.75);
  // Back to 1 so that the stalled frame adds the maximum delta itself, not half of it.
  tw->Time().SetTimeScale(1.0f);
  tw.Step(10.0);  // a stall is clamped for game time, not for real time
  EXPECT_NEAR(tw->Time().GameTime(), 0.625 + engine::Time::kDefaultMaximumDeltaTime, 1e-9);
  EXPECT_DOUBLE_EQ(tw->Time().FrameRealTime(), 10.75);
  EXPECT_EQ(tw->Time().FrameCount(), 4u);
}

TEST(WorldRef, HandlesReadNullOnceTheObjectIsGone) {
  TestWorld tw;
  Ref<Idle> never;
  EXPECT_FALSE(never);
  // Expired separates a reference that once had a target and lost it from one that was never set;
  // both test false.
  EXPECT_FALSE(never.Expired());
  SceneObject& o = tw->CreateObject("o");
  Ref<Idle> a = &o.AddComponent<Idle>();
  Ref<Component> base = a;
  Ref<Idle> copy = a;
  EXPECT_EQ(a.Get(), copy.Get());
  tw->Destroy(&o);
  tw.Step();
  EXPECT_FALSE(a);
  EXPECT_FALSE(base);
  EXPECT_TRUE(copy.Expired());
  // Assigning null makes the reference unset again, so it stops counting as expired.
  copy = nullptr;
  EXPECT_FALSE(copy.Expired());
}

}  // namespace
