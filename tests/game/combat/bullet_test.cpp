// Bullets on the host: the spawn and its initialiser, flight, life time, hits on monsters and walls,
// piercing, and standing still while the match does not play.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "game/combat/combat_stats.h"
#include "shooting_test_support.h"

namespace {

using shoot_testing::Effects;
using shoot_testing::Health;
using Sources::Bullet;
using Sources::Monster::MonsterController;

constexpr float kStep = 25.0f / 60.0f;  // a tick's flight at the gun's speed

// A single-player match in game with one player at the origin facing +z, its automatic fire off:
// the tests fire by hand. Its muzzle is at (0, 1, 0.6).
class BulletTest : public ::testing::Test {
 protected:
  core_testing::CoreWorld w{shoot_testing::GunSettings()};
  Sources::Player* player = nullptr;
  Sources::BulletController* gun = nullptr;

  void SetUp() override {
    shoot_testing::RegisterDummy(w.world());
    core_testing::SpawnSessionManager(*w.runner);
    Sources::Network::SessionManager::SetState(Sources::Network::PlayState::INGAME);
    player = w.Spawn(w.runner->LocalPlayer());
    ASSERT_NE(player, nullptr);
    player->Get<Sources::ShootingController>()->SetEnabled(false);
    gun = player->Get<Sources::BulletController>();
    w.Step();
  }
  Bullet* Fire(engine::Vector3 direction = {0, 0, 1}) { return gun->Fire(player, direction); }
  MonsterController* Dummy(engine::Vector3 at) { return shoot_testing::SpawnDummy(*w.runner, at); }
  static bool Alive(const engine::Ref<Bullet>& b) { return b && b->GetNetObject() && b->GetNetObject()->IsValid(); }
  int HitEffects() { return Effects(w.world(), Sources::kHitParticleTemplate); }
};

TEST_F(BulletTest, SpawnListenersSeeTheFiredBulletAndMayChangeItsDamage) {
  MonsterController* monster = Dummy({0, 0, 6});
  gun->isDestroyWhenHit = false;
  struct Seen {
    Sources::Player* owner;
    engine::Vector3 direction;
    int damage;
    bool destroyWhenHit, living;
  };
  std::vector<Seen> seen;
  gun->onBulletSpawn.Add([&](Bullet* b) {
    seen.push_back(
        {b->Player.Get(), b->Direction(), b->BaseDamage, b->IsDestroyWhenHit, b->lifeTimer.Get().Running(*w.runner)});
    b->BaseDamage = 55;
  });
  engine::Ref<Bullet> bullet = Fire({0.0f, 0.6f, 0.8f});
  ASSERT_TRUE(Alive(bullet));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].owner, player);
  EXPECT_EQ(seen[0].direction, engine::Vector3(0.0f, 0.0f, 0.8f));  // flattened, not rescaled
  EXPECT_EQ(seen[0].damage, 20);
  EXPECT_FALSE(seen[0].destroyWhenHit);
  EXPECT_TRUE(seen[0].living);
  EXPECT_EQ(bullet->GetTransform().Forward().z, 1.0f);
  // 0.8 of the gun's speed: 20 m in a second, and the monster on the way takes the changed damage.
  const engine::Vector3 start = bullet->GetTransform().Position();
  w.StepSeconds(1.0);
  EXPECT_NEAR(bullet->GetTransform().Position().z - start.z, 20.0f, 1e-3f);
  EXPECT_FLOAT_EQ(bullet->GetTransform().Position().y, start.y);
  EXPECT_EQ(Health(monster), 1000 - 55);
}

TEST_F(BulletTest, ABulletThatMeetsNothingIsDespawnedTenSecondsAfterItWasFired) {
  engine::Ref<Bullet> bullet = Fire();
  ASSERT_TRUE(Alive(bullet));
  const engine::Vector3 start = bullet->GetTransform().Position();
  std::vector<int32_t> firstWords, words;
  bullet->GetNetObject()->StoreWords(firstWords);
  int frames = 0;
  while (Alive(bullet) && frames < 700) {
    w.Step();
    ++frames;
    ASSERT_EQ(HitEffects(), 0) << frames;
    if (frames != 60) continue;
    EXPECT_NEAR(bullet->GetTransform().Position().z - start.z, 60 * kStep, 1e-3f);
    // Its flight is replicated once, not its position every tick.
    bullet->GetNetObject()->StoreWords(words);
    EXPECT_EQ(words, firstWords);
  }
  EXPECT_EQ(frames, 600);
}

