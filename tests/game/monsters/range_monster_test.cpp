/*
 * Runs a ranged monster in a single world, from choosing to attack through the zone's countdown to
 * the damage. A test calls SpawnAt first, which fills `monster` and `range`, then places players
 * and sets monster->Target by hand. It steps frames until a zone appears or the skill flag
 * changes, and reads the outcome from the damage logs, the state and the flag. Expected times and
 * distances follow the tuning in KindSettings.
 */
#include "game/monsters/range_monster.h"

#include <gtest/gtest.h>

#include "engine/math.h"
#include "game/monsters/explosion_zone.h"
#include "game/monsters/monster_kind_templates.h"
#include "monster_kinds_support.h"
#include "net/movers.h"

namespace {

using monster_kinds_testing::DamageLog;
using monster_kinds_testing::KindWorld;
using Sources::Monster::ExplosionZone;
using Sources::Monster::MonsterController;
using Sources::Monster::RangeMonster;
using State = MonsterController::State;

// These repeat the values set in KindSettings and have to change together with them.
constexpr float kRadius = 2.0f;        // range.explosionRadius
constexpr float kDuration = 1.5f;      // range.explosionDuration
constexpr int kDamage = 15;            // range.damage
constexpr float kPlayerRadius = 0.4f;  // the player's capsule

struct RangeFixture : ::testing::Test {
  KindWorld w;
  MonsterController* monster = nullptr;
  RangeMonster* range = nullptr;

