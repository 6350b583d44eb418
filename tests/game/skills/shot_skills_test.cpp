// The shot skills: extra and side bullets, piercing, the damage and fire-rate boosts, death bombs,
// and what every peer shows of them.
#include "game/skills/shot_skills.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/scene_object.h"
#include "game/combat/bullet.h"
#include "game/combat/bullet_controller.h"
#include "game/combat/camera_shake.h"
#include "game/combat/combat_stats.h"
#include "game/combat/shooting_controller.h"
#include "game/combat/weapon_effect.h"
#include "game/monsters/monster_test_support.h"
#include "game/skills/skill_manager.h"

namespace {

using engine::Vector3;
using Sources::Bullet;
using Sources::BulletController;
using Sources::CameraShake;
using Sources::Player;
using Sources::Monster::MonsterController;
using namespace Sources::Skill;

constexpr int kMonsterHealth = 1000;

std::shared_ptr<Sources::GameSettings> ShotSettings() {
  auto s = monster_testing::MonsterSettings();
  s->monster.mele.baseHealth = kMonsterHealth;
  auto& gun = s->playerSettings.gun;
  gun.bulletPrefab = "Bullet";
  gun.baseDamage = 10;
  gun.speed = 20.0f;
  gun.attackInterval = 0.5f;
  gun.attackDistance = 10.0f;
  gun.aimDelay = 0.0f;
  return s;
}

// Yaw of a direction about the vertical, in degrees from +z towards +x.
float Yaw(const Vector3& d) { return glm::degrees(std::atan2(d.x, d.z)); }

// Every copy of one effect template a world makes, each counted once, with where it appeared.
class EffectWatch {
 public:
  EffectWatch(engine::World& world, std::string name) : _world(world), _name(std::move(name)) {
    _hook = world.AddFrameHook(engine::FramePhase::Render, [this] { Poll(); });
  }
  ~EffectWatch() { _world.RemoveFrameHook(_hook); }
  EffectWatch(const EffectWatch&) = delete;
  EffectWatch& operator=(const EffectWatch&) = delete;

  int Count() {
    Poll();
    return static_cast<int>(_positions.size());
  }
  const std::vector<Vector3>& Positions() {
    Poll();
    return _positions;
  }

 private:
  void Poll() {
    _world.VisitObjects(true, [this](engine::SceneObject& o) {
      if (o.Name() != _name) return false;
      for (const auto& seen : _seen)
        if (seen.Get() == &o) return false;
      _seen.emplace_back(&o);
      _positions.push_back(o.transform.Position());
      return false;
    });
  }

  engine::World& _world;
  std::string _name;
  engine::HookId _hook = 0;
  std::vector<engine::Ref<engine::SceneObject>> _seen;
  std::vector<Vector3> _positions;
};

template <class T>
T* SkillOf(Player* player) {
  return player ? player->Owner().GetInChildren<T>(true) : nullptr;
}

// One peer with a single-player runner and one player whose bullets are recorded as they spawn.
struct Shooter {
  struct Spawned {
    engine::Ref<Bullet> bullet;
    Vector3 direction;
    double realTime;
  };

  // `authority` none: the host shoots without the controlling peer's on-screen test.
  explicit Shooter(bool withInputAuthority = true) : w(ShotSettings()) {
    engine::WorldScope scope(w.world());
    shake = &w.world().CreateObject("Main Camera").AddComponent<CameraShake>();
    player = w.Spawn(withInputAuthority ? w.runner->LocalPlayer() : net::PlayerSlot::None());
    w.Step();
    gun = player ? player->Owner().GetInChildren<BulletController>(true) : nullptr;
    if (!gun) return;
    // Added before any skill's listener: it stands for a gun of another base damage.
    gun->onBulletSpawn.Add([this](Bullet* b) {
      if (startDamage >= 0) b->BaseDamage = startDamage;
      spawned.push_back({engine::Ref<Bullet>(b), b->Direction(), w.world().Time().RealTime()});
    });
  }
  bool Ready() const { return player && gun && gun->weaponEffect && gun->shootingController; }

