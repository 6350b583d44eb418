// The health pool: hits, death, regeneration, heals and the health bar.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "combat_test_support.h"
#include "game/combat/health_bar.h"
#include "game/combat/hud_controller.h"

namespace {

using combat_testing::HealEffects;
using combat_testing::StepUntil;
using core_testing::CoreWorld;
using core_testing::HostAndClient;
using Sources::Health;
using Sources::Player;

// Members initialise in declaration order: the player is spawned first, then `health` binds to its
// pool, so `player` must stay declared above `health`.
struct HealthWorld : CoreWorld {
  Player* player = Spawn(net::PlayerSlot(0));
  Health& health = *player->health;
  std::vector<std::string> events;

  HealthWorld() {
    // Each entry records whether the pool was active when the event was raised. Comparing the
    // event list therefore also checks that a killing hit raises its hit event while the pool is
    // still active, and its death event after it has gone inactive.
    health.onHit.Add([this] { events.push_back(health.Active.Get() ? "hit" : "hit:inactive"); });
    health.onDeath.Add([this] { events.push_back(health.Active.Get() ? "death:active" : "death"); });
    Step();
  }
  // One tick later (the single-player runner ticks once per 1/60 s frame).
  void NextTick() {
    // Waits for the tick number to change instead of counting frames, for at most 10 frames.
    const auto tick = runner->Tick();
    StepUntil([this] { Step(); }, [&] { return runner->Tick() != tick; }, 10);
  }
};

TEST(HealthTest, AKillingHitRaisesHitThenDeathAndASecondHitIsIgnored) {
  HealthWorld w;
  w.health.Hit(40);
  w.health.Hit(60);  // exactly what is left
  w.health.Hit(10);  // same tick, dead pool
  EXPECT_EQ(w.events, (std::vector<std::string>{"hit", "hit", "death"}));
  EXPECT_EQ(w.health.CurrentHealth.Get(), 0);
  EXPECT_FALSE(w.health.Active.Get());
  EXPECT_FALSE(w.player->Alive());
}

TEST(HealthTest, DamageIsClampedToThePoolAndNegativeDamageHeals) {
  struct Case {
    int start, damage, expected;
    // Results stay within 0 to 100: 50 - 150 stops at 0 and kills, while 50 + 80 stops at 100. A
    // damage of 0 leaves a full pool active.
    bool dead;
  } cases[] = {
      {100, 30, 70, false}, {50, 150, 0, true}, {50, -20, 70, false}, {50, -80, 100, false}, {100, 0, 100, false},
  };
  for (const Case& c : cases) {
    HealthWorld w;
    // Written straight into the pool, so each case starts at its own value without an earlier hit.
    w.health.CurrentHealth = c.start;
    w.health.Hit(c.damage);
    EXPECT_EQ(w.health.CurrentHealth.Get(), c.expected) << c.start << " - " << c.damage;
    EXPECT_EQ(!w.health.Active.Get(), c.dead) << c.start << " - " << c.damage;
  }
}

TEST(HealthTest, HitsAfterTheMatchEndedAreIgnoredWithoutAnEvent) {
  HealthWorld w;
  w.gm().IsPlaying = false;
  w.health.Hit(30);
  EXPECT_EQ(w.health.CurrentHealth.Get(), 100);
  EXPECT_TRUE(w.events.empty());
}

// The pool goes 100, 70, 60. With hits at 0 s and 3 s the refill is due at 7 s; a wait still
// counted from the first hit would end at 4 s, and the check for 60 would find 100.
TEST(HealthTest, APoolRefillsAfterTheDelayWithoutHitsAndEachHitRestartsTheWait) {
  HealthWorld w;  // regeneration delay 4 s
  w.health.Hit(30);
  w.StepSeconds(3.0);
  w.health.Hit(10);  // restarts the wait
  const double secondHit = w.runner->SimulationTime();
  // Stops on the last tick before the delay ends, when one more tick of 1/60 s would reach it. The
  // 1e-6 absorbs rounding in the summed times.
  ASSERT_TRUE(StepUntil([&] { w.NextTick(); },
                        [&] { return w.runner->SimulationTime() + 1.0 / 60.0 >= secondHit + 4.0 - 1e-6; }));
  EXPECT_EQ(w.health.CurrentHealth.Get(), 60) << "still within the delay of the second hit";
  // The first tick at or after the (networked, thousandths) refill time refills completely.
  while (w.runner->SimulationTime() + 1e-6 < w.health.NextRegenerationTime.Get()) {
    EXPECT_EQ(w.health.CurrentHealth.Get(), 60);
    w.NextTick();
  }
  EXPECT_EQ(w.health.CurrentHealth.Get(), 100);
  // The refill may come at most one tick after the 4 s are over.
  EXPECT_LE(w.runner->SimulationTime(), secondHit + 4.0 + 1.0 / 60.0 + 1e-6);
}

TEST(HealthTest, ADeadPoolDoesNotRegenerateButAnyHealRevivesIt) {
  HealthWorld w;
  w.health.Hit(100);
  w.StepSeconds(4.5);  // past the regeneration delay, before the reborn
  EXPECT_EQ(w.health.CurrentHealth.Get(), 0);
  EXPECT_FALSE(w.health.Active.Get());
  // Only a change of this value is checked, so the test does not depend on which value it starts
  // with.
  const bool healed = w.health.Healed.Get();
  w.health.AddCurrentHealth(0);
  // Being active is separate from having health: after a heal of 0 the pool is active again with 0
  // health.
  EXPECT_TRUE(w.health.Active.Get());
  EXPECT_EQ(w.health.CurrentHealth.Get(), 0);
  EXPECT_NE(w.health.Healed.Get(), healed);
  w.Step();
  EXPECT_EQ(HealEffects(w.player->Owner()), 1) << "a heal of 0 still plays the effect";
}

TEST(HealthNetTest, AHealPlaysItsEffectOnEveryPeerAboveThePlayerAndTheEffectRemovesItself) {
  HostAndClient net;
  Player* hostPlayer = net.OnHost([&] { return core_testing::SpawnPlayer(*net.host->runner, net::PlayerSlot(1)); });
  net.StepSeconds(0.3);
  Player* onClient = net.OnClientOf(hostPlayer);
  ASSERT_NE(onClient, nullptr);
  net.OnHost([&] {
    hostPlayer->health->Hit(50);  // a recent hit: no refill yet
    hostPlayer->health->AddCurrentHealth(20);
    return 0;
  });
  auto step = [&] { net.harness.Step(); };
  // Waits at most 120 frames, 2 s, which is shorter than the regeneration delay, so the pool still
  // shows 100 - 50 + 20 = 70 below.
  ASSERT_TRUE(StepUntil(
      step, [&] { return HealEffects(onClient->Owner()) == 1; }, 120));
  EXPECT_EQ(HealEffects(hostPlayer->Owner()), 1);
  EXPECT_EQ(onClient->health->CurrentHealth.Get(), 70);
  for (Player* p : {hostPlayer, onClient}) {
    engine::SceneObject* effect = nullptr;
    for (engine::Transform* c : p->GetTransform().Children())
      if (c->Owner().Name() == "HealOnceLoop") effect = &c->Owner();
    ASSERT_NE(effect, nullptr);
    EXPECT_NEAR(effect->transform.Position().y - p->GetTransform().Position().y, 1.5f, 1e-4f);
    ASSERT_NE(effect->Get<engine::ParticleBurst>(), nullptr);
  }
  // The sum reaches 0 only when both peers have dropped their effect.
  ASSERT_TRUE(StepUntil(
      step, [&] { return HealEffects(onClient->Owner()) + HealEffects(hostPlayer->Owner()) == 0; }, 300));
  EXPECT_EQ(HealEffects(onClient->Owner()), 0) << "played once, not again";
}

TEST(HealthBarTest, TheBarFollowsThePoolAndFadesOutOnlyAtZero) {
  struct Case {
    int health;
    float ratio, alpha;
  } cases[] = {{100, 1.0f, 1.0f}, {60, 0.6f, 1.0f}, {1, 0.01f, 1.0f}, {0, 0.0f, 0.0f}};
  for (const Case& c : cases) {
    HealthWorld w;
    w.player->UserName = "Hosty";
    w.player->GetHud()->Init(w.player);
    Sources::HealthBar* bar = w.player->GetHud()->healthBar.Get();
    ASSERT_NE(bar, nullptr);
    EXPECT_FLOAT_EQ(bar->sliderBar->Value(), 1.0f);
    EXPECT_FLOAT_EQ(bar->view->alpha, 1.0f);
    // The full case takes no hit, so it shows the bar as `Init` left it.
    if (c.health < 100) w.health.Hit(100 - c.health);
    // Long enough for the half-second fade-out to finish, and too short for regeneration to refill
    // the pool.
    w.StepSeconds(0.7);
    EXPECT_NEAR(bar->sliderBar->Value(), c.ratio, 1e-4f) << c.health;
    EXPECT_FLOAT_EQ(bar->view->alpha, c.alpha) << c.health;
  }
}

TEST(HealthBarTest, AHealRightAfterDeathLeavesTheBarVisible) {
  HealthWorld w;
  w.player->UserName = "Hosty";
  w.player->GetHud()->Init(w.player);
  Sources::HealthBar* bar = w.player->GetHud()->healthBar.Get();
  w.health.Hit(100);
  w.StepSeconds(0.1);             // the half-second fade-out is under way
  w.health.AddCurrentHealth(30);  // a shorter fade in, which ends before that fade-out would
  // The fade-out had about 0.4 s left, so it would have ended within this second; if it were still
  // running beside the fade in, it could pull alpha back to 0. Regeneration is not due yet either,
  // so the bar stays at 30 of 100.
  w.StepSeconds(1.0);
  EXPECT_FLOAT_EQ(bar->view->alpha, 1.0f);
  EXPECT_NEAR(bar->sliderBar->Value(), 0.3f, 1e-4f);
}

}  // namespace
