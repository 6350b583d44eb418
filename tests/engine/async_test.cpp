/*
 * Checks coroutine routines, awaitable tasks and delayed calls on a world whose clock moves only
 * when the test steps it. Routines belong to a component: they run at once to their first wait,
 * resume during later steps and end with their owner. Tasks carry a result from a source through
 * awaiting coroutines to callbacks. Runner logs a word at each point it reaches, so the tests can
 * tell from the log which waits have ended.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/world.h"
#include "support/test_world.h"

using engine::Component;
using engine::NextFrame;
using engine::RealSeconds;
using engine::Routine;
using engine::Seconds;
using engine::Task;
using engine::TaskSource;
using engine::WaitUntil;
using testing_support::TestWorld;

namespace {

struct Runner : Component {
  std::vector<std::string> log;
  int* frames = nullptr;

  // Each letter is logged just after a wait ends, so the last entry shows which wait the routine
  // is in now.
  Routine Steps() {
    log.push_back("a");
    co_await NextFrame{};
    log.push_back("b");
    co_await Seconds{0.5};
    log.push_back("c");
    co_await RealSeconds{0.5};
    log.push_back("d");
  }
  // Has no end of its own and logs once per frame, so a log that stops growing proves that it was
  // stopped from outside.
  Routine Forever() {
    for (;;) {
      log.push_back("tick");
      co_await NextFrame{};
    }
  }
  void Ping() { log.push_back("ping"); }
  void Pong() { log.push_back("pong"); }
};

TEST(Routine, TimingOnTheManualClock) {
  TestWorld tw;
  auto& r = tw->CreateObject("r").AddComponent<Runner>();
  auto handle = r.StartRoutine(r.Steps());
  EXPECT_EQ(r.log, (std::vector<std::string>{"a"}));  // runs at once to the first suspension
  EXPECT_TRUE(handle.Running());
  // This step ends the one-frame wait and starts the 0.5 s wait, so its own 0.25 s does not count
  // towards that.
  tw.Step(0.25);
  EXPECT_EQ(r.log.back(), "b");
  tw.Step(0.25);
  EXPECT_EQ(r.log.back(), "b");
  tw.Step(0.25);  // 0.5 s of game time since the wait began
  EXPECT_EQ(r.log.back(), "c");
  // Real seconds ignore the time scale.
  tw->Time().SetTimeScale(0.0f);
  tw.Step(0.25);
  EXPECT_EQ(r.log.back(), "c");
  // Two steps of 0.25 s make 0.5 s of real time, although game time stood still.
  tw.Step(0.25);
  EXPECT_EQ(r.log.back(), "d");
  EXPECT_FALSE(handle.Running());
  EXPECT_EQ(tw->PendingRoutineCount(), 0u);
}

TEST(Routine, WaitUntilChecksOncePerFrameAndPassesAtOnceWhenTrue) {
  TestWorld tw;
  bool flag = false;
  int after = 0;
  struct W : Component {
    // The coroutine keeps references, not copies, so flag and after must live until it has
    // finished.
    Routine Run(bool& flag, int& after) {
      co_await WaitUntil{[] { return true; }};
      ++after;
      co_await WaitUntil{[&] { return flag; }};
      ++after;
    }
  };
  auto& w = tw->CreateObject("w").AddComponent<W>();
  w.StartRoutine(w.Run(flag, after));
  // A condition that is already true does not suspend, so the first increment happens inside
  // StartRoutine.
  EXPECT_EQ(after, 1);
  tw.StepFrames(3);
  EXPECT_EQ(after, 1);
  flag = true;
  tw.Step();
  EXPECT_EQ(after, 2);
}

TEST(Routine, StopsWithItsOwner) {
  struct Cases {
    const char* name;
    std::function<void(TestWorld&, engine::SceneObject&, Runner&, engine::RoutineHandle&)> stop;
  };
  const std::vector<Cases> cases = {
      {"destroyed", [](TestWorld& tw, engine::SceneObject& o, Runner&, auto&) { tw->Destroy(&o); }},
      {"deactivated", [](TestWorld&, engine::SceneObject& o, Runner&, auto&) { o.SetActive(false); }},
      {"stop all", [](TestWorld&, engine::SceneObject&, Runner& r, auto&) { r.StopAllRoutines(); }},
      {"stop one", [](TestWorld&, engine::SceneObject&, Runner& r, auto& h) { r.StopRoutine(h); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestWorld tw;
    auto& o = tw->CreateObject("o");
    auto& r = o.AddComponent<Runner>();
    auto h = r.StartRoutine(r.Forever());
    tw.Step();
    const size_t ticks = r.log.size();
    // In the "destroyed" case the component goes away with its object, and r would then dangle.
    // The Ref turns false, which is why the log is read only behind the check below.
    engine::Ref<Runner> alive = r;
    c.stop(tw, o, r, h);
    tw.Step();
    if (alive) {
      EXPECT_EQ(r.log.size(), ticks);
    }
    tw.Step();
    EXPECT_FALSE(h.Running());
    // Holds for each way of stopping: no suspended routine stays behind in the world.
    EXPECT_EQ(tw->PendingRoutineCount(), 0u);
  }
}

TEST(Routine, RefusedOnAnInactiveObject) {
  TestWorld tw;
  auto& o = tw->CreateObject("sleepy");
  auto& r = o.AddComponent<Runner>();
  o.SetActive(false);
  auto h = r.StartRoutine(r.Forever());
  EXPECT_FALSE(h.Running());
  // Not even the first "tick" was logged: calling Forever() only creates the coroutine, and its
  // body runs when StartRoutine accepts it.
  EXPECT_TRUE(r.log.empty());
  EXPECT_TRUE(tw.log().Contains(engine::LogLevel::Error, "Routine not started: \"sleepy\" is inactive"));
}

// Takes the input task by value, so the coroutine frame holds its own handle while suspended. The
// extra frame after the await makes completion observable step by step.
Task<int> Twice(Task<int> input) {
  const int v = co_await input;
  co_await NextFrame{};
  co_return v * 2;
}

TEST(TaskTest, ResultsFlowThroughAwaitsAndCallbacks) {
  TestWorld tw;
  TaskSource<int> source;
  Task<int> doubled = Twice(source.GetTask());
  int seen = 0;
  doubled.OnCompleted([&](const int& v) { seen = v; });
  tw.Step();
  // The source has no result yet, so stepping the world cannot move the await forward.
  EXPECT_FALSE(doubled.IsDone());
  EXPECT_TRUE(source.SetResult(21));
  EXPECT_FALSE(source.SetResult(5));  // first result wins
  tw.Step();  // resumes on this frame's routine step, then waits a frame
  EXPECT_FALSE(doubled.IsDone());
  tw.Step();
  ASSERT_TRUE(doubled.IsDone());
  EXPECT_EQ(doubled.Result(), 42);
  EXPECT_EQ(seen, 42);  // callbacks run in the routine step, after the completion

  // A finished task continues at once when awaited.
  Task<int> ready = Twice(doubled);
  // One step is enough this time: the input is already done, so only the one-frame wait inside
  // Twice remains.
  tw.Step();
  EXPECT_EQ(ready.Result(), 84);
}

TEST(TaskTest, AWorldCanBeDestroyedWithSuspendedWork) {
  // Held by pointer so that the test can destroy the world early, while the source and the task
  // handle live on.
  auto tw = std::make_unique<TestWorld>();
  TaskSource<int> never;
  // One task waiting for a result that never comes and one endless routine: two kinds of suspended
  // work for the world to drop.
  Task<int> pending = Twice(never.GetTask());
  auto& r = (*tw)->CreateObject("o").AddComponent<Runner>();
  r.StartRoutine(r.Forever());
  (*tw).Step();
  tw.reset();  // frames are destroyed, nothing leaks or runs (checked under the sanitizers)
  // The handle can still be asked after the world is gone, and it reports unfinished.
  EXPECT_FALSE(pending.IsDone());
}

TEST(DelayedCall, RunsOnceAfterTheDelayUnlessCancelled) {
  TestWorld tw;
  auto& o = tw->CreateObject("o");
  auto& r = o.AddComponent<Runner>();
  r.CallLater(&Runner::Ping, 0.5f);
  // Added second but due first: calls run by their due time, not in the order they were requested.
  r.CallLater(&Runner::Pong, 0.25f);
  EXPECT_TRUE(r.IsCallLaterPending(&Runner::Ping));
  tw.Step(0.25);
  EXPECT_EQ(r.log, (std::vector<std::string>{"pong"}));
  tw.Step(0.25);
  EXPECT_EQ(r.log, (std::vector<std::string>{"pong", "ping"}));
  EXPECT_FALSE(r.IsCallLaterPending(&Runner::Ping));

  r.CallLater(&Runner::Ping, 0.25f);
  r.CallLater(&Runner::Pong, 0.25f);
  // Calls are identified by their method, so this removes Ping and leaves Pong, due at the same
  // moment, in place.
  r.CancelCallLater(&Runner::Ping);
  tw.Step(0.25);
  EXPECT_EQ(r.log.back(), "pong");
  // pong, ping, pong: the cancelled call added nothing.
  EXPECT_EQ(r.log.size(), 3u);

  // Cancelled with the owner.
  r.CallLater(&Runner::Ping, 0.25f);
  tw->Destroy(&o);
  tw.Step(0.25);
  tw.Step(0.25);
  // The log went away with its owner, so the test asks the world instead: the pending call did not
  // keep the object alive.
  EXPECT_EQ(tw->ObjectCount(), 0u);
}

}  // namespace