  template <class... T>
  void Activate() {
    (SkillOf<T>(player)->Active(), ...);
  }
  // A regular shot, as the shooting controller hands it to the weapon.
  void Shoot(Vector3 direction = {0.0f, 0.0f, 1.0f}) { gun->weaponEffect->Fire(direction); }
  MonsterController* Monster(Vector3 at, int health = kMonsterHealth) {
    engine::WorldScope scope(w.world());
    MonsterController* m = monster_testing::SpawnMele(*w.runner, at);
    if (m) m->CurrentHealth = health;
    return m;
  }
  // This player's bullet hitting `monster`, as far as the skills' listeners can tell.
  void RegisterHit(MonsterController* monster) {
    Bullet* bullet = gun->Fire(player, {0.0f, 0.0f, 1.0f});
    ASSERT_NE(bullet, nullptr);
    bullet->OnHitMonster.Raise(bullet, monster);
  }
  template <class Pred>
  bool StepUntil(Pred&& done, int frames) {
    for (int i = 0; i < frames; ++i) {
      if (done()) return true;
      w.Step();
    }
    return done();
  }

  core_testing::CoreWorld w;
  CameraShake* shake = nullptr;
  Player* player = nullptr;
  BulletController* gun = nullptr;
  int startDamage = -1;
  std::vector<Spawned> spawned;
};

TEST(ShotSkillsTest, EverySkillSitsOnAChildOfSkillsNamedWithItsKey) {
  Shooter s;
  ASSERT_TRUE(s.Ready());
  const std::vector<std::pair<ISkill*, const char*>> skills = {
      {SkillOf<MultipleShootSkill>(s.player), "MultipleShoot"},
      {SkillOf<DiagonalSkill>(s.player), "Diagonal"},
      {SkillOf<HurlingSkill>(s.player), "Hurling"},
      {SkillOf<AttackDamageBoostSkill>(s.player), "AttackDamageBoost"},
      {SkillOf<AttackSpeedBoostSkill>(s.player), "AttackSpeedBoost"},
      {SkillOf<DeathBombSkill>(s.player), "DeathBomb"},
  };
  for (const auto& [skill, key] : skills) {
    SCOPED_TRACE(key);
    ASSERT_NE(skill, nullptr);
    EXPECT_EQ(skill->Key(), key);
    auto* component = dynamic_cast<engine::Component*>(skill);
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(component->Owner().transform.Parent()->Owner().Name(), "Skills");
  }
}

TEST(ShotSkillsTest, MultiShotAndDiagonalMakeFourBulletsFromOneShot) {
  Shooter s;
  ASSERT_TRUE(s.Ready());
  s.Activate<MultipleShootSkill, DiagonalSkill>();
  const Vector3 aim{0.6f, 0.3f, 0.8f};
  const double firedAt = s.w.world().Time().RealTime();
  s.Shoot(aim);

  // The regular bullet, then the side bullets at -30 and +30 degrees, all at once.
  ASSERT_EQ(s.spawned.size(), 3u);
  const float regularYaw = Yaw(s.spawned[0].direction);
  EXPECT_NEAR(Yaw(s.spawned[1].direction), regularYaw - 30.0f, 0.01f);
  EXPECT_NEAR(Yaw(s.spawned[2].direction), regularYaw + 30.0f, 0.01f);
  // Side bullets: the aim normalised and flattened, not scaled back up.
  const Vector3 n = glm::normalize(aim);
  for (int i : {1, 2}) {
    EXPECT_FLOAT_EQ(s.spawned[i].direction.y, 0.0f);
    EXPECT_NEAR(glm::length(s.spawned[i].direction), std::sqrt(1.0f - n.y * n.y), 1e-4f);
  }

  // The extra bullet 0.1 s of real time later, along the regular shot.
  ASSERT_TRUE(s.StepUntil([&] { return s.spawned.size() == 4; }, 60));
  EXPECT_GE(s.spawned[3].realTime - firedAt, MultipleShootSkill::kDelaySeconds - 1e-9);
  EXPECT_NEAR(Yaw(s.spawned[3].direction), regularYaw, 0.01f);

  // Side and extra bullets trigger nothing further.
  s.w.StepSeconds(1.0);
  EXPECT_EQ(s.spawned.size(), 4u);
}

TEST(ShotSkillsTest, DamageOfEachKindOfBullet) {
  struct Row {
    const char* name;
    int base;
    bool boost, multi, diagonal;
    int regular, side, extra;  // -1: no such bullet
  };
  const Row rows[] = {
      {"no skill", 10, false, false, false, 10, -1, -1},
      {"damage boost", 10, true, false, true, 12, 12, -1},
      {"boosted extra bullet", 10, true, true, false, 12, -1, 11},
      {"extra bullet", 10, false, true, false, 10, -1, 9},
      {"a tenth of 5 truncates to 0", 5, false, true, false, 5, -1, 5},
      {"a fifth of 4 truncates to 0", 4, true, false, false, 4, -1, -1},
      {"boost then tenth", 7, true, true, true, 8, 8, 8},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Shooter s;
    ASSERT_TRUE(s.Ready());
    s.startDamage = row.base;
    if (row.boost) s.Activate<AttackDamageBoostSkill>();
    if (row.multi) s.Activate<MultipleShootSkill>();
    if (row.diagonal) s.Activate<DiagonalSkill>();
    s.Shoot();
    const size_t expected = 1 + (row.side >= 0 ? 2 : 0) + (row.extra >= 0 ? 1 : 0);
    s.StepUntil([&] { return s.spawned.size() >= expected; }, 60);
    s.w.StepSeconds(0.2);
    ASSERT_EQ(s.spawned.size(), expected);
    EXPECT_EQ(s.spawned[0].bullet->BaseDamage, row.regular);
    if (row.side >= 0) {
      EXPECT_EQ(s.spawned[1].bullet->BaseDamage, row.side);
      EXPECT_EQ(s.spawned[2].bullet->BaseDamage, row.side);
    }
    if (row.extra >= 0) {
      EXPECT_EQ(s.spawned.back().bullet->BaseDamage, row.extra);
    }
  }
}

TEST(ShotSkillsTest, PiercingLosesAThirdAtEveryMonsterAndDetonatesOnlyAtZero) {
  struct Row {
    int start;
    std::vector<int> afterEachHit;
    bool detonated;
  };
  const Row rows[] = {
      {12, {8, 6, 4, 3, 2, 2, 2, 2}, false},
      {10, {7, 5, 4, 3, 2, 2}, false},
      {2, {2, 2, 2, 2, 2}, false},
      {1, {1, 1, 1, 1, 1}, false},
      {0, {0}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.start);
    Shooter s;
    ASSERT_TRUE(s.Ready());
    s.Activate<HurlingSkill>();
    EXPECT_FALSE(s.gun->isDestroyWhenHit);
    MonsterController* monster = s.Monster({0.0f, 0.0f, 30.0f});
    ASSERT_NE(monster, nullptr);
    s.startDamage = row.start;
    Bullet* bullet = s.gun->Fire(s.player, {0.0f, 0.0f, 1.0f});
    ASSERT_NE(bullet, nullptr);
    EXPECT_FALSE(bullet->IsDestroyWhenHit);
    for (int expected : row.afterEachHit) {
      bullet->OnHitMonster.Raise(bullet, monster);
      EXPECT_EQ(bullet->BaseDamage, expected);
    }
    EXPECT_EQ(bullet->IsDestroyed(), row.detonated);
  }
}

TEST(ShotSkillsTest, ABulletInFlightDamagesTheMonstersOnItsPath) {
  struct Row {
    const char* name;
    bool boost, hurling;
    std::vector<int> damage;  // taken by the monsters along the line, nearest first
  };
  const Row rows[] = {
      {"ordinary bullet", false, false, {10, 0, 0, 0}},
      {"piercing", false, true, {7, 5, 4, 3}},
      {"boosted piercing", true, true, {8, 6, 4, 3}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Shooter s;
    ASSERT_TRUE(s.Ready());
    if (row.boost) s.Activate<AttackDamageBoostSkill>();
    if (row.hurling) s.Activate<HurlingSkill>();
    std::vector<MonsterController*> line;
    for (float z : {4.0f, 6.0f, 8.0f, 10.0f}) line.push_back(s.Monster({0.0f, 0.0f, z}));
    s.w.Step();
    s.Shoot();
    const auto taken = [&] {
      std::vector<int> out;
      for (MonsterController* m : line) out.push_back(kMonsterHealth - m->CurrentHealth.Get());
      return out;
    };
    s.StepUntil([&] { return taken() == row.damage; }, 120);
    s.w.StepSeconds(0.5);
    EXPECT_EQ(taken(), row.damage);
  }
}

// Monsters on a line at x = -5, -2.5, 0, 2.5, 5 (z = 10): the middle one dies first.
struct BombLine : Shooter {
  BombLine() {
    if (!Ready()) return;
    Activate<DeathBombSkill>();
    for (float x : {-5.0f, -2.5f, 0.0f, 2.5f, 5.0f}) line.push_back(Monster({x, 0.0f, 10.0f}));
    w.Step();
  }
  std::vector<int> Health() const {
    std::vector<int> out;
    for (MonsterController* m : line) out.push_back(m->CurrentHealth.Get());
    return out;
  }
  std::vector<MonsterController*> line;
};

TEST(ShotSkillsTest, DeathBombDamagesTheOthersWithinThreeAndNotTheDyingOne) {
  BombLine s;
  ASSERT_TRUE(s.Ready());
  EffectWatch explosions(s.w.world(), kDeathBombEffect);
  MonsterController* dying = s.line[2];
  s.RegisterHit(dying);
  s.RegisterHit(dying);  // carried once, however often it was hit
  const int shakes = s.shake->ShakesStarted();

  dying->ReceiveDamage(nullptr, kMonsterHealth);  // any cause of death
  EXPECT_EQ(s.Health(), (std::vector<int>{kMonsterHealth, kMonsterHealth - 5, 0, kMonsterHealth - 5, kMonsterHealth}));

  s.w.Step();
  ASSERT_EQ(explosions.Count(), 1);
  EXPECT_NEAR(glm::distance(explosions.Positions()[0], Vector3(0.0f, 1.0f, 10.0f)), 0.0f, 0.01f);
  // The owner is this peer's player, with a camera to shake.
  EXPECT_GT(s.shake->ShakesStarted(), shakes);
}

TEST(ShotSkillsTest, DeathBombChainsThroughMonstersThisOwnerHitOnly) {
  BombLine s;
  ASSERT_TRUE(s.Ready());
  EffectWatch explosions(s.w.world(), kDeathBombEffect);
  // Both neighbours die of the first explosion; only the right one was hit by this player.
  s.line[1]->CurrentHealth = 5;
  s.line[3]->CurrentHealth = 5;
  s.RegisterHit(s.line[2]);
  s.RegisterHit(s.line[3]);

  s.line[2]->ReceiveDamage(nullptr, kMonsterHealth);
  EXPECT_EQ(s.Health(), (std::vector<int>{kMonsterHealth, 0, 0, 0, kMonsterHealth - 5}));
  // The bombs credit the owner with the neighbours' kills.
  EXPECT_EQ(s.player->Get<Sources::CombatStats>()->kills, 2);
  s.w.Step();
  EXPECT_GE(explosions.Count(), 1);
}

TEST(ShotSkillsTest, AttackSpeedShortensTheIntervalFromTheNextShotOn) {
  Shooter s(false);
  ASSERT_TRUE(s.Ready());
  monster_testing::StartPlaying(*s.w.runner);
  s.Monster({0.0f, 0.0f, 5.0f}, 100000);
  std::vector<int64_t> shotTicks;
  s.gun->weaponEffect->OnFireTime.Add(
      [&](Player*, Vector3) { shotTicks.push_back(static_cast<int64_t>(s.w.runner->Tick())); });

  ASSERT_TRUE(s.StepUntil([&] { return shotTicks.size() == 1; }, 300));
  s.Activate<AttackSpeedBoostSkill>();
  EXPECT_NEAR(s.gun->shootingController->ShootInterval, 0.4f, 1e-6f);
  ASSERT_TRUE(s.StepUntil([&] { return shotTicks.size() == 3; }, 300));
  EXPECT_EQ(shotTicks[1] - shotTicks[0], 30);  // the timer set before the skill: 0.5 s at 60 Hz
  EXPECT_EQ(shotTicks[2] - shotTicks[1], 24);  // 0.4 s
}

// A host and a client, the client's player spawned on the host; the client sees what the host's
// networked flags carry.
struct ShotSkillsNet : core_testing::HostAndClient {
  ShotSkillsNet() {
    auto settings = ShotSettings();
    hostScene.gm->settings = settings;
    clientScene.gm->settings = settings;
    OnHost([&] { return hostShake = &host->world->CreateObject("Main Camera").AddComponent<CameraShake>(); });
    OnClient([&] { return clientShake = &client->world->CreateObject("Main Camera").AddComponent<CameraShake>(); });
    OnHost([&] { return onHost = core_testing::SpawnPlayer(*host->runner, net::PlayerSlot(1), {3.0f, 0.0f, 0.0f}); });
    StepSeconds(0.5);
    onClient = OnClientOf(onHost);
  }
  bool Until(const std::function<bool()>& done, int frames = 600) {
    for (int i = 0; i < frames; ++i) {
      if (done()) return true;
      harness.Step();
    }
    return done();
  }
  // A monster at `at` on the host, hit by this player's bullet and then killed.
  void BombAt(Vector3 at) {
    OnHost([&] {
      MonsterController* m = monster_testing::SpawnMele(*host->runner, at);
      if (!m) return 0;
      auto* gun = onHost->Owner().GetInChildren<BulletController>(true);
      Bullet* bullet = gun->Fire(onHost, {0.0f, 0.0f, 1.0f});
      if (bullet) bullet->OnHitMonster.Raise(bullet, m);
      m->ReceiveDamage(onHost, kMonsterHealth);
      return 0;
    });
  }

  CameraShake *hostShake = nullptr, *clientShake = nullptr;
  Player* onHost = nullptr;    // the client's player, on the host
  Player* onClient = nullptr;  // the same, on the client
};

TEST(ShotSkillsNetTest, TheFlagsShowTheirEffectsOnEveryPeer) {
  ShotSkillsNet net;
  ASSERT_NE(net.onClient, nullptr);
  EffectWatch attackUpOnHost(*net.host->world, kAttackUpEffect);
  EffectWatch attackUpOnClient(*net.client->world, kAttackUpEffect);
  EffectWatch speedUpOnClient(*net.client->world, kAttackSpeedUpEffect);

  // Both peers activate the choice, as the skill manager does for a human player.
  net.OnHost([&] {
    SkillOf<AttackDamageBoostSkill>(net.onHost)->Active();
    SkillOf<AttackSpeedBoostSkill>(net.onHost)->Active();
    return 0;
  });
  net.OnClient([&] {
    SkillOf<AttackDamageBoostSkill>(net.onClient)->Active();
    SkillOf<AttackSpeedBoostSkill>(net.onClient)->Active();
    return 0;
  });

  ASSERT_TRUE(net.Until([&] { return attackUpOnClient.Count() == 1 && speedUpOnClient.Count() == 1; }));
  net.StepSeconds(0.5);
  EXPECT_EQ(attackUpOnHost.Count(), 1);
  EXPECT_EQ(attackUpOnClient.Count(), 1);
  EXPECT_EQ(speedUpOnClient.Count(), 1);
  const Vector3 above = net.OnClient([&] {
    return SkillOf<AttackDamageBoostSkill>(net.onClient)->GetTransform().Position() + Vector3(0.0f, 2.0f, 0.0f);
  });
  EXPECT_NEAR(glm::distance(attackUpOnClient.Positions()[0], above), 0.0f, 0.05f);
}

TEST(ShotSkillsNetTest, AClientsChoiceShortensItsIntervalOnBothPeers) {
  ShotSkillsNet net;
  ASSERT_NE(net.onClient, nullptr);
  EffectWatch speedUpOnClient(*net.client->world, kAttackSpeedUpEffect);
  const auto interval = [](Player* p) {
    return p->Owner().GetInChildren<BulletController>(true)->shootingController->ShootInterval;
  };
  net.OnHost([&] {
    net.onHost->Owner().GetInChildren<SkillManager>(true)->AddSkillPoint();
    return 0;
  });
  auto* managerOnClient = net.onClient->Owner().GetInChildren<SkillManager>(true);
  ASSERT_TRUE(net.Until([&] { return managerOnClient->SkillPoint.Get() == 1; }));

  net.OnClient([&] {
    managerOnClient->AddSkill(kAttackSpeedBoostKey);
    return 0;
  });
  ASSERT_TRUE(net.Until([&] { return speedUpOnClient.Count() == 1; }));
  EXPECT_NEAR(net.OnHost([&] { return interval(net.onHost); }), 0.4f, 1e-6f);
  EXPECT_NEAR(net.OnClient([&] { return interval(net.onClient); }), 0.4f, 1e-6f);
}

TEST(ShotSkillsNetTest, HostOnlySkillsDoNothingOnAClient) {
  ShotSkillsNet net;
  ASSERT_NE(net.onClient, nullptr);
  net.OnClient([&] {
    auto* gun = net.onClient->Owner().GetInChildren<BulletController>(true);
    EXPECT_TRUE(gun && gun->weaponEffect && gun->shootingController);
    if (!gun || !gun->weaponEffect || !gun->shootingController) return 0;
    const size_t fireListeners = gun->weaponEffect->OnFireTime.Count();
    const size_t spawnListeners = gun->onBulletSpawn.Count();
    const float interval = gun->shootingController->ShootInterval;
    SkillOf<MultipleShootSkill>(net.onClient)->Active();
    SkillOf<DiagonalSkill>(net.onClient)->Active();
    SkillOf<HurlingSkill>(net.onClient)->Active();
    SkillOf<AttackDamageBoostSkill>(net.onClient)->Active();
    SkillOf<DeathBombSkill>(net.onClient)->Active();
    SkillOf<AttackSpeedBoostSkill>(net.onClient)->Active();
    EXPECT_EQ(gun->weaponEffect->OnFireTime.Count(), fireListeners);
    EXPECT_EQ(gun->onBulletSpawn.Count(), spawnListeners);
    EXPECT_TRUE(gun->isDestroyWhenHit);
    // The fire rate is the one change a client makes: it predicts its own shots.
    EXPECT_NEAR(gun->shootingController->ShootInterval, interval * 0.8f, 1e-6f);
    return 0;
  });
}

TEST(ShotSkillsNetTest, EveryDeathBombShowsOnEveryPeerEvenAtTheSamePlace) {
  ShotSkillsNet net;
  ASSERT_NE(net.onClient, nullptr);
  EffectWatch onHost(*net.host->world, kDeathBombEffect);
  EffectWatch onClient(*net.client->world, kDeathBombEffect);
  net.OnHost([&] {
    SkillOf<DeathBombSkill>(net.onHost)->Active();
    return 0;
  });
  net.OnClient([&] {
    SkillOf<DeathBombSkill>(net.onClient)->Active();
    return 0;
  });

  // The first at the position's default value, then twice at the same place.
  const std::vector<Vector3> places = {{0.0f, 0.0f, 0.0f}, {2.0f, 0.0f, 9.0f}, {2.0f, 0.0f, 9.0f}};
  for (size_t i = 0; i < places.size(); ++i) {
    SCOPED_TRACE(i);
    net.BombAt(places[i]);
    ASSERT_TRUE(net.Until([&] { return onClient.Count() == static_cast<int>(i + 1); }));
  }
  net.StepSeconds(0.5);
  ASSERT_EQ(onHost.Count(), 3);
  ASSERT_EQ(onClient.Count(), 3);
  for (size_t i = 0; i < places.size(); ++i) {
    EXPECT_NEAR(glm::distance(onHost.Positions()[i], places[i] + Vector3(0.0f, 1.0f, 0.0f)), 0.0f, 0.01f);
    EXPECT_NEAR(glm::distance(onClient.Positions()[i], places[i] + Vector3(0.0f, 1.0f, 0.0f)), 0.0f, 0.01f);
  }
  // The owner is the client's player: the host does not control it and the client never learns
  // who the owner was, so no camera shakes.
  EXPECT_EQ(net.hostShake->ShakesStarted(), 0);
  EXPECT_EQ(net.clientShake->ShakesStarted(), 0);
}

}  // namespace