TEST_F(BulletTest, AWallHitShowsTheEffectAtTheWallAndHidesTheBulletUntilItsTimeIsUp) {
  shoot_testing::AddWall(w.world(), {0, 1, 5}, {4, 2, 1});  // its face at z = 4.5
  engine::Ref<Bullet> bullet = Fire();
  ASSERT_TRUE(bullet->visualBody->ActiveSelf());
  const float height = bullet->GetTransform().Position().y;
  int frames = 0;
  while (!bullet->NetworkedDestroyed.Get() && frames < 60) {
    w.Step();
    ++frames;
  }
  ASSERT_TRUE(bullet->NetworkedDestroyed.Get());
  EXPECT_NEAR(bullet->HitPoint.Get().z, 4.5f, 1e-3f);
  EXPECT_NEAR(bullet->HitPoint.Get().y, height, 1e-3f);
  EXPECT_FALSE(bullet->visualBody->ActiveSelf());
  // Both hooks (the hit point and the destroyed flag) show it, on the same frame.
  ASSERT_EQ(HitEffects(), 2);
  for (engine::ParticleBurst* b : w.world().FindAll<engine::ParticleBurst>(true)) {
    if (b->look != Sources::kHitParticleTemplate) continue;
    EXPECT_NEAR(glm::distance(b->GetTransform().Position(), bullet->HitPoint.Get()), 0.0f, 1e-3f);
    // The bullet's forward (+z), tilted by -90 degrees about x.
    EXPECT_NEAR(b->GetTransform().Forward().y, 1.0f, 1e-3f);
  }
  const engine::Vector3 stopped = bullet->GetTransform().Position();
  w.StepSeconds(1.0);
  frames += 60;
  EXPECT_EQ(HitEffects(), 0);
  EXPECT_EQ(bullet->GetTransform().Position(), stopped);
  while (Alive(bullet) && frames < 700) {
    w.Step();
    ++frames;
  }
  EXPECT_EQ(frames, 600);
}

TEST_F(BulletTest, APiercingBulletDamagesTheMonstersInPathOrderOnceEachUntilAWall) {
  MonsterController* near = Dummy({0, 0, 4});
  MonsterController* far = Dummy({0, 0, 8});
  shoot_testing::AddWall(w.world(), {0, 1, 14}, {4, 2, 1});
  gun->isDestroyWhenHit = false;
  engine::Ref<Bullet> bullet = Fire();
  std::vector<MonsterController*> hits;
  bullet->OnHitMonster.Add([&](Bullet* b, MonsterController* m) {
    EXPECT_EQ(b, bullet.Get());
    hits.push_back(m);
    // Raised before the damage.
    EXPECT_EQ(Health(m), 1000);
  });
  w.StepSeconds(1.0);
  EXPECT_EQ(hits, (std::vector<MonsterController*>{near, far}));
  EXPECT_EQ(Health(near), 980);
  EXPECT_EQ(Health(far), 980);
  EXPECT_TRUE(bullet->NetworkedDestroyed.Get());
  EXPECT_NEAR(bullet->HitPoint.Get().z, 13.5f, 1e-3f);
  EXPECT_EQ(player->Get<Sources::CombatStats>()->hits, 2);
}

TEST_F(BulletTest, ABulletThatDestroysOnHitEndsAtTheFirstMonster) {
  MonsterController* near = Dummy({0, 0, 4});
  MonsterController* far = Dummy({0, 0, 8});
  engine::Ref<Bullet> bullet = Fire();
  w.StepSeconds(1.0);
  EXPECT_EQ(Health(near), 980);
  EXPECT_EQ(Health(far), 1000);
  EXPECT_TRUE(bullet->NetworkedDestroyed.Get());
  EXPECT_EQ(bullet->LastHitMonster(), near);
}

// What stands in the way without being a monster or a wall: the bullet flies on past it.
TEST_F(BulletTest, OtherCollidersAndEnemiesWithoutAMonsterAreFlownThrough) {
  for (const char* tag : {"Enemy", "Untagged", "Player"}) {
    SCOPED_TRACE(tag);
    engine::SceneObject& obstacle = w.world().CreateObject("Obstacle");
    obstacle.SetTag(tag);
    obstacle.transform.SetPosition({0, 1, 3});
    obstacle.AddComponent<engine::Collider>().size = {1, 1, 1};
    MonsterController* monster = Dummy({0, 0, 7});
    engine::Ref<Bullet> bullet = Fire();
    w.StepSeconds(1.0);
    EXPECT_EQ(Health(monster), 980);
    EXPECT_EQ(bullet->LastHitMonster(), monster);
    w.world().Destroy(&obstacle);
    w.runner->Despawn(monster->GetNetObject());
    w.Step();
  }
}

TEST_F(BulletTest, ABulletStandsStillWhileTheMatchDoesNotPlayAndFliesOnAfter) {
  w.gm().IsPlaying = false;
  engine::Ref<Bullet> bullet = Fire();
  const engine::Vector3 start = bullet->GetTransform().Position();
  w.StepSeconds(11.0);  // past its life time: it is not despawned while nothing plays
  ASSERT_TRUE(Alive(bullet));
  EXPECT_EQ(bullet->GetTransform().Position(), start);
  EXPECT_EQ(bullet->FlightVelocity.Get(), engine::Vector3(0.0f));
  w.gm().IsPlaying = true;
  w.Step();
  // Its time is up by now: the first tick in play ends it.
  EXPECT_FALSE(Alive(bullet));

  w.gm().IsPlaying = false;
  engine::Ref<Bullet> second = Fire();
  w.StepSeconds(1.0);
  w.gm().IsPlaying = true;
  for (int i = 0; i < 3; ++i) w.Step();
  EXPECT_NEAR(second->GetTransform().Position().z - start.z, 3 * kStep, 1e-3f);
}

}  // namespace
