// The monster controller: states, hits, death and removal, target choice, the melee strike, the
// chase over the navmesh, and what a client sees.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/animator.h"
#include "engine/physics/collider.h"
#include "engine/view.h"
#include "game/combat/health.h"
#include "game/monsters/mele_monster.h"
#include "game/monsters/navmesh_runner.h"
#include "monster_test_support.h"

namespace {

using core_testing::CoreWorld;
using core_testing::HostAndClient;
using Sources::MonsterTarget;
using Sources::Monster::MeleMonster;
using Sources::Monster::MonsterController;
using Sources::Monster::NavmeshRunner;
using State = MonsterController::State;
using namespace monster_testing;

class MonsterTest : public ::testing::Test {
 protected:
  MonsterTest() : w(MonsterSettings()) {}
  MonsterController* Spawn(engine::Vector3 at = {}) {
    // Makes this world the current one while the monster is spawned from outside a step.
    engine::WorldScope scope(w.world());
    return SpawnMele(*w.runner, at);
  }
  // Steps ticks until `done` holds; false when it does not within `frames`.
  template <class Fn>
  bool StepUntil(Fn done, int frames = 600) {
    // The condition is checked before each step and once more after the last, so one that already
    // holds costs no step, and a limit of 5 allows 5 steps and 6 checks.
    for (int i = 0; i < frames; ++i) {
      if (done()) return true;
      w.Step();
    }
    return done();
  }
  CoreWorld w;
};

TEST_F(MonsterTest, SpawnsRunningAtFullHealthAndRegistered) {
  MonsterController* m = Spawn();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->CurrentState(), State::Run);
  EXPECT_EQ(m->BaseHealth, 60);
  EXPECT_EQ(m->CurrentHealth.Get(), 60);
  EXPECT_FALSE(m->Destroyed.Get());
  // Registered by the spawn itself: no step has run yet.
  ASSERT_EQ(w.gm().Monsters().size(), 1u);
  EXPECT_EQ(w.gm().Monsters()[0].Get(), m);
  EXPECT_EQ(m->Owner().Tag(), "Enemy");
  EXPECT_EQ(m->Owner().Layer(), engine::layers::Monster);
  EXPECT_EQ(m->visualBody->Get<engine::MeshView>()->look, "Monsters/Mele");
}

TEST_F(MonsterTest, AHitThatLeavesItAlivePausesItThenItRunsAgain) {
  MonsterController* m = Spawn();
  int hits = 0;
  m->onReceiveDamage.Add([&](MonsterController*) { ++hits; });
  w.Step();
  m->ReceiveDamage(nullptr, 10);
  EXPECT_EQ(hits, 1);
  EXPECT_EQ(m->CurrentHealth.Get(), 50);
  EXPECT_EQ(m->CurrentState(), State::ReceiveHit);
  w.Step();
  EXPECT_GT(m->visualBody->Get<engine::MeshView>()->flash, 0.0f) << "the body flashes";
  w.StepSeconds(0.1);
  m->ReceiveDamage(nullptr, 10);  // a new hit restarts the pause
  // The first hit is now more than 0.25 s old and the second 0.15 s. The monster runs again by
  // 0.25 s after the second, so a pause counted from the first hit would be over here; that it
  // still holds shows the restart.
  w.StepSeconds(0.15);
  EXPECT_EQ(m->CurrentState(), State::ReceiveHit);
  w.StepSeconds(0.1);
  EXPECT_EQ(m->CurrentState(), State::Run);
  EXPECT_EQ(m->visualBody->Get<engine::MeshView>()->flash, 0.0f);
}

