// The bot's priority state machine: its pacing, the order it asks its states in, the calls a state
// gets as it is chosen, re-chosen, replaced or dropped, the lock, and the ranking it refuses by.

#include "game/bot/state_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "engine/random.h"
#include "engine/scene_object.h"
#include "game/bot/bot_controller.h"
#include "game/bot/states/oxygen_finish_go_to_space_ship.h"
#include "game/bot/states/unloading_mine.h"
#include "support/test_world.h"

namespace {

using Sources::Bot::IState;
using Sources::Bot::StateMachine;

// What the fake states were asked, in order: "<name>.<call>".
using Journal = std::vector<std::string>;

// A made-up state; its rank comes from the machine's own ranking (Rank<0> best).
template <int N>
class Fake final : public IState {
 public:
  Fake(Journal& journal, std::string name) : _journal(journal), _name(std::move(name)) {}

  // Set by a test to steer the machine: wants is the answer Check gives, lock the one Lock gives.
  bool wants = false;
  bool lock = false;

  bool Lock() const override { return lock; }
  void SetLock(bool value) override { lock = value; }
  void Start() override { Note("Start"); }
  void Refresh() override { Note("Refresh"); }
  void Update() override { Note("Update"); }
  bool Check() override {
    // Noted before answering, so the journal also shows states that were asked and refused.
    Note("Check");
    return wants;
  }
  void Stop() override { Note("Stop"); }
  // The same name for every N. The ranks still differ, because the machine's ranking goes by type
  // and not by this name.
  std::string_view TypeName() const override { return "Fake"; }

 private:
  void Note(const char* call) { _journal.push_back(_name + "." + call); }
  Journal& _journal;
  std::string _name;
};

// Would run whenever asked, so when the machine leaves it out, the missing rank is the reason and
// not its answer.
class Unranked final : public IState {
 public:
  bool Lock() const override { return false; }
  void SetLock(bool) override {}
  void Start() override {}
  void Refresh() override {}
  void Update() override {}
  bool Check() override { return true; }
  void Stop() override {}
  std::string_view TypeName() const override { return "Unranked"; }
};

// Best rank first. The fixture's machine gets this list in place of the global ranking.
const std::vector<std::type_index> kFakeOrders = {typeid(Fake<0>), typeid(Fake<1>), typeid(Fake<2>)};

class StateMachineTest : public ::testing::Test {
 protected:
  template <int N>
  Fake<N>& Add(const std::string& name) {
    // The machine takes ownership, so the reference is taken before the move. It stays valid when
    // the machine sorts its states, as that moves the pointers and not the objects. N must be 0, 1
    // or 2, the ranked types.
    auto state = std::make_unique<Fake<N>>(journal, name);
    Fake<N>& ref = *state;
    machine.AddState(std::move(state));
    return ref;
  }

  // Steps frames, updating the machine after each, until a pass has asked or called anything
  // (at most two seconds); returns what it did and clears the journal.
  Journal Pass() {
    journal.clear();
    // 120 frames at 60 a second are 2 seconds, several times the longest wait between passes. An
    // empty result therefore means that the machine does nothing, not that the pass was late.
    for (int frame = 0; frame < 120 && journal.empty(); ++frame) {
      tw.Step();
      machine.Update();
    }
    Journal out = journal;
    journal.clear();
    return out;
  }

