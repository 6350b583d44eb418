// Shots and bullets between a host and a client over loopback at a 100 ms round trip: where the
// client draws bullets, the hit effects every peer shows, lag-compensated hits as the shooter saw
// them and their clamp, and what a client cannot do.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "game/combat/combat_stats.h"
#include "game/combat/health.h"
#include "game/session/network_input_data.h"
#include "net/wire.h"
#include "shooting_test_support.h"

namespace {

using shoot_testing::Effects;
using shoot_testing::Health;
using Sources::Bullet;
using Sources::Monster::MonsterController;

constexpr float kStep = 25.0f / 60.0f;  // a tick's flight at the gun's speed

class BulletNetTest : public ::testing::Test {
 protected:
  core_testing::HostAndClient net;

  void SetUp() override {
    auto settings = shoot_testing::GunSettings();
    net.hostScene.gm->settings = settings;
    net.clientScene.gm->settings = settings;
    net.OnHost([&] { shoot_testing::RegisterDummy(*net.host->world); });
    net.OnClient([&] { shoot_testing::RegisterDummy(*net.client->world); });
    net.harness.network().SetLinkSettings({.latency = 0.05});
    net.OnHost([&] {
      core_testing::SpawnSessionManager(*net.host->runner);
      Sources::Network::SessionManager::SetState(Sources::Network::PlayState::INGAME);
    });
    net.StepSeconds(1.5);
  }
  net::SessionRunner& HostRunner() { return *net.host->runner; }
  net::PlayerSlot ClientSlot() { return net.client->runner->LocalPlayer(); }
  // A bullet of no player's gun, fired by the host along `direction` with `authority`'s view.
  Bullet* SpawnBullet(engine::Vector3 at, engine::Vector3 direction, net::PlayerSlot authority) {
    return net.OnHost([&]() -> Bullet* {
      net::NetObject* o = HostRunner().Spawn(Sources::kBulletTemplate, at, engine::IdentityRotation(), authority,
                                             [&](net::SessionRunner&, net::NetObject& object) {
                                               Bullet* b = object.Owner().Get<Bullet>();
                                               b->LoadSettings();
                                               b->Fire(nullptr, direction);
                                             });
      return o ? o->Owner().Get<Bullet>() : nullptr;
    });
  }
  MonsterController* Dummy(engine::Vector3 at, engine::Vector3 velocity = {}) {
    return net.OnHost([&] {
      MonsterController* m = shoot_testing::SpawnDummy(HostRunner(), at);
      m->Get<shoot_testing::DummyDrift>()->velocity = velocity;
      return m;
    });
  }
  Sources::Player* SpawnPlayer(net::PlayerSlot slot, engine::Vector3 at = {}) {
    return net.OnHost([&] { return core_testing::SpawnPlayer(HostRunner(), slot, at); });
  }
  template <class Pred>
  bool StepUntil(Pred&& done, double seconds) {
    for (long i = 0, n = std::lround(seconds * 60.0); i < n; ++i) {
      if (done()) return true;
      net.harness.Step();
    }
    return done();
  }
  static bool Alive(const engine::Ref<Bullet>& b) { return b && b->GetNetObject() && b->GetNetObject()->IsValid(); }
};

TEST_F(BulletNetTest, TheClientDrawsABulletWhereTheHostHadItAtTheRenderTick) {
  engine::Ref<Bullet> bullet = SpawnBullet({0, 1, 0}, {0.6f, 0, 0.8f}, net::PlayerSlot::None());
  std::map<net::Tick, engine::Vector3> hostAt;
  int compared = 0;
  float behind = 0.0f;
  for (int frame = 0; frame < 120; ++frame) {
    net.harness.Step();
    hostAt[HostRunner().Tick()] = bullet->GetTransform().Position();
    Bullet* seen = net.OnClientOf(bullet.Get());
    if (!seen) continue;
    const double render = net.client->runner->RenderTick();
    const auto below = hostAt.find(static_cast<net::Tick>(std::floor(render)));
    const auto above = hostAt.find(static_cast<net::Tick>(std::ceil(render)));
    if (below == hostAt.end() || above == hostAt.end()) continue;
    const float f = static_cast<float>(render - std::floor(render));
    const engine::Vector3 expected = below->second + (above->second - below->second) * f;
    const engine::Vector3 drawn = seen->GetTransform().Position();
    EXPECT_LE(glm::distance(drawn, expected), kStep) << "frame " << frame;
    behind = std::max(behind, glm::distance(drawn, bullet->GetTransform().Position()));
    ++compared;
  }
  EXPECT_GT(compared, 60);
  // Drawn with the interpolated monsters, well behind the host's present.
  EXPECT_GT(behind, 3 * kStep);
}

TEST_F(BulletNetTest, AWallHitShowsOnEveryPeerAndTheBulletStaysHiddenUntilItsTimeIsUp) {
  net.OnHost([&] { shoot_testing::AddWall(*net.host->world, {0, 1, 5}, {4, 2, 1}); });
  net.OnClient([&] { shoot_testing::AddWall(*net.client->world, {0, 1, 5}, {4, 2, 1}); });
  engine::Ref<Bullet> bullet = SpawnBullet({0, 1, 0}, {0, 0, 1}, net::PlayerSlot::None());
  engine::Ref<Bullet> seen;
  ASSERT_TRUE(StepUntil([&] { return (seen = net.OnClientOf(bullet.Get())) && seen->NetworkedDestroyed.Get(); }, 2.0));
  EXPECT_FALSE(seen->visualBody->ActiveSelf());
  EXPECT_NEAR(seen->HitPoint.Get().z, 4.5f, 1e-3f);
  int effects = 0;
  for (engine::ParticleBurst* b : net.client->world->FindAll<engine::ParticleBurst>(true)) {
    if (b->look != Sources::kHitParticleTemplate) continue;
    ++effects;
    EXPECT_NEAR(glm::distance(b->GetTransform().Position(), seen->HitPoint.Get()), 0.0f, 1e-3f);
  }
  EXPECT_EQ(effects, 2);
  net.StepSeconds(5.0);
  EXPECT_TRUE(Alive(seen));
  ASSERT_TRUE(StepUntil([&] { return !Alive(seen); }, 6.0));
  EXPECT_FALSE(Alive(bullet));
}

// A dummy crosses the bullet's line at 12 m/s (0.2 m a tick, its hitbox 0.5 m wide on either side).
// The bullet is fired one tick's flight short of it when the crossing lies `crossedTicksAgo` behind
// the bullet's first cast.
struct Crossing {
  std::map<net::Tick, float> xAt;  // the host's pose of the dummy by tick
  // x of the dummy at tick `at` (with fraction): recorded, or extrapolated from the newest.
  float At(double at) const {
    const auto t = static_cast<net::Tick>(std::lround(at));
    if (auto it = xAt.find(t); it != xAt.end()) return it->second;
    return xAt.rbegin()->second + 0.2f * static_cast<float>(at - xAt.rbegin()->first);
  }
};

TEST_F(BulletNetTest, AClientsBulletHitsAMovingMonsterWhereTheClientSawIt) {
  // The client's player (out of the way) gives it input, and with it the moment it draws.
  SpawnPlayer(ClientSlot(), {30, 0, -30});
  MonsterController* monster = Dummy({-14, 0, 10}, {12, 0, 0});
  Crossing crossing;
  engine::Ref<Bullet> clients, hosts;
  for (int frame = 0; frame < 180 && !clients; ++frame) {
    net.harness.Step();
    const net::Tick now = HostRunner().Tick();
    crossing.xAt[now] = monster->GetTransform().Position().x;
    // The next tick's cast, as the client sees the dummy.
    const double view = net.OnHost([&] { return HostRunner().ViewTickOf(ClientSlot()); }) + 1.0;
    if (std::abs(crossing.At(view)) > 0.11f) continue;
    ASSERT_GT(double(now) + 1.0 - view, 3.0) << "no lag to compensate";
    clients = SpawnBullet({0, 1, 9}, {0, 0, 1}, ClientSlot());
    hosts = SpawnBullet({0, 1, 9}, {0, 0, 1}, net::PlayerSlot::None());
  }
  ASSERT_TRUE(clients && hosts);
  net.StepSeconds(0.5);
  EXPECT_TRUE(clients->NetworkedDestroyed.Get());
  EXPECT_EQ(clients->LastHitMonster(), monster);
  // The same shot judged by the host's present misses: the dummy has moved on.
  EXPECT_FALSE(hosts->NetworkedDestroyed.Get());
  EXPECT_EQ(hosts->LastHitMonster(), nullptr);
  EXPECT_EQ(Health(monster), 980);
}

// The client claims how far behind it draws; the host rewinds no further than it measured the client
// could be. A claim within that is honoured; a claim of 255 ticks does not let a shot at where the
// dummy was a second ago hit.
TEST_F(BulletNetTest, AClaimedViewLagBeyondWhatTheHostMeasuredDoesNotReachOldPoses) {
  struct Case {
    const char* name;
    uint16_t claimedTicks;
    int aimedTicksAgo;
    bool hits;
  };
  const Case cases[] = {
      {"a claim within the measured lag", 12, 12, true},
      {"a claim far beyond it", 255, 60, false},
  };
  net.client->runner->SetProvideInput(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MonsterController* monster = Dummy({-16, 0, 10}, {12, 0, 0});
    Crossing crossing;
    engine::Ref<Bullet> bullet;
    double rewound = 0.0;
    for (int frame = 0; frame < 240 && !bullet; ++frame) {
      // Every frame the client's input for a tick a little ahead, drawn (it says) this far back.
      net::wire::Input m;
      m.latestTick = HostRunner().Tick() + 8;
      m.viewLag = static_cast<uint16_t>(std::min(65535, c.claimedTicks * 256));
      m.inputs.emplace_back(sizeof(Sources::Network::NetworkInputData), 0);
      std::vector<uint8_t> bytes;
      net::wire::Encode(m, bytes);
      net.OnClient([&] { net.client->runner->SendRawForTest(net::Channel::State, bytes); });
      net.harness.Step();
      const net::Tick now = HostRunner().Tick();
      crossing.xAt[now] = monster->GetTransform().Position().x;
      if (frame < 60 || std::abs(crossing.At(double(now) + 1.0 - c.aimedTicksAgo)) > 0.11f) continue;
      rewound = double(now) - net.OnHost([&] { return HostRunner().ViewTickOf(ClientSlot()); });
      bullet = SpawnBullet({0, 1, 9}, {0, 0, 1}, ClientSlot());
    }
    ASSERT_TRUE(bullet);
    EXPECT_LT(rewound, 40.0);
    net.StepSeconds(0.5);
    EXPECT_EQ(bullet->LastHitMonster() == monster, c.hits);
    EXPECT_EQ(Health(monster) < 1000, c.hits);
    net.OnHost([&] { HostRunner().Despawn(monster->GetNetObject()); });
  }
}

TEST_F(BulletNetTest, AClientMakesNoBullets) {
  Sources::Player* onHost = SpawnPlayer(ClientSlot());
  Sources::Player* mine = nullptr;
  ASSERT_TRUE(StepUntil([&] { return (mine = net.OnClientOf(onHost)) != nullptr; }, 1.0));
  net.OnClient([&] {
    EXPECT_EQ(mine->Get<Sources::BulletController>()->Fire(mine, {0, 0, 1}), nullptr);
    EXPECT_EQ(net.client->runner->Spawn(Sources::kBulletTemplate, {0, 1, 0}), nullptr);
  });
  net.StepSeconds(0.5);
  EXPECT_EQ(net.host->world->FindFirst<Bullet>(), nullptr);
  EXPECT_EQ(net.client->world->FindFirst<Bullet>(), nullptr);
}

// The host runs the shooting step for the client's player from its own state: whatever the client
// writes into its copy (a shorter interval, an idle timer, another aim), shots come 30 ticks apart
// and hit the monster the host chose. What the host's own screen shows does not hold them back.
TEST_F(BulletNetTest, AClientsOwnStateDoesNotChangeTheHostsShotsForIt) {
  net.OnHost([&] { shoot_testing::AddLevelCamera(*net.host->world, {0, 20, -100}); });
  Sources::Player* onHost = SpawnPlayer(ClientSlot());
  Sources::Player* mine = nullptr;
  ASSERT_TRUE(StepUntil([&] { return (mine = net.OnClientOf(onHost)) != nullptr; }, 1.0));
  MonsterController* monster = Dummy({0, 0, 6});
  auto& hostShooting = *onHost->Get<Sources::ShootingController>();
  auto& clientShooting = *mine->Get<Sources::ShootingController>();
  std::vector<int32_t> shots;
  int32_t seen = hostShooting.fireTick.Get();
  for (int frame = 0; frame < 240; ++frame) {
    clientShooting.ShootInterval = 0.01f;
    clientShooting.shootTimer = net::TickCountdown::None();
    clientShooting.MonsterDirection = engine::Vector3{1, 0, 0};
    net.harness.Step();
    if (hostShooting.fireTick.Get() != seen) shots.push_back(seen = hostShooting.fireTick.Get());
  }
  ASSERT_GE(shots.size(), 5u);
  for (size_t i = 1; i < shots.size(); ++i) EXPECT_EQ(shots[i] - shots[i - 1], 30) << i;
  EXPECT_EQ(onHost->Get<Sources::CombatStats>()->shots, static_cast<int>(shots.size()));
  EXPECT_EQ(Health(monster), 1000 - 20 * static_cast<int>(shots.size()));
}

// Every peer plays the muzzle flash once per shot the host fired, for the host's own player and
// for the client's.
TEST_F(BulletNetTest, TheMuzzleEffectPlaysOncePerShotOnEveryPeer) {
  Sources::Player* hostsOwn = SpawnPlayer(HostRunner().LocalPlayer(), {-3, 0, 0});
  Sources::Player* clients = SpawnPlayer(ClientSlot(), {3, 0, 0});
  Sources::Player *hostsOwnSeen = nullptr, *clientsSeen = nullptr;
  ASSERT_TRUE(StepUntil(
      [&] { return (hostsOwnSeen = net.OnClientOf(hostsOwn)) && (clientsSeen = net.OnClientOf(clients)); }, 1.0));
  Dummy({0, 0, 6});
  net.StepSeconds(2.0);
  // Both peers stop shooting at once, so no shot is left half-way.
  for (Sources::Player* p : {hostsOwn, clients, hostsOwnSeen, clientsSeen})
    p->Get<Sources::ShootingController>()->SetEnabled(false);
  net.StepSeconds(0.5);
  for (Sources::Player* p : {hostsOwn, clients}) {
    const int shots = p->Get<Sources::ShootingController>()->ShotsFired();
    EXPECT_GE(shots, 3);
    EXPECT_EQ(p->Get<Sources::WeaponEffect>()->EffectsPlayed(), shots);
    Sources::Player* seenOnClient = p == hostsOwn ? hostsOwnSeen : clientsSeen;
    EXPECT_EQ(seenOnClient->Get<Sources::WeaponEffect>()->EffectsPlayed(), shots)
        << (p == hostsOwn ? "host's" : "client's");
  }
}

}  // namespace
