// The healing skills: a heal and a larger pool when chosen, their effects on every peer, and a
// choice made while the player waits for its reborn.
#include "game/skills/healing_skills.h"

#include <gtest/gtest.h>

#include "game/combat/combat_test_support.h"

namespace {

using combat_testing::HealEffects;
using core_testing::CoreWorld;
using core_testing::HostAndClient;
using Sources::Health;
using Sources::Player;
using Sources::Skill::HealIncreaseSkill;
using Sources::Skill::HealPoolIncreaseSkill;

struct HealWorld : CoreWorld {
  Player* player = Spawn(net::PlayerSlot(0));
  Health& health = *player->health;
  HealWorld() { Step(); }
  template <class Skill>
  Skill& SkillOf() {
    return *player->Owner().GetInChildren<Skill>(true);
  }
  int HpUpEffects() {
    int n = 0;
    for (engine::ParticleBurst* b : world().FindAll<engine::ParticleBurst>(true))
      if (b->look == Sources::Skill::kHpUpEffectTemplate) ++n;
    return n;
  }
};

TEST(HealingSkillsTest, TheSkillsSitUnderTheSkillsObjectNamedWithTheirKeys) {
  HealWorld w;
  EXPECT_EQ(w.SkillOf<HealIncreaseSkill>().Key(), "HealIncrease");
  EXPECT_EQ(w.SkillOf<HealPoolIncreaseSkill>().Key(), "HealPoolIncrease");
  EXPECT_EQ(w.SkillOf<HealPoolIncreaseSkill>().Owner().transform.Parent()->Owner().Name(), "Skills");
}

TEST(HealingSkillsTest, HealAndPoolAfterTheChoice) {
  struct Case {
    bool pool;
    int start, health, base;
  } cases[] = {
      {false, 100, 100, 100},  // full: no number changes
      {false, 40, 50, 100},   {false, 95, 100, 100}, {true, 100, 110, 110}, {true, 40, 50, 110},
  };
  for (const Case& c : cases) {
    HealWorld w;
    if (c.start < 100) w.health.Hit(100 - c.start);
    w.Step();
    const int healsBefore = HealEffects(w.player->Owner());
    if (c.pool)
      w.SkillOf<HealPoolIncreaseSkill>().Active();
    else
      w.SkillOf<HealIncreaseSkill>().Active();
    w.Step();
    EXPECT_EQ(w.health.CurrentHealth.Get(), c.health) << c.pool << " " << c.start;
    EXPECT_EQ(w.health.BaseHealth, c.base) << c.pool << " " << c.start;
    EXPECT_GT(HealEffects(w.player->Owner()), healsBefore) << "the heal effect plays, even at full health";
    if (c.pool) {
      EXPECT_EQ(w.HpUpEffects(), 1);
      EXPECT_EQ(HealEffects(w.SkillOf<HealPoolIncreaseSkill>().Owner()), 1);
    }
  }
}

TEST(HealingSkillsTest, ADamagedLargerPoolRegeneratesToItsNewSize) {
  HealWorld w;
  w.health.Hit(60);
  w.SkillOf<HealPoolIncreaseSkill>().Active();
  w.Step();
  ASSERT_EQ(w.health.CurrentHealth.Get(), 50);
  w.StepSeconds(4.5);  // regeneration delay 4 s after the last hit
  EXPECT_EQ(w.health.CurrentHealth.Get(), 110);
}

// A heal does not bring a dead player back before its reborn: it would shoot from a hidden body
// that no monster targets. The larger pool still counts and the reborn fills it.
TEST(HealingSkillsTest, AChoiceWhileWaitingForTheRebornDoesNotReviveEarly) {
  for (bool pool : {false, true}) {
    HealWorld w;
    w.health.Hit(100);
    w.Step();
    auto* reborn = w.player->Get<Sources::RebornController>();
    ASSERT_TRUE(reborn->Active.Get());
    if (pool)
      w.SkillOf<HealPoolIncreaseSkill>().Active();
    else
      w.SkillOf<HealIncreaseSkill>().Active();
    w.Step();
    EXPECT_EQ(w.health.CurrentHealth.Get(), 0) << pool;
    EXPECT_FALSE(w.health.Active.Get()) << pool;
    EXPECT_FALSE(w.player->Alive()) << pool;
    EXPECT_TRUE(combat_testing::StepUntil([&] { w.Step(); }, [&] { return !reborn->Active.Get(); }, 600));
    w.Step();
    EXPECT_EQ(w.health.CurrentHealth.Get(), pool ? 110 : 100) << pool;
    EXPECT_TRUE(w.player->Alive()) << pool;
  }
}

TEST(HealingSkillsNetTest, AClientPlaysThePoolEffectsOnce) {
  HostAndClient hc;
  Player* p = hc.OnHost([&] { return core_testing::SpawnPlayer(*hc.host->runner, net::PlayerSlot(1)); });
  ASSERT_NE(p, nullptr);
  hc.StepSeconds(0.5);
  Player* seen = hc.OnClientOf(p);
  ASSERT_NE(seen, nullptr);
  auto* skill = seen->Owner().GetInChildren<HealPoolIncreaseSkill>(true);
  ASSERT_EQ(HealEffects(skill->Owner()), 0);
  net::LinkSettings slow;
  slow.latency = 0.1;
  hc.harness.network().SetLinkSettings(slow);
  // Every peer runs the choice of a human player; the client's own object, predicted, hears back late.
  hc.OnHost([&] { p->Owner().GetInChildren<HealPoolIncreaseSkill>(true)->Active(); });
  hc.OnClient([&] { skill->Active(); });
  // Effects remove themselves when played out: count each one as it appears.
  int played = 0, live = 0;
  for (int i = 0; i < 60; ++i) {
    hc.StepSeconds(1.0 / 60.0);
    const int now = HealEffects(skill->Owner());
    if (now > live) played += now - live;
    live = now;
  }
  EXPECT_TRUE(skill->Selected.Get());
  EXPECT_EQ(played, 1);
  EXPECT_EQ(seen->health->BaseHealth, 110);
  EXPECT_EQ(seen->health->CurrentHealth.Get(), 110);
}

}  // namespace