  void SpawnAt(engine::Vector3 position = {}) {
    monster = w.Monster(Sources::Monster::kRangeMonsterTemplate, position);
    ASSERT_NE(monster, nullptr);
    range = monster->Owner().Get<RangeMonster>();
    ASSERT_NE(range, nullptr);
  }
  // Looks the zone up afresh and gives null once it has been removed, so tests can use it to wait
  // for the zone and to check that it has gone.
  ExplosionZone* Zone() { return w.world().FindFirst<ExplosionZone>(); }
};

// Current health is the telling check: had the controller copied the base health before the tuning
// was applied, it would not match the tuned 40.
TEST_F(RangeFixture, TakesItsTuningBeforeTheControllerCopiesTheBaseHealth) {
  SpawnAt();
  EXPECT_EQ(monster->BaseHealth, 40);
  EXPECT_EQ(monster->CurrentHealth.Get(), 40);
  EXPECT_FLOAT_EQ(monster->DetectionInterval, 0.5f);
}

// The zone lands under the target, explodes explosionDuration later where it was made, and damages
// exactly the players inside its radius.
struct Bystander {
  const char* name;
  float offset;  // from the target, along x, away from the monster
  bool hit;
};

class ZoneExplosion : public RangeFixture, public ::testing::WithParamInterface<Bystander> {};

TEST_P(ZoneExplosion, DamagesOnlyInsideTheRadiusAfterTheCountdown) {
  SpawnAt();
  Sources::MonsterTarget* target = w.Target({6.0f, 0.0f, 0.0f});
  Sources::MonsterTarget* bystander = w.Target({6.0f + GetParam().offset, 0.0f, 0.0f});
  ASSERT_TRUE(target && bystander);
  DamageLog targetLog, bystanderLog;
  monster_kinds_testing::Record(w.world(), *target, targetLog);
  monster_kinds_testing::Record(w.world(), *bystander, bystanderLog);
  // Set by hand so that the zone is cast at this player and not at the bystander, and without
  // waiting for a detection pass.
  monster->Target = target;

  ASSERT_TRUE(w.StepUntil([&] { return Zone() != nullptr; }, 0.5));
  const double castAt = w.Now();
  EXPECT_EQ(monster->CurrentState(), State::Attack);
  EXPECT_TRUE(range->IsSkillExecution.Get());
  ExplosionZone* zone = Zone();
  const engine::Vector3 at = zone->GetTransform().Position();
  EXPECT_NEAR(at.x, 6.0f, 1e-4f);
  EXPECT_NEAR(at.y, 0.15f, 1e-4f);
  // The visual is scaled by the diameter: a radius of 2 gives 4.
  EXPECT_NEAR(zone->visual->transform.LocalScale().x, 2.0f * kRadius, 1e-5f);

  ASSERT_TRUE(w.StepUntil([&] { return !targetLog.entries.empty(); }, kDuration + 0.5));
  // Both moments are seen at frame boundaries, so the measured countdown may be off by about a
  // frame; 1.5 frames is 0.025 s.
  EXPECT_NEAR(targetLog.entries[0].time - castAt, kDuration, 1.5 / 60.0);
  EXPECT_EQ(targetLog.Total(), kDamage);
  EXPECT_EQ(bystanderLog.Total(), GetParam().hit ? kDamage : 0);
  // The fill has grown to full size; the zone is gone shortly after.
  w.StepSeconds(0.2);
  EXPECT_EQ(Zone(), nullptr);
}

// The capsule counts, not just its centre. Grazing stands 2.35 away, outside the radius of 2, but
// its near edge is at 1.95 and it is hit. Outside stands at 2.7 with its near edge at 2.3 and is
// spared.
INSTANTIATE_TEST_SUITE_P(Cases, ZoneExplosion,
                         ::testing::Values(Bystander{"Inside", kRadius - 1.0f, true},
                                           Bystander{"Grazing", kRadius + kPlayerRadius - 0.05f, true},
                                           Bystander{"Outside", kRadius + kPlayerRadius + 0.3f, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RangeFixture, ATargetThatLeavesTheCircleInTimeIsNotHit) {
  SpawnAt();
  Sources::MonsterTarget* target = w.Target({6.0f, 0.0f, 0.0f});
  // This second player stays in the circle as a witness: its hit proves the explosion took place,
  // so the other's empty log means it escaped.
  Sources::MonsterTarget* stays = w.Target({6.5f, 0.0f, 0.0f});
  DamageLog log, staysLog;
  monster_kinds_testing::Record(w.world(), *target, log);
  monster_kinds_testing::Record(w.world(), *stays, staysLog);
  monster->Target = target;
  ASSERT_TRUE(w.StepUntil([&] { return Zone() != nullptr; }, 0.5));
  // Four units along z is well past the 2.4 at which a capsule of radius 0.4 stops touching the
  // circle.
  target->Owner().Get<net::CharacterMover>()->Teleport({6.0f, 0.0f, 4.0f});
  ASSERT_TRUE(w.StepUntil([&] { return !staysLog.entries.empty(); }, kDuration + 0.3));
  EXPECT_TRUE(log.entries.empty());
}

// All three players stand inside the circle, the outer two about 0.71 from its centre, so the cap
// alone decides the count. Which of them are hit is left open.
TEST_F(RangeFixture, AnExplosionProcessesAtMostTwoColliders) {
  SpawnAt();
  DamageLog logs[3];
  Sources::MonsterTarget* target = w.Target({6.0f, 0.0f, 0.0f});
  Sources::MonsterTarget* others[] = {w.Target({6.5f, 0.0f, 0.5f}), w.Target({6.5f, 0.0f, -0.5f})};
  monster_kinds_testing::Record(w.world(), *target, logs[0]);
  monster_kinds_testing::Record(w.world(), *others[0], logs[1]);
  monster_kinds_testing::Record(w.world(), *others[1], logs[2]);
  monster->Target = target;
  ASSERT_TRUE(w.StepUntil([&] { return Zone() != nullptr; }, 0.5));
  w.StepSeconds(kDuration + 0.2);
  int hit = 0;
  for (const auto& log : logs) hit += log.entries.empty() ? 0 : 1;
  EXPECT_EQ(hit, ExplosionZone::kMaxHits);
}

TEST_F(RangeFixture, TheMonstersDeathRemovesItsZoneBeforeItExplodes) {
  SpawnAt();
  Sources::MonsterTarget* target = w.Target({6.0f, 0.0f, 0.0f});
  DamageLog log;
  monster_kinds_testing::Record(w.world(), *target, log);
  monster->Target = target;
  ASSERT_TRUE(w.StepUntil([&] { return Zone() != nullptr; }, 0.5));
  monster_kinds_testing::Hit(*monster, 1000);
  w.Step();
  EXPECT_EQ(Zone(), nullptr);
  // Waits 1.8 s, longer than the 1.5 s countdown, so a zone that had survived would have left an
  // entry in the log.
  w.StepSeconds(kDuration + 0.3);
  EXPECT_TRUE(log.entries.empty());
}

TEST_F(RangeFixture, AHitBreaksOffTheAttackAndThePauseEndsInIdle) {
  SpawnAt();
  Sources::MonsterTarget* target = w.Target({6.0f, 0.0f, 0.0f});
  DamageLog log;
  monster_kinds_testing::Record(w.world(), *target, log);
  monster->Target = target;
  ASSERT_TRUE(w.StepUntil([&] { return range->IsSkillExecution.Get(); }, 0.5));
  // Counted before the hit, since the wait above is for the flag and not for the zone. The later
  // check compares against this number.
  const size_t zones = w.world().FindAll<ExplosionZone>().size();
  // One point out of 40 health interrupts the monster without killing it.
  monster_kinds_testing::Hit(*monster, 1);
  w.Step();
  EXPECT_FALSE(range->IsSkillExecution.Get());
  EXPECT_EQ(monster->CurrentState(), State::ReceiveHit);
  // Turning the flag off makes nothing new.
  EXPECT_EQ(w.world().FindAll<ExplosionZone>().size(), zones);
  ASSERT_TRUE(w.StepUntil([&] { return monster->CurrentState() != State::ReceiveHit; }, 1.0));
  EXPECT_EQ(monster->CurrentState(), State::Idle);
  // The zone made before the hit still explodes.
  EXPECT_TRUE(w.StepUntil([&] { return log.Total() == kDamage; }, kDuration));
}

// Range decisions on the host: in range it waits facing the target until the interval allows an
// attack; out of range it runs.
struct RangeCase {
  const char* name;
  float distance;
  State expected;
};

class RangeDecision : public RangeFixture, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(RangeDecision, StartsAnAttackOnlyWithinAttackDistance) {
  SpawnAt();
  monster->Target = w.Target({GetParam().distance, 0.0f, 0.0f});
  // Three frames are enough to decide but not to close the gap: at speed 3 the monster covers
  // 0.15, so the 9.5 case is still beyond 9.0.
  w.tw.StepFrames(3);
  EXPECT_EQ(monster->CurrentState(), GetParam().expected);
  EXPECT_EQ(range->IsSkillExecution.Get(), GetParam().expected == State::Attack);
}

// The limit is inclusive: a target at exactly 9.0 is attacked.
INSTANTIATE_TEST_SUITE_P(Cases, RangeDecision,
                         ::testing::Values(RangeCase{"Near", 4.0f, State::Attack},
                                           RangeCase{"ExactlyAtAttackDistance", 9.0f, State::Attack},
                                           RangeCase{"BeyondAttackDistance", 9.5f, State::Run}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RangeFixture, AfterAnAttackItWaitsInIdleUntilTheIntervalAllowsTheNext) {
  SpawnAt();
  monster->Target = w.Target({5.0f, 0.0f, 0.0f});
  ASSERT_TRUE(w.StepUntil([&] { return range->IsSkillExecution.Get(); }, 0.5));
  const double first = w.Now();
  ASSERT_TRUE(w.StepUntil([&] { return !range->IsSkillExecution.Get(); }, 3.0));
  // The flag stays up for the length of the attack state, give or take 2.5 frames.
  EXPECT_NEAR(w.Now() - first, RangeMonster::kAttackStateDuration, 2.5 / 60.0);
  w.Step();
  EXPECT_EQ(monster->CurrentState(), State::Idle);
  ASSERT_TRUE(w.StepUntil([&] { return range->IsSkillExecution.Get(); }, 1.0));
  // The interval runs from start to start: the second attack comes 3.0 s after `first`, not 3.0 s
  // after the first one ended.
  EXPECT_NEAR(w.Now() - first, 3.0, 2.5 / 60.0);
}

}  // namespace
