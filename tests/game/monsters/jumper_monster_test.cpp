/*
 * Tests the jumper's attack from a target in reach to the landing: a shake, during which an
 * indicator lies on the ground, then a leap along that indicator in which collisions deal damage.
 * The fixture spawns one monster and keeps its controller and jumper component; SpawnAt must come
 * first, as the other helpers use those pointers unchecked. A test then gives the monster a target
 * and steps the world. The controller's Attack state already holds in the shake, while
 * IsAttackState turns true when the leap starts, which is how the tests tell the two phases apart.
 */
#include "game/monsters/jumper_monster.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/physics/collider.h"
#include "engine/physics/physics_scene.h"
#include "engine/physics/rigidbody.h"
#include "game/monsters/monster_kind_templates.h"
#include "monster_kinds_support.h"
#include "net/movers.h"

namespace {

using monster_kinds_testing::DamageLog;
using monster_kinds_testing::KindWorld;
using Sources::Monster::JumperMonster;
using Sources::Monster::MonsterController;
using State = MonsterController::State;

constexpr int kDamage = 20;  // jumper.damage

// Counts the collisions its object takes part in.
struct CollisionCounter : engine::Component {
  int count = 0;
  void OnCollisionEnter(const engine::Collision&) override { ++count; }
};

struct JumperFixture : ::testing::Test {
  KindWorld w;
  MonsterController* monster = nullptr;
  JumperMonster* jumper = nullptr;