TEST_F(MonsterTest, DeathIsFinalRaisedOnceAndTheBodyGoesTwoSecondsLater) {
  struct Case {
    int firstHit;
    int healthAfter;
  };
  // One hit takes exactly the 60 health, the other goes beyond it: 60 - 75 = -15, so health is not
  // cut off at 0.
  for (const Case c : {Case{60, 0}, Case{75, -15}}) {
    SCOPED_TRACE(c.firstHit);
    MonsterController* m = Spawn();
    // Becomes empty when the monster is destroyed, which the plain pointer cannot show. After the
    // wait below, m must not be used again.
    engine::Ref<MonsterController> ref(m);
    int deaths = 0, hits = 0;
    m->onDeath.Add([&](MonsterController*) { ++deaths; });
    m->onReceiveDamage.Add([&](MonsterController*) { ++hits; });
    w.Step();
    m->ReceiveDamage(nullptr, c.firstHit);
    m->ReceiveDamage(nullptr, 5);  // same tick, already dead
    EXPECT_EQ(deaths, 1);
    // The fatal hit raises the death event in place of the damage event, and the second hit raises
    // neither.
    EXPECT_EQ(hits, 0);
    EXPECT_EQ(m->CurrentHealth.Get(), c.healthAfter);
    EXPECT_EQ(m->CurrentState(), State::Death);
    EXPECT_TRUE(m->Destroyed.Get());
    // The collider is off as soon as ReceiveDamage returns, while leaving the manager's list and
    // hiding the body are checked one step later.
    EXPECT_FALSE(m->Owner().GetInChildren<engine::Collider>(true)->Enabled());
    const net::Tick diedAt = w.runner->Tick();
    w.Step();
    EXPECT_TRUE(w.gm().Monsters().empty());
    EXPECT_FALSE(m->visualBody->ActiveSelf());
    // The death effect, not one of the monster's own status-effect bursts.
    auto deathEffect = [&]() -> engine::ParticleBurst* {
      engine::SceneObject* o = w.world().FindByName(Sources::Monster::kDeathEffectTemplate);
      return o ? o->Get<engine::ParticleBurst>() : nullptr;
    };
    auto* effect = deathEffect();
    ASSERT_NE(effect, nullptr);
    EXPECT_TRUE(effect->Playing());
    // Removed by the tick timer: 2 s of ticks after the death.
    ASSERT_TRUE(StepUntil([&] { return !ref; }, 400));
    // At 60 ticks per second, 2 s are 120 ticks; up to two more are allowed for the steps around
    // the timer.
    const int ticks = static_cast<int>(w.runner->Tick() - diedAt);
    EXPECT_GE(ticks, 120);
    EXPECT_LE(ticks, 122);
    // The effect is found by name in the whole world, so it must be gone before the next case, or
    // that case would find this one.
    w.StepSeconds(1.5);  // the effect goes too
    EXPECT_EQ(deathEffect(), nullptr);
  }
}

TEST_F(MonsterTest, HitsAreIgnoredOnceTheMatchHasEnded) {
  MonsterController* m = Spawn();
  w.Step();
  w.gm().EndMatch();
  // Enough to kill a monster with 60 health, yet nothing is taken off.
  m->ReceiveDamage(nullptr, 100);
  EXPECT_EQ(m->CurrentHealth.Get(), 60);
  w.Step();
  EXPECT_FALSE(m->GetAnimator()->Enabled()) << "the animation stops with the match";
}

TEST_F(MonsterTest, SetStateMovesTheAnimationOnlyOnAChange) {
  MonsterController* m = Spawn();
  w.StepSeconds(0.1);
  ASSERT_TRUE(m->GetAnimator()->IsInState("Run"));
  m->SetState(State::Idle);
  EXPECT_EQ(m->CurrentState(), State::Idle);
  // The state changes within the call; the animator gets two steps to follow.
  w.Step();
  w.Step();
  EXPECT_TRUE(m->GetAnimator()->IsInState("Idle"));
}

// Targets are named by index because the objects are created anew for each case; at most one of
// the two indices is set.
struct TargetCase {
  const char* name;
  std::vector<engine::Vector3> players, miners;
  int expectPlayer;  // index in players, or -1
  int expectMiner;   // index in miners, or -1
};

