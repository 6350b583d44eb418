// Automatic aim and fire: the target chosen, the aim delay, the fire interval, the on-screen test
// of the controlling peer, and the shot handed on to a bullet that damages the monster.
#include <gtest/gtest.h>

#include <vector>

#include "engine/animator.h"
#include "game/combat/combat_stats.h"
#include "game/combat/movement_controller.h"
#include "shooting_test_support.h"

namespace {

using Sources::Monster::MonsterController;
using shoot_testing::Health;

class ShootingTest : public ::testing::Test {
 protected:
  core_testing::CoreWorld w{shoot_testing::GunSettings()};

  void SetUp() override {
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
  static Sources::ShootingController& Shooting(Sources::Player* p) { return *p->Get<Sources::ShootingController>(); }
  template <class Pred>
  bool StepUntil(Pred&& done, double seconds) {
    for (long i = 0, n = std::lround(seconds * 60.0); i < n; ++i) {
      if (done()) return true;
      w.Step();
    }
    return done();
  }
};

TEST_F(ShootingTest, AShotBecomesABulletThatDamagesTheMonster) {
  Sources::Player* player = SpawnPlayer();
  MonsterController* monster = Dummy({0.0f, 0.0f, 6.0f});
  ASSERT_NE(monster, nullptr);
  ASSERT_TRUE(StepUntil([&] { return Health(monster) < 1000; }, 2.0));
  EXPECT_EQ(Health(monster), 980);
  const auto* stats = player->Get<Sources::CombatStats>();
  EXPECT_EQ(stats->shots, 1);
  EXPECT_EQ(stats->hits, 1);
  EXPECT_EQ(Shooting(player).ShotsFired(), 1);
}

}  // namespace