  // The gtest ASSERT macros need a function that returns void, so the results are handed over
  // through the fields.
  void SpawnAt(engine::Vector3 position = {}) {
    monster = w.Monster(Sources::Monster::kJumperMonsterTemplate, position);
    ASSERT_NE(monster, nullptr);
    jumper = monster->Owner().Get<JumperMonster>();
    ASSERT_NE(jumper, nullptr);
  }
  engine::Vector3 Position() { return monster->GetTransform().Position(); }
  bool LeapStarted() { return jumper->IsAttackState(); }
  // Steps through the shake and the leap; false when the leap never ran.
  bool StepThroughLeap() {
    // If the leap does not start within the first limit, the second wait is skipped. The result is
    // also false when a leap starts but does not end within 0.5.
    if (!w.StepUntil([&] { return LeapStarted(); }, 1.5)) return false;
    return w.StepUntil([&] { return !LeapStarted(); }, 0.5);
  }
  // What the monster's rigid body would report when it touches `target`.
  engine::Collision Touch(Sources::MonsterTarget& target) {
    // Just the collider is filled in and the rest keeps its defaults, so a test can call
    // OnCollisionEnter directly at a moment it picks, without a physics contact.
    engine::Collision c;
    c.collider = target.Owner().Get<engine::Collider>();
    return c;
  }
};

TEST_F(JumperFixture, TakesItsTuningOnCreation) {
  SpawnAt();
  EXPECT_EQ(monster->BaseHealth, 80);
  EXPECT_EQ(monster->CurrentHealth.Get(), 80);
  EXPECT_FLOAT_EQ(monster->DetectionInterval, 0.5f);
}

// A target in reach starts a jump: the indicator lies on the ground at the monster's feet and points
// at the target, and the leap ends 8 units along it and 1 up, however near the target was.
struct JumpCase {
  const char* name;
  engine::Vector3 monster;
  engine::Vector3 target;
};

class JumpStart : public JumperFixture, public ::testing::WithParamInterface<JumpCase> {};

TEST_P(JumpStart, MarksTheGroundThenLeapsEightUnitsAlongTheMark) {
  const JumpCase& c = GetParam();
  SpawnAt(c.monster);
  // Given by hand, so the jump does not depend on the monster's own choice of target.
  monster->Target = w.Target(c.target);
  w.Step();
  ASSERT_EQ(monster->CurrentState(), State::Attack);
  engine::SceneObject* indicator = jumper->Indicator();
  ASSERT_NE(indicator, nullptr);
  // Read after the step that starts the attack, so it is compared with the mark made in that same
  // step.
  const engine::Vector3 start = Position();
  const engine::Vector3 mark = indicator->transform.Position();
  EXPECT_NEAR(mark.x, start.x, 1e-4f);
  EXPECT_FLOAT_EQ(mark.y, 0.0f);
  EXPECT_NEAR(mark.z, start.z, 1e-4f);
  engine::Vector3 toTarget = c.target - start;
  // Flattened before it is normalised: a height difference would otherwise shorten the horizontal
  // part and put the expected landing short of 8 units.
  toTarget.y = 0.0f;
  const engine::Vector3 direction = glm::normalize(toTarget);
  const engine::Vector3 forward = indicator->transform.Forward();
  EXPECT_NEAR(forward.x, direction.x, 1e-4f);
  EXPECT_NEAR(forward.z, direction.z, 1e-4f);

  // The shake holds the monster where it is.
  ASSERT_TRUE(w.StepUntil([&] { return LeapStarted(); }, 1.5));
  EXPECT_NEAR(glm::length(Position() - start), 0.0f, 0.05f);
  ASSERT_TRUE(w.StepUntil([&] { return !LeapStarted(); }, 0.5));
  // In the Diagonal case the target is (3, 0, 4) away, so the direction is (0.6, 0, 0.8) and the
  // leap ends at (2 + 4.8, 1, -1 + 6.4) = (6.8, 1, 5.4), 3 units past a target that was 5 away.
  const engine::Vector3 end = mark + direction * 8.0f + engine::Vector3{0.0f, 1.0f, 0.0f};
  EXPECT_NEAR(Position().x, end.x, 1e-3f);
  EXPECT_NEAR(Position().y, end.y, 1e-3f);
  EXPECT_NEAR(Position().z, end.z, 1e-3f);
  EXPECT_EQ(monster->CurrentState(), State::Run);
  // The state is back to Run as soon as the leap ends, but the indicator is required to be gone
  // just one step later.
  w.Step();
  EXPECT_EQ(jumper->Indicator(), nullptr);
}

// The targets are 4, 5 and 7 units away. The last one shows that the limit itself still counts as
// in reach; the next test uses 7.5, which does not.
INSTANTIATE_TEST_SUITE_P(Cases, JumpStart,
                         ::testing::Values(JumpCase{"AlongX", {0.0f, 0.0f, 0.0f}, {4.0f, 0.0f, 0.0f}},
                                           JumpCase{"Diagonal", {2.0f, 0.0f, -1.0f}, {5.0f, 0.0f, 3.0f}},
                                           JumpCase{
                                               "ExactlyAtAttackDistance", {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -7.0f}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(JumperFixture, ATargetBeyondReachStartsNoJump) {
  SpawnAt();
  monster->Target = w.Target({7.5f, 0.0f, 0.0f});
  w.tw.StepFrames(5);
  EXPECT_EQ(monster->CurrentState(), State::Run);
  EXPECT_EQ(jumper->Indicator(), nullptr);
}

// Collisions deal damage only while the leap is under way, every one of them.
TEST_F(JumperFixture, CollisionsDamageOnlyDuringTheLeapAndEachCounts) {
  SpawnAt();
  Sources::MonsterTarget* target = w.Target({5.0f, 0.0f, 0.0f});
  // Stands 20 units off, out of the path of an 8 unit leap, so the damage logged for it comes from
  // the hand-made touches and not from physics. The log does not record the monster's real target.
  Sources::MonsterTarget* other = w.Target({0.0f, 0.0f, 20.0f});
  DamageLog log;
  monster_kinds_testing::Record(w.world(), *other, log);
  monster->Target = target;
  w.Step();
  ASSERT_EQ(monster->CurrentState(), State::Attack);

  jumper->OnCollisionEnter(Touch(*other));  // during the shake
  EXPECT_EQ(log.Total(), 0);
  ASSERT_TRUE(w.StepUntil([&] { return LeapStarted(); }, 1.5));
  // The same target is touched twice in one leap and pays twice, 2 * 20 = 40: there is no limit of
  // one hit per target.
  jumper->OnCollisionEnter(Touch(*other));
  jumper->OnCollisionEnter(Touch(*other));
  EXPECT_EQ(log.Total(), 2 * kDamage);
  ASSERT_TRUE(w.StepUntil([&] { return !LeapStarted(); }, 0.5));
  jumper->OnCollisionEnter(Touch(*other));  // after the leap
  EXPECT_EQ(log.Total(), 2 * kDamage);
}

TEST_F(JumperFixture, ALeapThroughATargetDamagesItThroughPhysics) {
  SpawnAt();
  // The leap runs from x = 0 to x = 8, so a target at 4 stands in its way and is hit by a real
  // contact.
  Sources::MonsterTarget* target = w.Target({4.0f, 0.0f, 0.0f});
  DamageLog log;
  monster_kinds_testing::Record(w.world(), *target, log);
  monster->Target = target;
  w.Step();
  ASSERT_TRUE(w.StepUntil([&] { return LeapStarted(); }, 1.5));
  EXPECT_TRUE(log.entries.empty());
  ASSERT_TRUE(w.StepUntil([&] { return !LeapStarted(); }, 0.5));
  // A lower bound, because each new contact within the leap adds another 20.
  EXPECT_GE(log.Total(), kDamage);
}

TEST_F(JumperFixture, ATargetTouchingDuringTheShakeTakesNothing) {
  SpawnAt();
  Sources::MonsterTarget* target = w.Target({5.0f, 0.0f, 0.0f});
  // Proves that the two bodies really met; without it, an empty damage log could just mean that
  // they never touched.
  auto& contacts = target->Owner().AddComponent<CollisionCounter>();
  DamageLog log;
  monster_kinds_testing::Record(w.world(), *target, log);
  monster->Target = target;
  w.Step();
  ASSERT_EQ(monster->CurrentState(), State::Attack);
  // Walks into the shaking monster.
  target->Owner().Get<net::CharacterMover>()->Teleport(Position() + engine::Vector3{0.9f, 0.0f, 0.0f});
  ASSERT_TRUE(w.StepUntil([&] { return contacts.count > 0; }, 0.5));
  // The contact must fall within the shake, or the test would say nothing about it.
  ASSERT_FALSE(LeapStarted());
  w.StepSeconds(0.2);
  EXPECT_TRUE(log.entries.empty());
}

// A hit or the death during the shake takes the indicator away: no landing point, so no leap and
// nothing that could deal damage afterwards.
struct InterruptCase {
  const char* name;
  int damage;
  State after;
};

class ShakeInterrupted : public JumperFixture, public ::testing::WithParamInterface<InterruptCase> {};

// With 80 health, a hit of 1 leaves the monster alive and it goes back to Run, while 1000 kills
// it. Both must cancel the jump.
TEST_P(ShakeInterrupted, RemovesTheIndicatorAndSkipsTheLeap) {
  SpawnAt();
  monster->Target = w.Target({5.0f, 0.0f, 0.0f});
  w.Step();
  ASSERT_NE(jumper->Indicator(), nullptr);
  const engine::Vector3 start = Position();
  w.StepSeconds(0.3);
  monster_kinds_testing::Hit(*monster, GetParam().damage);
  w.Step();
  EXPECT_EQ(jumper->Indicator(), nullptr);
  bool leapt = false;
  // Looks after every step, because a leap that had started and ended again would not show in the
  // state at the end.
  for (int i = 0; i < 90; ++i) {
    w.Step();
    leapt = leapt || LeapStarted();
  }
  EXPECT_FALSE(leapt);
  EXPECT_LT(std::abs(Position().x - start.x), 0.1f);
  EXPECT_EQ(monster->CurrentState(), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShakeInterrupted,
                         ::testing::Values(InterruptCase{"Hit", 1, State::Run},
                                           InterruptCase{"Death", 1000, State::Death}),
                         [](const auto& info) { return std::string(info.param.name); });

// With the target straight below, the horizontal direction has zero length, and normalising it
// would give NaN. The test asks for a finite landing 8 units away in whatever direction, as there
// is none to expect.
TEST_F(JumperFixture, ATargetAtItsFeetGivesAFiniteLeap) {
  SpawnAt();
  // A bodiless target kept exactly under the monster, after physics and before the jump decision.
  Sources::MonsterTarget* target = nullptr;
  w.world().Construct("Dummy", nullptr,
                      [&](engine::SceneObject& o) { target = &o.AddComponent<Sources::MonsterTarget>(); });
  // Moves the target back under the monster in the fixed step, so the horizontal distance is still
  // zero when the jump is decided.
  const engine::HookId hook = w.world().AddFrameHook(engine::FramePhase::FixedStep, [&] {
    target->GetTransform().SetPosition({Position().x, 0.0f, Position().z});
  });
  // Runs the hook once before the monster gets its target, so the target is already in place by
  // then.
  w.Step();
  monster->Target = target;
  w.Step();
  // Taken out before the leap so the target stops following the monster, and before the locals
  // that the hook captures by reference go out of scope.
  w.world().RemoveFrameHook(hook);
  ASSERT_NE(jumper->Indicator(), nullptr);
  const engine::Vector3 mark = jumper->Indicator()->transform.Position();
  ASSERT_TRUE(StepThroughLeap());
  const engine::Vector3 p = Position();
  ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
  EXPECT_NEAR(glm::length(engine::Vector3{p.x - mark.x, 0.0f, p.z - mark.z}), 8.0f, 1e-3f);
  EXPECT_NEAR(p.y, 1.0f, 1e-3f);
}

}  // namespace