// A player up to 8 units away, the limit included, wins even over a miner at 3. With no player
// that near, the nearest of both kinds is taken: a miner at 9 beats a player at 10, but at 10 each
// the player wins.
TEST_F(MonsterTest, ChoosesANearPlayerElseTheNearestPlayerOrMiner) {
  const std::vector<TargetCase> cases = {
      {"player within reach beats a nearer miner", {{0, 0, 7}}, {{0, 0, 3}}, 0, -1},
      {"player exactly at the limit", {{0, 0, 8}}, {{0, 0, 3}}, 0, -1},
      {"far player, miner as far: the player", {{0, 0, 10}}, {{0, 0, -10}}, 0, -1},
      {"far player, nearer miner", {{0, 0, 10}}, {{0, 0, 9}}, -1, 0},
      {"nearest of two players, first on a tie", {{0, 0, 5}, {5, 0, 0}, {0, 0, 4}}, {}, 2, -1},
      {"no players: nearest miner", {}, {{0, 0, 12}, {0, 0, 11}}, -1, 1},
      {"nothing to chase", {}, {}, -1, -1},
  };
  for (const TargetCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<MonsterTarget*> players, miners;
    for (auto p : c.players) players.push_back(PlaceTarget(w.world(), p, true));
    for (auto p : c.miners) miners.push_back(PlaceTarget(w.world(), p, false));
    MonsterController* m = Spawn();
    const engine::Vector3 start = m->GetTransform().Position();
    // Long enough for the first choice and well short of the 0.5 s to the next one.
    w.StepSeconds(0.1);
    MonsterTarget* expected =
        c.expectPlayer >= 0 ? players[c.expectPlayer] : (c.expectMiner >= 0 ? miners[c.expectMiner] : nullptr);
    EXPECT_EQ(m->Target.Get(), expected);
    if (!expected) {
      EXPECT_EQ(m->CurrentState(), State::Run);
      EXPECT_EQ(m->GetTransform().Position(), start) << "nothing to chase: it stays";
    }
    // The cases share one world, so the monster and its targets are removed and both target lists
    // emptied; leftovers would take part in the next case's choice.
    engine::WorldScope scope(w.world());
    w.runner->Despawn(m->GetNetObject());
    for (auto* t : players) w.world().Destroy(&t->Owner());
    for (auto* t : miners) w.world().Destroy(&t->Owner());
    w.Step();
    w.gm().MonsterTargetPlayers().clear();
    w.gm().MonsterTargetMiners().clear();
  }
}

TEST_F(MonsterTest, TheTargetIsChosenAgainOnlyAtEachIntervalAndOnlyWhileRunning) {
  MonsterTarget* a = PlaceTarget(w.world(), {0, 0, 5}, true);
  MonsterTarget* b = PlaceTarget(w.world(), {0, 0, 6}, true);
  MonsterController* m = Spawn();
  ASSERT_TRUE(StepUntil([&] { return m->Target.Get() == a; }));
  const float due = m->NextDetectionTime();
  EXPECT_NEAR(due - w.runner->SimulationTime(), 0.5, 0.02);
  // Now b is nearer, 4 against 5, but the monster must hold on to a until the interval is over.
  b->GetTransform().SetPosition({0, 0, 4});
  // Stops 0.02 s early, a little more than one tick of 1/60 s, so that the old target is checked
  // just before the new choice is due.
  ASSERT_TRUE(StepUntil([&] { return w.runner->SimulationTime() >= due - 0.02; }));
  EXPECT_EQ(m->Target.Get(), a) << "not before the interval";
  ASSERT_TRUE(StepUntil([&] { return m->Target.Get() == b; }, 5));

  m->SetState(State::Attack);  // no kind leaves Attack without its animation here
  // With the animation stopped the attack cannot finish, so the monster stays in Attack for the
  // whole wait.
  m->GetAnimator()->SetEnabled(false);
  a->GetTransform().SetPosition({0, 0, 2});
  // Four intervals of 0.5 s go by with a at 2 and b at 4, so a monster that still chose targets
  // would have switched to a.
  w.StepSeconds(2.0);
  EXPECT_EQ(m->Target.Get(), b) << "attacking monsters keep their target";
}

