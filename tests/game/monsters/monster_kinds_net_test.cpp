// The attack cycles seen from a client: what the host decides arrives once, and the client's own
// copies of the effects deal no damage.
#include <gtest/gtest.h>

#include <cmath>

#include "game/combat/health.h"
#include "game/monsters/explosion_zone.h"
#include "game/monsters/jumper_monster.h"
#include "game/monsters/monster_kind_templates.h"
#include "game/monsters/range_monster.h"
#include "monster_kinds_support.h"

namespace {

using Sources::Monster::ExplosionZone;
using Sources::Monster::MonsterController;
using State = MonsterController::State;

// Two worlds joined by a loopback link, with the same monster tuning on both sides.
// SpawnClientPlayer must succeed before the health helpers are called, because they follow
// hostPlayer and clientPlayer without a null check.
struct KindsOverLoopback : ::testing::Test {
  core_testing::HostAndClient net;
  Sources::Player* hostPlayer = nullptr;  // the client's player, as the host holds it
  Sources::Player* clientPlayer = nullptr;

  void SetUp() override {
    auto settings = monster_kinds_testing::KindSettings();
    net.hostScene.gm->settings = settings;
    net.clientScene.gm->settings = settings;
  }
  // The player is made on the host for slot 1, then frames run for up to a second until the client
  // holds its own copy. Both pointers name the same player, one per world.
  void SpawnClientPlayer(engine::Vector3 position) {
    hostPlayer = net.OnHost([&] { return core_testing::SpawnPlayer(*net.host->runner, net::PlayerSlot{1}, position); });
    ASSERT_NE(hostPlayer, nullptr);
    ASSERT_TRUE(StepUntil([&] { return (clientPlayer = net.OnClientOf(hostPlayer)) != nullptr; }, 1.0));
    net.StepSeconds(0.1);
  }
  MonsterController* SpawnMonster(const char* templateName, engine::Vector3 position) {
    return net.OnHost([&] { return monster_kinds_testing::SpawnMonster(*net.host->runner, templateName, position); });
  }
  // Counts time in frames of 1/60 s, so 0.1 s is 6 frames. The condition is tested before each
  // step and once more after the last one, so a condition that already holds costs no frame.
  template <class Pred>
  bool StepUntil(Pred&& done, double seconds) {
    const auto frames = std::lround(seconds * 60.0);
    for (long i = 0; i < frames; ++i) {
      if (done()) return true;
      net.harness.Step();
    }
    return done();
  }
  int HealthOnHost() { return hostPlayer->Owner().Get<Sources::Health>()->CurrentHealth.Get(); }
  int HealthOnClient() { return clientPlayer->Owner().Get<Sources::Health>()->CurrentHealth.Get(); }
};

// With the player 6 units away and an attack distance of 9, the monster can attack from where it
// spawns, so the zone is expected at x = 6 on the client as well.
TEST_F(KindsOverLoopback, ARangedAttackExplodesOnEveryPeerAndDamagesOnce) {
  SpawnClientPlayer({6.0f, 0.0f, 0.0f});
  MonsterController* monster = SpawnMonster(Sources::Monster::kRangeMonsterTemplate, {});
  ASSERT_NE(monster, nullptr);
  MonsterController* clientMonster = nullptr;
  ASSERT_TRUE(StepUntil([&] { return (clientMonster = net.OnClientOf(monster)) != nullptr; }, 1.0));
  const int full = HealthOnHost();
  // Targets are chosen on the host; the client's copy has none and places its zone where the host
  // says.
  EXPECT_EQ(clientMonster->Target.Get(), nullptr);
  // The log listens to the client's copy of the target. Client health alone could not show who
  // dealt the damage, since the host's value arrives there too.
  monster_kinds_testing::DamageLog onClient;
  monster_kinds_testing::Record(*net.client->world, *clientPlayer->Owner().Get<Sources::MonsterTarget>(), onClient);

  // Searches the client's world again on each call, because the zone is short-lived and a kept
  // pointer could outlast it.
  auto clientZone = [&] { return net.OnClient([&] { return net.client->world->FindFirst<ExplosionZone>(); }); };
  ASSERT_TRUE(StepUntil([&] { return clientZone() != nullptr; }, 1.0));
  EXPECT_EQ(clientMonster->CurrentState(), State::Attack);
  EXPECT_NEAR(clientZone()->GetTransform().Position().x, 6.0f, 0.05f);

  // 2.5 s leaves room for the 1.5 s countdown. The extra half second lets a second hit show up in
  // the exact totals, while the next attack is still held back by the 3 s interval.
  ASSERT_TRUE(StepUntil([&] { return HealthOnClient() < full; }, 2.5));
  net.StepSeconds(0.5);
  EXPECT_EQ(HealthOnHost(), full - 15);
  EXPECT_EQ(HealthOnClient(), full - 15);
  EXPECT_TRUE(onClient.entries.empty()) << "the client's own zone dealt damage";
}

TEST_F(KindsOverLoopback, AJumpersLeapReachesTheClientAndDamagesOnce) {
  SpawnClientPlayer({4.0f, 0.0f, 0.0f});
  MonsterController* monster = SpawnMonster(Sources::Monster::kJumperMonsterTemplate, {});
  ASSERT_NE(monster, nullptr);
  MonsterController* clientMonster = nullptr;
  ASSERT_TRUE(StepUntil([&] { return (clientMonster = net.OnClientOf(monster)) != nullptr; }, 1.0));
  const int full = HealthOnHost();
  monster_kinds_testing::DamageLog onClient;
  monster_kinds_testing::Record(*net.client->world, *clientPlayer->Owner().Get<Sources::MonsterTarget>(), onClient);
  const float startX = monster->GetTransform().Position().x;

  ASSERT_TRUE(StepUntil([&] { return clientMonster->CurrentState() == State::Attack; }, 1.0));
  // The client warns too: its indicator lies at its copy's feet and points at the player.
  auto* clientJumper = clientMonster->Owner().Get<Sources::Monster::JumperMonster>();
  ASSERT_TRUE(StepUntil([&] { return clientJumper->Indicator() != nullptr; }, 0.1));
  const engine::Vector3 mark = clientJumper->Indicator()->transform.Position();
  EXPECT_NEAR(mark.x, clientMonster->GetTransform().Position().x, 0.05f);
  EXPECT_FLOAT_EQ(mark.y, 0.0f);
  // The player stands along +x from the jumper, so an indicator aimed at it has a forward x of
  // about 1.
  EXPECT_NEAR(clientJumper->Indicator()->transform.Forward().x, 1.0f, 1e-3f);
  // The player is at x = 4, so a copy more than 7 units past its start has leapt beyond the player
  // rather than stopped at it.
  ASSERT_TRUE(StepUntil([&] { return clientMonster->GetTransform().Position().x > startX + 7.0f; }, 2.5));
  net.StepSeconds(0.5);
  EXPECT_EQ(HealthOnHost(), full - 20);
  EXPECT_EQ(HealthOnClient(), full - 20);
  EXPECT_TRUE(onClient.entries.empty()) << "the client's own leap dealt damage";
  EXPECT_EQ(clientMonster->CurrentState(), State::Run);
  EXPECT_EQ(clientJumper->Indicator(), nullptr);
}

TEST_F(KindsOverLoopback, AJumpersDeathDuringTheShakeRemovesTheClientsIndicator) {
  SpawnClientPlayer({4.0f, 0.0f, 0.0f});
  MonsterController* monster = SpawnMonster(Sources::Monster::kJumperMonsterTemplate, {});
  ASSERT_NE(monster, nullptr);
  MonsterController* clientMonster = nullptr;
  ASSERT_TRUE(StepUntil([&] { return (clientMonster = net.OnClientOf(monster)) != nullptr; }, 1.0));
  auto* clientJumper = clientMonster->Owner().Get<Sources::Monster::JumperMonster>();
  // Waiting for the client's indicator, not just the host's attack, makes sure there is something
  // to remove when the death arrives.
  ASSERT_TRUE(StepUntil([&] { return clientJumper->Indicator() != nullptr; }, 1.0));
  // 1000 is far above the jumper's 80 health, so one hit kills. It is dealt on the host, and the
  // client learns of the death through the replicated state.
  net.OnHost([&] { monster_kinds_testing::Hit(*monster, 1000); });
  ASSERT_TRUE(StepUntil([&] { return clientMonster->CurrentState() == State::Death; }, 1.0));
  // One more frame gives the client's jumper a turn to react, as the Death state may have arrived
  // in the very frame that ended the wait.
  net.harness.Step();
  EXPECT_EQ(clientJumper->Indicator(), nullptr);
}

}  // namespace
