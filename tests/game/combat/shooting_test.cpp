// Automatic aim and fire: the target chosen, the aim delay, the fire interval, the on-screen test
// of the controlling peer, and the shot handed on to a bullet that damages the monster.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/animator.h"
#include "game/combat/combat_stats.h"
#include "game/combat/health.h"
#include "game/combat/movement_controller.h"
#include "game/monsters/detection_utility.h"
#include "shooting_test_support.h"

namespace {

using shoot_testing::Health;
using Sources::Monster::MonsterController;
using State = MonsterController::State;

// One single-player match with the gun tuning, in game.
struct Match {
  core_testing::CoreWorld w{shoot_testing::GunSettings()};

  Match() {
    shoot_testing::RegisterDummy(w.world());
    core_testing::SpawnSessionManager(*w.runner);
    Sources::Network::SessionManager::SetState(Sources::Network::PlayState::INGAME);
  }
  Sources::Player* SpawnPlayer(engine::Vector3 at = {}, bool bot = false) {
    Sources::Player* p = w.Spawn(bot ? net::PlayerSlot::None() : w.runner->LocalPlayer(), at, bot);
    w.Step();
    return p;
  }
  MonsterController* Dummy(engine::Vector3 at) { return shoot_testing::SpawnDummy(*w.runner, at); }
  template <class Pred>
  bool StepUntil(Pred&& done, double seconds) {
    for (long i = 0, n = std::lround(seconds * 60.0); i < n; ++i) {
      if (done()) return true;
      w.Step();
    }
    return done();
  }
  // Frames stepped until the next shot of `shooting`, at most `limit`; -1 when none came.
  int FramesToNextShot(Sources::ShootingController& shooting, int limit = 120) {
    const int before = shooting.ShotsFired();
    for (int i = 1; i <= limit; ++i) {
      w.Step();
      if (shooting.ShotsFired() != before) return i;
    }
    return -1;
  }
  void AddLevelCamera(engine::Vector3 eye) { canvas = &shoot_testing::AddLevelCamera(w.world(), eye); }
  engine::Canvas* canvas = nullptr;
};

Sources::ShootingController& Shooting(Sources::Player* p) { return *p->Get<Sources::ShootingController>(); }
bool Aiming(Sources::Player* p) { return p->body->Get<engine::Animator>()->GetBool("aim"); }

TEST(ShootingTest, AShotBecomesABulletThatDamagesTheMonster) {
  Match m;
  Sources::Player* player = m.SpawnPlayer();
  MonsterController* monster = m.Dummy({0.0f, 0.0f, 6.0f});
  ASSERT_NE(monster, nullptr);
  ASSERT_TRUE(m.StepUntil([&] { return Health(monster) < 1000; }, 2.0));
  EXPECT_EQ(Health(monster), 980);
  const auto* stats = player->Get<Sources::CombatStats>();
  EXPECT_EQ(stats->shots, 1);
  EXPECT_EQ(stats->hits, 1);
  EXPECT_EQ(Shooting(player).ShotsFired(), 1);
  // The muzzle flash at the muzzle, and the shot sound's pitch within its bounds.
  const auto* weapon = player->Get<Sources::WeaponEffect>();
  EXPECT_EQ(weapon->EffectsPlayed(), 1);
  EXPECT_GE(weapon->LastPitch(), weapon->minPitch);
  EXPECT_LE(weapon->LastPitch(), weapon->maxPitch);
  ASSERT_EQ(shoot_testing::Effects(m.w.world(), Sources::kMuzzleFlashTemplate), 1);
  const auto* flash = m.w.world().FindFirst<engine::ParticleBurst>(true);
  for (auto* b : m.w.world().FindAll<engine::ParticleBurst>(true))
    if (b->look == Sources::kMuzzleFlashTemplate) flash = b;
  EXPECT_LT(glm::distance(flash->GetTransform().Position(), weapon->muzzle->transform.Position()), 0.2f);
}

// The player at the origin searches from its pivot 1 m up; detection 12 m, attack range 10 m.
TEST(ShootingTest, TheNearestLivingMonsterWithinDetectionIsFacedAndShotWithinAttackRange) {
  struct Monster {
    engine::Vector3 at;
    bool dead = false;
  };
  struct Case {
    const char* name;
    std::vector<Monster> monsters;
    int target;  // index, -1: none
    bool fires;
  };
  const Case cases[] = {
      {"nothing within detection", {{{0, 0, 12.5f}}}, -1, false},
      {"within detection, beyond attack range", {{{0, 0, 11.0f}}}, 0, false},
      {"a dead nearer monster is passed over", {{{3, 0, 0}, true}, {{0, 0, 6}}}, 1, true},
      {"of two at the same distance the later one", {{{5, 0, 0}}, {{-5, 0, 0}}}, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Match m;
    Sources::Player* player = m.SpawnPlayer();
    std::vector<MonsterController*> monsters;
    for (const Monster& k : c.monsters) {
      monsters.push_back(m.Dummy(k.at));
      if (k.dead) monsters.back()->SetCurrentState(State::Death);
    }
    m.w.StepSeconds(1.0);
    MonsterController* expected = c.target < 0 ? nullptr : monsters[c.target];
    EXPECT_EQ(player->movementController->LookTarget.Get(), expected);
    EXPECT_EQ(Aiming(player), expected != nullptr);
    EXPECT_EQ(Shooting(player).ShotsFired() > 0, c.fires);
    for (size_t i = 0; i < monsters.size(); ++i) {
      if (static_cast<int>(i) == c.target) continue;
      EXPECT_EQ(Health(monsters[i]), 1000) << i;
    }
  }
}

// With 0.16 s of aim delay the first shot comes on the 10th frame after the last frame without a
// target; a target on every frame, even another one, does not wait again.
TEST(ShootingTest, TheAimDelayRunsFromTheLastTickWithoutATarget) {
  Match m;
  Sources::Player* player = m.SpawnPlayer();
  auto& shooting = Shooting(player);
  MonsterController* first = m.Dummy({0, 0, 6});
  EXPECT_EQ(m.FramesToNextShot(shooting), 10);

  // Out of sight for a while, then back: the delay starts over.
  first->GetTransform().SetPosition({0, 0, 40});
  m.w.StepSeconds(1.0);
  EXPECT_FALSE(Aiming(player));
  EXPECT_EQ(player->movementController->LookTarget.Get(), nullptr);
  first->GetTransform().SetPosition({0, 0, 6});
  EXPECT_EQ(m.FramesToNextShot(shooting), 10);

  // Straight from one target to another: only the fire interval (30 ticks) separates the shots.
  MonsterController* second = m.Dummy({6, 0, 0});
  first->GetTransform().SetPosition({0, 0, 40});
  EXPECT_EQ(m.FramesToNextShot(shooting), 30);
  EXPECT_EQ(player->movementController->LookTarget.Get(), second);
}

// A shot every ceil(0.5 × 60) = 30 ticks; the attack-speed skill's shorter interval (0.8 ×) counts from
// the next shot on: ceil(0.4 × 60) = 24.
TEST(ShootingTest, ShotsComeExactlyTheIntervalApartAndAShorterIntervalAppliesFromTheNextShot) {
  Match m;
  Sources::Player* player = m.SpawnPlayer();
  auto& shooting = Shooting(player);
  m.Dummy({0, 0, 6});
  std::vector<int32_t> shots;
  int32_t seen = shooting.fireTick.Get();
  for (int i = 0; i < 240 && shots.size() < 5; ++i) {
    m.w.Step();
    if (shooting.fireTick.Get() == seen) continue;
    seen = shooting.fireTick.Get();
    shots.push_back(seen);
    if (shots.size() == 2) shooting.ShootInterval *= 0.8f;
  }
  ASSERT_EQ(shots.size(), 5u);
  EXPECT_EQ(shots[1] - shots[0], 30);
  EXPECT_EQ(shots[2] - shots[1], 30);  // the timer of shot 2 was made before the change
  EXPECT_EQ(shots[3] - shots[2], 24);
  EXPECT_EQ(shots[4] - shots[3], 24);
}

// The peer that controls a player does not shoot what is off its screen, and shakes its camera with
// each shot; the host's simulation of a bot has no screen to test, shoots, and shakes nothing.
TEST(ShootingTest, AnOffScreenTargetIsFacedButNotShotByTheControllingPeerWhileABotShootsIt) {
  struct Case {
    const char* name;
    engine::Vector3 eye;
    bool bot;
    bool onScreen;
    bool fires;
  };
  const Case cases[] = {
      {"own player, target on screen", {0, 20, -10}, false, true, true},
      {"own player, target off screen", {0, 20, -100}, false, false, false},
      {"bot, target off screen", {0, 20, -100}, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Match m;
    m.AddLevelCamera(c.eye);
    Sources::Player* player = m.SpawnPlayer({}, c.bot);
    MonsterController* monster = m.Dummy({0, 0, 3});
    ASSERT_EQ(Sources::Monster::DetectionUtility::CheckVisionPosition(monster->GetTransform(), *m.canvas->worldCamera,
                                                                      *m.canvas, 0.0f)
                  .first,
              c.onScreen);
    m.w.StepSeconds(1.0);
    EXPECT_EQ(player->movementController->LookTarget.Get(), monster);
    EXPECT_TRUE(Aiming(player));
    EXPECT_EQ(Shooting(player).ShotsFired() > 0, c.fires);
    EXPECT_EQ(Health(monster) < 1000, c.fires);
    const int shakes = m.w.world().FindFirst<Sources::CameraShake>()->ShakesStarted();
    EXPECT_EQ(shakes, c.bot ? 0 : 2 * Shooting(player).ShotsFired());
  }
}

TEST(ShootingTest, ADeadPlayerNeitherAimsNorShoots) {
  Match m;
  Sources::Player* player = m.SpawnPlayer();
  MonsterController* monster = m.Dummy({0, 0, 6});
  ASSERT_NE(m.FramesToNextShot(Shooting(player)), -1);
  player->health->Hit(1000);
  ASSERT_FALSE(player->Alive());
  monster->GetTransform().SetPosition({0, 0, 40});
  const int shots = Shooting(player).ShotsFired();
  m.w.StepSeconds(1.0);
  // Dead: the last target and "aim" stay as they were, and nothing is fired.
  EXPECT_EQ(Shooting(player).ShotsFired(), shots);
  EXPECT_EQ(player->movementController->LookTarget.Get(), monster);
  EXPECT_TRUE(Aiming(player));

  // It had a target when it died: back alive with one, it fires on its first tick, without the
  // aim delay.
  monster->GetTransform().SetPosition({0, 0, 6});
  int aliveAt = -1, shotAt = -1;
  for (int frame = 0; frame < 600 && shotAt < 0; ++frame) {
    m.w.Step();
    if (aliveAt < 0 && player->Alive()) aliveAt = frame;
    if (Shooting(player).ShotsFired() != shots) shotAt = frame;
  }
  ASSERT_GE(aliveAt, 0);
  EXPECT_EQ(shotAt, aliveAt);
}

}  // namespace