TEST_F(MonsterTest, TheStrikeLandsOnItsTargetThroughMonsterTarget) {
  StartPlaying(*w.runner);
  Sources::Player* p = w.Spawn(net::PlayerSlot(0), {0, 0, 1.2f});
  ASSERT_NE(p, nullptr);
  std::vector<int> damages;
  p->Get<MonsterTarget>()->onReceiveDamage.Add([&](int d) { damages.push_back(d); });
  MonsterController* m = Spawn({0, 0, 0});
  ASSERT_TRUE(StepUntil([&] { return m->CurrentState() == State::Attack; }, 120));
  EXPECT_EQ(m->Target.Get(), p->Get<MonsterTarget>());
  EXPECT_EQ(m->Get<NavmeshRunner>()->Speed, 0.0f) << "it stands while its target is in reach";
  ASSERT_TRUE(StepUntil([&] { return !damages.empty(); }, 120));
  // One strike gives one event of 10, and the player's health drops by the same amount, so the
  // damage passes through the target to the health.
  EXPECT_EQ(damages, std::vector<int>{10});
  EXPECT_EQ(p->health->CurrentHealth.Get(), 90);
  ASSERT_TRUE(StepUntil([&] { return m->CurrentState() == State::Run; }, 120));
  // Struck again once the interval allows, without moving.
  ASSERT_TRUE(StepUntil([&] { return damages.size() == 2; }, 150));
  EXPECT_EQ(p->health->CurrentHealth.Get(), 80);
}

TEST_F(MonsterTest, ATargetThatGoesAwayLeavesNoDanglingTarget) {
  StartPlaying(*w.runner);
  MonsterTarget* t = PlaceTarget(w.world(), {0, 0, 1.2f}, false);
  MonsterController* m = Spawn({0, 0, 0});
  ASSERT_TRUE(StepUntil([&] { return m->CurrentState() == State::Attack; }, 120));
  // Destroyed in the middle of the attack, when the strike is under way but has not landed.
  w.world().Destroy(&t->Owner());
  w.StepSeconds(2.0);  // the strike's hit moment comes after the target has gone
  EXPECT_EQ(m->Target.Get(), nullptr);
  EXPECT_EQ(m->CurrentState(), State::Run);
}

TEST_F(MonsterTest, TheStrikeReachesAQuarterBeyondTheAttackRange) {
  struct Case {
    float distance;
    bool hit;
  };
  MonsterController* m = Spawn();
  w.Step();
  auto* mele = m->Get<MeleMonster>();
  // The attack range is 1.6 and the strike reaches 1.6 * 1.25 = 2.0, the limit included; 2.02 is
  // just out of reach.
  for (const Case c : {Case{1.6f, true}, Case{2.0f, true}, Case{2.02f, false}}) {
    SCOPED_TRACE(c.distance);
    MonsterTarget* t = PlaceTarget(w.world(), {0, 0, c.distance}, true);
    int got = 0;
    t->onReceiveDamage.Add([&](int) { ++got; });
    m->Target = t;
    // Called directly in place of the animation's hit moment, so distance alone decides the
    // outcome.
    mele->OnHit();
    EXPECT_EQ(got, c.hit ? 1 : 0);
    w.world().Destroy(&t->Owner());
    w.Step();
  }
}

