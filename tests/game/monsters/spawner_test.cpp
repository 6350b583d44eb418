// Spawner points and the controller that switches them on by shared level.
#include <gtest/gtest.h>

#include "game/monsters/enemy_spawner.h"
#include "game/skills/experience_system.h"
#include "monster_test_support.h"

namespace {

using core_testing::CoreWorld;
using Sources::ExperienceSystem;
using Sources::Monster::EnemySpawner;
using Sources::Monster::MonsterController;
using Sources::Monster::SpawnerController;
using Sources::Network::PlayState;
using Sources::Network::SessionManager;
using namespace monster_testing;

constexpr const char* kSpawnerTemplate = "Test/Spawner";
constexpr const char* kExperienceTemplate = "Test/Experience";

// A world with an experience system and a session manager already spawned. Tests choose the play
// state themselves, then make points with MakeSpawner and switch them on.
class SpawnerTest : public ::testing::Test {
 protected:
  SpawnerTest() : w(MonsterSettings()) {
    w.world().RegisterTemplate(kSpawnerTemplate, [](engine::SceneObject& root, engine::World&) {
      root.AddComponent<net::NetObject>();
      root.AddComponent<EnemySpawner>();
    });
    // The factor of 70 fixes the sums below: going from level 1 to 2 takes 70 experience, and from
    // 2 to 3 takes 140.
    w.world().RegisterTemplate(kExperienceTemplate, [](engine::SceneObject& root, engine::World&) {
      root.AddComponent<net::NetObject>();
      auto& xp = root.AddComponent<ExperienceSystem>();
      xp.maxLevel = 10;
      xp.experienceFactor = 70;
    });
    engine::WorldScope scope(w.world());
    xp = w.runner->Spawn(kExperienceTemplate)->Owner().Get<ExperienceSystem>();
    core_testing::SpawnSessionManager(*w.runner);
  }
  // The wave count, batch and interval are set in the spawn callback, then one frame is stepped
  // before the point is returned. The point is not switched on here; tests do that with SetActive.
  EnemySpawner* MakeSpawner(int waves, int batch, float interval, engine::Vector3 at = {3, 0, 3}) {
    engine::WorldScope scope(w.world());
    net::NetObject* o = w.runner->Spawn(kSpawnerTemplate, at, engine::IdentityRotation(), net::PlayerSlot::None(),
                                        [&](net::SessionRunner&, net::NetObject& obj) {
                                          auto* s = obj.Owner().Get<EnemySpawner>();
                                          s->maximumSpawnCount = waves;
                                          s->batch = batch;
                                          s->spawnInterval = interval;
                                        });
    w.Step();
    return o->Owner().Get<EnemySpawner>();
  }
  int Monsters() { return static_cast<int>(w.gm().Monsters().size()); }
  CoreWorld w;
  ExperienceSystem* xp = nullptr;
};

TEST_F(SpawnerTest, AWaveNeedsInGameTheHostAnActivePointAndWavesLeftAndTheInterval) {
  struct Case {
    const char* name;
    int waves, batch;
    bool active, ingame;
    double seconds;
    int expectSpawned, expectWavesLeft;
  };
  // The first wave comes at once and later ones every 0.5 s. In 0.9 s that is two waves, at 0 and
  // 0.5, so batches of 2 give 4 monsters and leave 1 of 3 waves. A negative count also goes down
  // by one per wave: four waves in 1.95 s take -1 to -5.
  const Case cases[] = {
      {"not in game", 2, 3, true, false, 1.0, 0, 2},
      {"switched off", 2, 3, false, true, 1.0, 0, 2},
      {"no waves", 0, 3, true, true, 3.0, 0, 0},
      {"one wave", 1, 3, true, true, 3.0, 3, 0},
      {"waves times batch, one per interval", 3, 2, true, true, 0.9, 4, 1},
      {"all waves", 3, 2, true, true, 2.0, 6, 0},
      {"negative never runs out", -1, 1, true, true, 1.95, 4, -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set again for each case, because the play state carries over from the one before.
    SessionManager::SetState(c.ingame ? PlayState::INGAME : PlayState::MATCHMAKING);
    EnemySpawner* s = MakeSpawner(c.waves, c.batch, 0.5f);
    if (c.active) s->SetActive(true);
    w.StepSeconds(c.seconds);
    EXPECT_EQ(s->SpawnedCount(), c.expectSpawned);
    EXPECT_EQ(s->maximumSpawnCount, c.expectWavesLeft);
    for (const auto& m : w.gm().Monsters())
      if (m) {
        EXPECT_EQ(m->GetTransform().Position(), engine::Vector3(3, 0, 3)) << "a wave starts at its point";
      }
    engine::WorldScope scope(w.world());
    // Walks a copy of the list, so the loop stays valid if despawning changes the original.
    for (const auto& m : std::vector(w.gm().Monsters()))
      if (m) w.runner->Despawn(m->GetNetObject());
    // The point goes too, followed by a frame, so that it cannot add monsters to the next case's
    // counts.
    w.runner->Despawn(s->GetNetObject());
    w.Step();
  }
}

TEST_F(SpawnerTest, APointSwitchedOnBeforeThePlaySpawnsAtTheFirstTickInGame) {
  SessionManager::SetState(PlayState::MATCHMAKING);
  // With a 10 s interval a second wave cannot fall inside the test, so exactly one batch of 3 is
  // expected.
  EnemySpawner* s = MakeSpawner(5, 3, 10.0f);
  s->SetActive(true);
  w.StepSeconds(1.0);
  EXPECT_EQ(Monsters(), 0);
  SessionManager::SetState(PlayState::INGAME);
  const net::Tick before = w.runner->Tick();
  // Stops at the first frame with monsters. The tick check below then requires them within two
  // ticks of the switch, so time spent active before the play does not delay the wave.
  for (int i = 0; i < 10 && Monsters() == 0; ++i) w.Step();
  EXPECT_EQ(Monsters(), 3);
  EXPECT_LE(w.runner->Tick() - before, 2u);
  for (const auto& m : w.gm().Monsters()) EXPECT_EQ(m->CurrentState(), MonsterController::State::Run);
}

TEST_F(SpawnerTest, EveryKillGrantsAHundredExperience) {
  SessionManager::SetState(PlayState::INGAME);
  EnemySpawner* s = MakeSpawner(1, 3, 1.0f);
  s->SetActive(true);
  w.Step();
  ASSERT_EQ(Monsters(), 3);
  std::vector<MonsterController*> spawned;
  // The pointers are gathered before any kill, so the indexes below do not depend on what a death
  // does to the list.
  for (const auto& m : w.gm().Monsters()) spawned.push_back(m.Get());
  spawned[0]->ReceiveDamage(nullptr, 1000);
  spawned[0]->ReceiveDamage(nullptr, 1000);  // dead already: no second grant
  // 100 experience pays the 70 for level 2 and leaves 30. The second kill brings it to 130, still
  // short of the 140 for level 3.
  EXPECT_EQ(xp->Level.Get(), 2);
  EXPECT_EQ(xp->Experience(), 30);
  spawned[1]->ReceiveDamage(nullptr, 1000);
  EXPECT_EQ(xp->Experience(), 130);
}

TEST_F(SpawnerTest, LevelUpsSwitchOnTheFirstEntryOfEachLevelInTurn) {
  SessionManager::SetState(PlayState::MATCHMAKING);
  // Outside INGAME the points spawn nothing, so this test looks at their Active flags alone.
  EnemySpawner* a = MakeSpawner(1, 1, 1.0f);
  EnemySpawner* b = MakeSpawner(1, 1, 1.0f);
  EnemySpawner* c = MakeSpawner(1, 1, 1.0f);
  EnemySpawner* d = MakeSpawner(1, 1, 1.0f);
  engine::SceneObject& o = w.world().CreateObject("Spawners");
  auto& controller = o.AddComponent<SpawnerController>();
  controller.levelSpawners = {{2, {a}}, {2, {b}}, {3, {c}}, {5, {d}}};
  // Gives the controller a frame to start before the experience is granted.
  w.Step();
  // The grant passes level 2 on its way to 3, so `a` being on shows that a level skipped over in
  // one grant still switches on its entry. Level 5 is not reached and `d` stays off.
  xp->AddExperience(70 + 140);  // level 1 to 3 in one grant
  EXPECT_EQ(xp->Level.Get(), 3);
  EXPECT_TRUE(a->Active.Get());
  EXPECT_FALSE(b->Active.Get()) << "a second entry for a level is not used";
  EXPECT_TRUE(c->Active.Get());
  EXPECT_FALSE(d->Active.Get());
}

}  // namespace