  testing_support::TestWorld tw;
  // A fixed seed, so the waits drawn between passes are the same in every run.
  engine::Random random{7};
  StateMachine machine{random, kFakeOrders};
  Journal journal;
};

TEST_F(StateMachineTest, PassesComeEveryThreeToFiveTenthsOfASecondAfterStart) {
  auto& a = Add<0>("a");
  a.wants = true;
  machine.Start();
  EXPECT_EQ(machine.CurrentState(), nullptr);
  std::vector<double> passes;
  // Taken at Start, so the first gap checks that the first pass also waits its interval.
  double last = tw->Time().GameTime();
  for (int frame = 0; frame < 60 * 20; ++frame) {
    tw.Step();
    machine.Update();
    if (!journal.empty()) {
      const double now = tw->Time().GameTime();
      passes.push_back(now - last);
      last = now;
      journal.clear();
    }
    if (passes.empty()) {
      EXPECT_EQ(machine.CurrentState(), nullptr);
    }
  }
  // Waits of 0.3 to 0.5 seconds average about 0.4, which makes some 50 passes in 20 seconds.
  ASSERT_GE(passes.size(), 40u);
  double shortest = 1.0, longest = 0.0;
  for (double gap : passes) {
    EXPECT_GE(gap, 0.3 - 1e-4);
    // A pass can happen only as a frame is updated, so a wait of 0.5 seconds may show up to one
    // frame longer.
    EXPECT_LE(gap, 0.5 + 1.0 / 60.0 + 1e-4);
    shortest = std::min(shortest, gap);
    longest = std::max(longest, gap);
  }
  // Drawn anew each pass, not one fixed interval.
  EXPECT_GT(longest - shortest, 0.1);
  EXPECT_EQ(machine.CurrentState(), &a);
}

TEST_F(StateMachineTest, AsksBestRankedFirstAndStopsAskingAtTheFirstThatWants) {
  // Registered worst first: the machine sorts them.
  auto& c = Add<2>("c");
  auto& a = Add<0>("a");
  auto& b = Add<1>("b");
  b.wants = c.wants = true;
  machine.Start();
  // The state c wants to run too but is missing here: asking ends with b. The chosen state also
  // gets its first Update in the same pass as its Start.
  EXPECT_EQ(Pass(), (Journal{"a.Check", "b.Check", "b.Start", "b.Update"}));
  EXPECT_EQ(machine.CurrentState(), &b);
  (void)a;
}

TEST_F(StateMachineTest, ChoosingReChoosingReplacingAndDropping) {
  auto& a = Add<0>("a");
  auto& b = Add<1>("b");
  machine.Start();
  struct Case {
    bool aWants, bWants;
    Journal expected;
    IState* current;
  };
  // The cases build on each other, since each pass starts from the state the one before left
  // current. The same wishes give b.Start in the first case and b.Refresh in the second, because b
  // is already running by then.
  const std::vector<Case> cases = {
      {false, true, {"a.Check", "b.Check", "b.Start", "b.Update"}, &b},
      {false, true, {"a.Check", "b.Check", "b.Refresh", "b.Update"}, &b},
      // A new choice starts without a Stop for the old one.
      {true, true, {"a.Check", "a.Start", "a.Update"}, &a},
      {false, true, {"a.Check", "b.Check", "b.Start", "b.Update"}, &b},
      // Nobody wants to run: the current one is stopped.
      {false, false, {"a.Check", "b.Check", "b.Stop"}, nullptr},
      {false, false, {"a.Check", "b.Check"}, nullptr},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    a.wants = cases[i].aWants;
    b.wants = cases[i].bWants;
    EXPECT_EQ(Pass(), cases[i].expected);
    EXPECT_EQ(machine.CurrentState(), cases[i].current);
  }
}

TEST_F(StateMachineTest, ALockedStateRunsOnUntilItsLockClears) {
  auto& a = Add<0>("a");
  auto& b = Add<1>("b");
  b.wants = true;
  machine.Start();
  EXPECT_EQ(Pass(), (Journal{"a.Check", "b.Check", "b.Start", "b.Update"}));
  b.lock = true;
  a.wants = true;
  // While the lock holds, a pass asks nobody, not even the better-ranked a that wants to run; it
  // just updates the locked state.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Pass(), (Journal{"b.Update"}));
  b.lock = false;
  // The first pass after the lock clears asks from the top again, and a takes over without a Stop
  // for b.
  EXPECT_EQ(Pass(), (Journal{"a.Check", "a.Start", "a.Update"}));
  EXPECT_EQ(machine.CurrentState(), &a);
}

TEST_F(StateMachineTest, TheSameTypeTwiceKeepsBothInInsertionOrder) {
  auto& first = Add<1>("first");
  auto& best = Add<0>("best");
  auto& second = Add<1>("second");
  ASSERT_EQ(machine.States().size(), 3u);
  // The best rank moves to the front although it was added second, while the two of equal rank
  // keep the order they were added in.
  EXPECT_EQ(machine.States()[0].get(), &best);
  EXPECT_EQ(machine.States()[1].get(), &first);
  EXPECT_EQ(machine.States()[2].get(), &second);
  second.wants = true;
  machine.Start();
  EXPECT_EQ(Pass(), (Journal{"best.Check", "first.Check", "second.Check", "second.Start", "second.Update"}));
}

TEST_F(StateMachineTest, StopStopsTheCurrentStateAndThePasses) {
  auto& a = Add<0>("a");
  a.wants = true;
  machine.Start();
  EXPECT_EQ(Pass(), (Journal{"a.Check", "a.Start", "a.Update"}));
  machine.Stop();
  // The journal is read without another frame, so the state was stopped within the call itself and
  // not at a later pass.
  EXPECT_EQ(journal, (Journal{"a.Stop"}));
  EXPECT_EQ(machine.CurrentState(), nullptr);
  EXPECT_FALSE(machine.IsRunning());
  EXPECT_TRUE(Pass().empty());
  // Started again: a fresh first choice.
  machine.Start();
  // Start and not Refresh, because stopping left no current state to go on with.
  EXPECT_EQ(Pass(), (Journal{"a.Check", "a.Start", "a.Update"}));
}

TEST_F(StateMachineTest, AnUnrankedTypeIsRefusedWithAnError) {
  machine.AddState(std::make_unique<Unranked>());
  // A refused state is not kept at all, so it can never be asked; the error in the log is the
  // trace it leaves.
  EXPECT_TRUE(machine.States().empty());
  EXPECT_TRUE(tw.log().Contains(engine::LogLevel::Error, "Missing bot state order Unranked"));
}

// The global ranking, as a registered bot gets it.
TEST(BotStateOrderTest, ABotsStatesAreRankedAndTheUnrankedOnesRefused) {
  testing_support::TestWorld tw;
  auto& bot = tw->CreateObject("Bot").AddComponent<Bot::BotController>();
  tw.Step();
  ASSERT_TRUE(bot.stateMachine);
  std::vector<std::string> names;
  for (const auto& state : bot.stateMachine->States()) names.emplace_back(state->TypeName());
  // The order is part of what is tested: picking a skill comes before fleeing, and patrolling
  // comes last, as it would otherwise keep states below it from being asked.
  EXPECT_EQ(names, (std::vector<std::string>{"SelectSkill", "RunAwayFromMonster", "FollowPlayer", "StayInPosition",
                                             "CollectFreeIngot", "GoToCreateMiner", "PatrolRoaming"}));
  engine::Random random{1};
  // Built without a list of its own, so the global ranking applies, in which the two states added
  // next have no place.
  StateMachine machine(random);
  machine.AddState(std::make_unique<Sources::Bot::States::UnloadingMine>(bot));
  machine.AddState(std::make_unique<Sources::Bot::States::OxygenFinishGoToSpaceShip>(bot));
  EXPECT_TRUE(machine.States().empty());
  for (const char* type : {"UnloadingMine", "OxygenFinishGoToSpaceShip"})
    EXPECT_TRUE(tw.log().Contains(engine::LogLevel::Error, std::string("Missing bot state order ") + type)) << type;
}

}  // namespace