TEST_F(MonsterTest, AMonsterInReachTurnsToItsTargetAtAnyFrameRate) {
  StartPlaying(*w.runner);
  // Ten steps last about 0.17, 0.5 and 1 s. The quarter turn has to be done even in the shortest,
  // and the longest step must not carry the monster past its target's direction.
  for (const double dt : {1.0 / 60.0, 0.05, 0.1}) {
    SCOPED_TRACE(dt);
    MonsterTarget* t = PlaceTarget(w.world(), {1.2f, 0, 0}, true);
    MonsterController* m = Spawn({0, 0, 0});  // facing +z, its target to its right
    for (int i = 0; i < 10; ++i) w.Step(dt);
    ASSERT_EQ(m->Target.Get(), t);
    const engine::Vector3 f = m->GetTransform().Forward();
    EXPECT_NEAR(f.x, 1.0f, 0.01f);
    // Allows a remaining angle of nearly 6 degrees.
    EXPECT_NEAR(f.z, 0.0f, 0.1f);
    engine::WorldScope scope(w.world());
    w.runner->Despawn(m->GetNetObject());
    w.world().Destroy(&t->Owner());
    w.Step();
    w.gm().MonsterTargetPlayers().clear();
  }
}

TEST_F(MonsterTest, AChaseAroundAWallFollowsTheNavmesh) {
  // A wall across the straight line from the monster to its target.
  const Box wall{{0.0f, 1.0f, 0.0f}, {10.0f, 2.0f, 1.0f}};
  AddNavigation(w.world(), {wall});
  MonsterTarget* t = PlaceTarget(w.world(), {0, 0, 6}, false);
  // Half a unit off centre, which makes the wall's end at x = 5 the nearer one; the checks below
  // accept a way around either end.
  MonsterController* m = Spawn({0.5f, 0, -6});
  auto* runner = m->Get<NavmeshRunner>();
  bool bent = false;
  int inside = 0;
  // Ends at the attack range of 1.6, where the monster stops to strike, or after 1200 ticks if it
  // never gets there.
  for (int i = 0; i < 1200 && glm::distance(m->GetTransform().Position(), t->GetTransform().Position()) > 1.6f; ++i) {
    w.Step();
    // The wall is 10 wide and centred on 0, so its ends are at x = -5 and 5. A path corner within
    // 1 of either means that the path goes around it.
    for (const auto& c : runner->Path().corners) bent = bent || std::abs(std::abs(c.x) - 5.0f) < 1.0f;
    const engine::Vector3 p = m->GetTransform().Position();
    if (std::abs(p.x - wall.center.x) < wall.size.x / 2 && std::abs(p.z - wall.center.z) < wall.size.z / 2) ++inside;
  }
  EXPECT_LE(glm::distance(m->GetTransform().Position(), t->GetTransform().Position()), 1.6f) << "it got there";
  EXPECT_TRUE(bent) << "its path turns at the wall's end";
  // A start, an end and at least one turn between them; a straight path would have two corners.
  EXPECT_GE(runner->Path().corners.size(), 3u);
  EXPECT_EQ(inside, 0) << "ticks spent inside the wall";
  EXPECT_LE(runner->PathQueries(), 3u) << "a still target needs few paths";
}

// At exactly 180 degrees neither way round is shorter, a case in which turning can stall.
TEST_F(MonsterTest, ACornerStraightBehindIsStillReached) {
  AddNavigation(w.world());
  MonsterTarget* t = PlaceTarget(w.world(), {0, 0, -8}, false);  // the monster faces +z
  MonsterController* m = Spawn({0, 0, 0});
  ASSERT_TRUE(
      StepUntil([&] { return glm::distance(m->GetTransform().Position(), t->GetTransform().Position()) < 1.7f; }, 600));
}

TEST_F(MonsterTest, TheMatchReportCountsMonstersByKindPerMatchManager) {
  MonsterController* a = Spawn();
  Spawn();
  w.Step();
  a->ReceiveDamage(nullptr, 100);
  w.Step();
  nlohmann::json record = nlohmann::json::object();
  Sources::GameManager::MatchReport(w.world()).Raise(record);
  EXPECT_EQ(record["monsters"]["spawned"], (nlohmann::json{{"Mele", 2}, {"Range", 0}, {"Jumper", 0}}));
  EXPECT_EQ(record["monsters"]["killed"], (nlohmann::json{{"Mele", 1}, {"Range", 0}, {"Jumper", 0}}));

  // A second manager in the same world starts its own count: the report now gives 0 for a kind
  // that stood at 2 just before.
  w.world().Construct("NextGameManager", nullptr, [&](engine::SceneObject& o) {
    auto& gm = o.AddComponent<Sources::GameManager>();
    gm.settings = MonsterSettings();
  });
  record = nlohmann::json::object();
  Sources::GameManager::MatchReport(w.world()).Raise(record);
  EXPECT_EQ(record["monsters"]["spawned"]["Mele"], 0);
}

// --- What a client sees.

class MonsterNetTest : public ::testing::Test {
 protected:
  MonsterNetTest() {
    // Host and client each have a manager of their own, so both need the settings.
    for (auto* s : {&hc.hostScene, &hc.clientScene}) s->gm->settings = MonsterSettings();
  }
  HostAndClient hc;
};

TEST_F(MonsterNetTest, AClientSeesStateHealthAndDeath) {
  MonsterController* m = hc.OnHost([&] { return SpawnMele(*hc.host->runner, {2, 0, 2}); });
  ASSERT_NE(m, nullptr);
  engine::Ref<MonsterController> hostRef(m);
  hc.StepSeconds(0.5);
  // The client's own copy of the same networked monster, a different object from m.
  MonsterController* seen = hc.OnClientOf(m);
  ASSERT_NE(seen, nullptr);
  int clientDeaths = 0;
  seen->onDeath.Add([&](MonsterController*) { ++clientDeaths; });
  engine::Ref<MonsterController> seenRef(seen);
  EXPECT_EQ(seen->CurrentState(), State::Run);
  EXPECT_EQ(seen->CurrentHealth.Get(), 60);
  EXPECT_EQ(hc.clientScene.gm->Monsters().size(), 1u);
  EXPECT_NEAR(glm::distance(seen->GetTransform().Position(), engine::Vector3(2, 0, 2)), 0.0f, 0.01f);

  // Both calls run on the client's copy and must change nothing, as state and health are decided
  // by the host.
  hc.OnClient([&] { seen->SetState(State::Idle); });
  EXPECT_EQ(seen->CurrentState(), State::Run) << "a client cannot change the state";
  hc.OnClient([&] { seen->ReceiveDamage(nullptr, 100); });
  EXPECT_EQ(seen->CurrentHealth.Get(), 60) << "nor apply damage";

  hc.OnHost([&] { m->ReceiveDamage(nullptr, 20); });
  // Short enough to catch the copy still in its hit pause; by 0.5 s after the hit it has to run
  // again.
  hc.StepSeconds(0.1);
  EXPECT_EQ(seen->CurrentHealth.Get(), 40);
  EXPECT_EQ(seen->CurrentState(), State::ReceiveHit);
  hc.StepSeconds(0.4);
  EXPECT_EQ(seen->CurrentState(), State::Run);

  // Takes the remaining 40, so this hit kills.
  hc.OnHost([&] { m->ReceiveDamage(nullptr, 40); });
  hc.StepSeconds(0.2);
  EXPECT_EQ(seen->CurrentState(), State::Death);
  EXPECT_TRUE(seen->Destroyed.Get());
  EXPECT_FALSE(seen->visualBody->ActiveSelf());
  EXPECT_TRUE(hc.clientScene.gm->Monsters().empty());
  // The client keeps its own count of kills, although its death event is not raised.
  EXPECT_EQ(Sources::Monster::Counts(*hc.client->world).killed[0], 1);
  EXPECT_EQ(clientDeaths, 0) << "the death event is the host's";
  // Covers the 2 s before the host removes the body and leaves time for the despawn to arrive.
  hc.StepSeconds(2.5);
  EXPECT_FALSE(hostRef);
  EXPECT_FALSE(seenRef) << "the despawn reaches the client";
}

}  // namespace
