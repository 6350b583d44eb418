// Burning, poison and stun on monsters: the skills' hit handlers, the effects' schedules on the
// host's game time, the frozen monster, and what a client shows.
#include "game/skills/status_skills.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "engine/animator.h"
#include "engine/view.h"
#include "game/combat/combat_stats.h"
#include "game/combat/shooting_test_support.h"
#include "game/monsters/mele_monster.h"
#include "game/monsters/monster_kind_templates.h"
#include "game/monsters/monster_kinds_support.h"
#include "game/monsters/monster_test_support.h"
#include "game/monsters/navmesh_runner.h"
#include "game/skills/effects/flame_skill_effect.h"
#include "game/skills/effects/poison_skill_effect.h"
#include "game/skills/effects/stun_skill_effect.h"

namespace {

using core_testing::CoreWorld;
using core_testing::HostAndClient;
using Sources::Player;
using Sources::Monster::MeleMonster;
using Sources::Monster::MonsterController;
using Sources::Monster::NavmeshRunner;
using Sources::Skill::StunSkill;
using Sources::Skill::SkillEffects::FlameSkillEffect;
using Sources::Skill::SkillEffects::PoisonSkillEffect;
using Sources::Skill::SkillEffects::StunSkillEffect;
using State = MonsterController::State;

// Frames of 1/32 s: exact in binary, so game times land on the due times, and every frame runs at
// least one 60 Hz tick.
constexpr double kFrame = 1.0 / 32.0;

std::shared_ptr<Sources::GameSettings> SkillSettings(float stunPercent = 20.0f) {
  auto s = monster_testing::MonsterSettings();
  s->skills.flame = {0.5f, 1.5f};
  s->skills.stun = {1.5f, stunPercent};
  return s;
}

// Looks below the monster's own object, since the effects sit on it or its children. The tests use
// the result unchecked, so the monster template has to carry the effect.
template <class T>
T* EffectOf(MonsterController* m) {
  return m->Owner().GetInChildren<T>(true);
}

// The monster's own behaviour, as the stun switches it.
std::vector<bool> BehaviourEnabled(MonsterController* m) {
  // The order is controller, animator, navmesh runner, mele behaviour. Because it reads
  // MeleMonster, this works only for monsters that have that component, such as those from
  // SpawnMele.
  return {m->Enabled(), m->GetAnimator()->Enabled(), m->Get<NavmeshRunner>()->Enabled(),
          m->Get<MeleMonster>()->Enabled()};
}
// Tests compare the whole list with one of these two, so a monster with only some parts switched
// matches neither and fails both checks.
const std::vector<bool> kAllOn{true, true, true, true};
const std::vector<bool> kAllOff{false, false, false, false};

struct SkillWorld : CoreWorld {
  explicit SkillWorld(float stunPercent = 20.0f) : CoreWorld(SkillSettings(stunPercent)) {
    // Onto a whole number of frames, so the times below add up exactly.
    const double now = world().Time().GameTime();
    // Goes to a frame boundary at least one full frame ahead, so the step is never zero or
    // negative. With now = 1/60, now * 32 is 0.533, ceil(1.533) is 2, and the step is 2/32 - 1/60,
    // about 0.046 s. From 0 it is exactly one frame.
    Step(std::ceil(now * 32.0 + 1.0) / 32.0 - now);
  }
  // The scope makes this world the current one while the monster is spawned. The single frame
  // afterwards lets it start up before a test touches it, and keeps game time on the 1/32 s grid.
  MonsterController* Monster(engine::Vector3 at = {}) {
    engine::WorldScope scope(world());
    MonsterController* m = monster_testing::SpawnMele(*runner, at);
    Step(kFrame);
    return m;
  }
  double Now() { return world().Time().GameTime(); }
  void Frames(int n) { tw.StepFrames(n, kFrame); }
  // Runs `seconds` of frames; calls `each` before every frame.
  void Run(double seconds, const std::function<void()>& each = {}) {
    // 1.25 s becomes 40 frames and 0.625 s becomes 20. A length that is not a multiple of 1/32 s
    // is rounded to the nearest frame.
    const int n = static_cast<int>(std::lround(seconds / kFrame));
    for (int i = 0; i < n; ++i) {
      if (each) each();
      Step(kFrame);
    }
  }
  // Game times (relative to `from`) at which the monster's health fell, over `seconds`.
  std::vector<double> DamageTimes(MonsterController* m, double seconds, double from,
                                  const std::function<void()>& each = {}) {
    // The callback runs before a frame, so it sees what the frame before it did, and Now() is then
    // the end of that frame. Any change of health counts, and several changes within one frame
    // give a single entry.
    std::vector<double> times;
    int last = m->CurrentHealth.Get();
    Run(seconds, [&] {
      if (each) each();
      if (m->CurrentHealth.Get() != last) times.push_back(Now() - from);
      last = m->CurrentHealth.Get();
    });
    // The callback does not run after the last frame, so a drop in that frame has to be picked up
    // here.
    if (m->CurrentHealth.Get() != last) times.push_back(Now() - from);
    return times;
  }
};

TEST(StunSkillTest, EffectPercentZeroNeverStunsAndHundredAlways) {
  for (float percent : {0.0f, 100.0f}) {
    SkillWorld w(percent);
    MonsterController* m = w.Monster();
    StunSkill& skill = w.world().CreateObject("Stun").AddComponent<StunSkill>();
    StunSkillEffect* stun = EffectOf<StunSkillEffect>(m);
    int stuns = 0;
    for (int i = 0; i < 200; ++i) {
      const float before = stun->UnFreezeTime();
      // A stun is recognised by its new end time. Without a frame between the hits, two stuns
      // would end at the same moment and the second would go uncounted.
      w.Step(kFrame);
      skill.OnHitMonster(nullptr, m);
      if (stun->UnFreezeTime() != before) ++stuns;
    }
    EXPECT_EQ(stuns, percent > 0.0f ? 200 : 0) << percent;
    // The last hit has only just landed, so at 100 percent the 1.5 s stun is still running here.
    // At 0 percent the flag was never set.
    EXPECT_EQ(stun->IsActiveEffect.Get(), percent > 0.0f) << percent;
  }
}

TEST(StunSkillTest, AStunnedMonsterStandsAndWakesWhenTheStunEnds) {
  SkillWorld w;
  monster_testing::AddNavigation(w.world());
  // The target stands 12 away to give the monster somewhere to run. Without it, standing still
  // during the stun would prove nothing.
  monster_testing::PlaceTarget(w.world(), {12, 0, 0}, true);
  MonsterController* m = w.Monster();
  w.Run(0.5);
  ASSERT_EQ(BehaviourEnabled(m), kAllOn);
  m->ActiveStunEffect(1.5f);
  w.Step(kFrame);
  EXPECT_EQ(BehaviourEnabled(m), kAllOff);
  EXPECT_TRUE(EffectOf<StunSkillEffect>(m)->Get<engine::ParticleBurst>()->Playing());
  const engine::Vector3 frozenAt = m->GetTransform().Position();
  // One frame plus 1.25 s is about 1.28 s, still inside the 1.5 s stun. The next 0.5 s brings it
  // to about 1.78 s, past the end.
  w.Run(1.25);
  EXPECT_EQ(BehaviourEnabled(m), kAllOff);
  EXPECT_EQ(m->GetTransform().Position(), frozenAt) << "a stunned monster stands";
  w.Run(0.5);
  EXPECT_EQ(BehaviourEnabled(m), kAllOn);
  EXPECT_FALSE(EffectOf<StunSkillEffect>(m)->Get<engine::ParticleBurst>()->Playing());
  w.Run(0.5);
  EXPECT_GT(glm::distance(m->GetTransform().Position(), frozenAt), 0.5f) << "and runs again after";
}

// Whatever its kind, a stunned monster next to its target does not strike, and strikes after.
TEST(StunSkillTest, NoKindAttacksWhileStunned) {
  struct Case {
    const char* kind;
    float distance;
  } cases[] = {
      {Sources::Monster::kMeleTemplate, 1.0f},
      {Sources::Monster::kRangeMonsterTemplate, 5.0f},
      {Sources::Monster::kJumperMonsterTemplate, 4.0f},
  };
  for (const Case& c : cases) {
    auto settings = monster_kinds_testing::KindSettings();
    // KindSettings is the base for the three kinds, but the mele values are taken from the
    // settings the other monster tests use.
    settings->monster.mele = monster_testing::MonsterSettings()->monster.mele;
    CoreWorld w(settings);
    Player* player = w.Spawn(net::PlayerSlot::None(), {c.distance, 0, 0});
    w.Step();
    monster_kinds_testing::DamageLog log;
    monster_kinds_testing::Record(w.world(), *player->Get<Sources::MonsterTarget>(), log);
    MonsterController* m = [&] {
      engine::WorldScope scope(w.world());
      return monster_kinds_testing::SpawnMonster(*w.runner, c.kind, {});
    }();
    ASSERT_NE(m, nullptr) << c.kind;
    // The stun comes straight after the spawn, before any step, so no attack can have begun. The
    // check at 2.9 s falls just before the 3 s stun ends, and the 6 s that follow leave time to
    // wake and strike.
    m->ActiveStunEffect(3.0f);
    w.StepSeconds(2.9);
    EXPECT_EQ(log.Total(), 0) << c.kind;
    EXPECT_NE(m->CurrentState(), State::Attack) << c.kind;
    w.StepSeconds(6.0);
    EXPECT_GT(log.Total(), 0) << c.kind << " attacks once it wakes";
  }
}

// The first stun would end at 1.5 s and the second ends at 2.5 s. Being off at 2.0 s shows that
// the second one was not ignored, and being on at 2.625 s shows that the durations are not added
// up, which would give 3 s.
TEST(StunSkillTest, AStunDuringAStunRestartsTheFullDuration) {
  SkillWorld w;
  MonsterController* m = w.Monster();
  m->ActiveStunEffect(1.5f);
  w.Run(1.0);
  m->ActiveStunEffect(1.5f);
  w.Run(1.0);
  EXPECT_EQ(BehaviourEnabled(m), kAllOff) << "2 s after the first stun, 1 s after the second";
  w.Run(0.625);
  EXPECT_EQ(BehaviourEnabled(m), kAllOn);
}

TEST(StunSkillTest, AStunnedMonsterThatDiesIsSwitchedOnAndDiesAsUsual) {
  // With sameTick the monster dies before a frame has run since the stun; otherwise the stun has
  // already switched its behaviour off. Both orders must end the same way.
  for (bool sameTick : {false, true}) {
    SkillWorld w;
    MonsterController* m = w.Monster();
    // A Ref turns false once its object is destroyed, so it can still be asked after the body is
    // gone, when the plain pointer must not be used.
    engine::Ref<MonsterController> alive(m);
    int deaths = 0;
    m->onDeath.Add([&](MonsterController*) { ++deaths; });
    m->ActiveStunEffect(10.0f);
    if (!sameTick) {
      w.Step(kFrame);
      ASSERT_EQ(BehaviourEnabled(m), kAllOff);
    }
    // 100 is more than the monster's 60 health, so this one hit kills. The stun has nearly 10 s
    // left, so whatever is switched on after the next frame was switched on by the death and not
    // by the stun running out.
    m->ReceiveDamage(nullptr, 100);
    w.Step(kFrame);
    EXPECT_EQ(deaths, 1) << sameTick;
    EXPECT_EQ(m->CurrentState(), State::Death) << sameTick;
    EXPECT_EQ(BehaviourEnabled(m), kAllOn) << sameTick;
    StunSkillEffect* stun = EffectOf<StunSkillEffect>(m);
    EXPECT_FALSE(stun->IsActiveEffect.Get()) << sameTick;
    EXPECT_FALSE(stun->Enabled()) << sameTick;
    EXPECT_FALSE(stun->Get<engine::ParticleBurst>()->Playing()) << sameTick;
    EXPECT_FALSE(m->visualBody->ActiveSelf()) << sameTick;
    w.Run(MonsterController::kRemoveDelaySeconds + 0.25);
    EXPECT_FALSE(alive) << sameTick << ": the body is removed as after any death";
  }
}

TEST(StunSkillTest, AHitOnAStunnedMonsterFlashesOnlyBriefly) {
  SkillWorld w;
  MonsterController* m = w.Monster();
  m->ActiveStunEffect(1.5f);
  m->ReceiveDamage(nullptr, 10);
  // 0.5 s is well inside the 1.5 s stun, and 50 of the 60 health remain. The flash therefore has
  // to fade while the monster's behaviour is still switched off.
  w.Run(0.5);
  ASSERT_EQ(BehaviourEnabled(m), kAllOff);
  EXPECT_EQ(m->visualBody->Get<engine::MeshView>()->flash, 0.0f);
}

TEST(FlameSkillTest, OneHitBurnsOncePerIntervalUntilTheEndIncludingTheTickThatEndsIt) {
  SkillWorld w;
  MonsterController* m = w.Monster();
  const double hitAt = w.Now();
  m->ActiveFlameSkillEffect(nullptr, 1);
  FlameSkillEffect* flame = EffectOf<FlameSkillEffect>(m);
  EXPECT_TRUE(flame->IsShowEffect.Get());
  // The run goes on to 3 s, twice the burn time, so a tick after the end would show up as a fourth
  // entry. The times can be compared exactly because the hit and the frames lie on the 1/32 s
  // grid.
  const std::vector<double> times = w.DamageTimes(m, 3.0, hitAt);
  EXPECT_EQ(times, (std::vector<double>{0.5, 1.0, 1.5})) << "the tick due at the end is still dealt";
  // Three ticks of 1 from 60 health.
  EXPECT_EQ(m->CurrentHealth.Get(), 57);
  EXPECT_FALSE(flame->IsShowEffect.Get());
  EXPECT_FALSE(flame->Get<engine::ParticleBurst>()->Playing());
}

TEST(PoisonSkillTest, PoisonTicksEverySecondUntilDeathWithoutFurtherHits) {
  SkillWorld w;
  MonsterController* m = w.Monster();
  engine::Ref<MonsterController> alive(m);
  const double hitAt = w.Now();
  // 20 a tick takes the health from 60 to 40, 20 and 0, so the third tick kills and there is no
  // fourth.
  m->ActivePoisonSkill(nullptr, 20);
  PoisonSkillEffect* poison = EffectOf<PoisonSkillEffect>(m);
  const std::vector<double> times = w.DamageTimes(m, 3.5, hitAt);
  ASSERT_EQ(times.size(), 3u);
  for (size_t i = 0; i < times.size(); ++i) {
    EXPECT_GT(times[i], 1.0 * static_cast<double>(i + 1)) << i;
    // Each tick may add up to two frames of delay to those before it, so the limit grows with the
    // count: 1.0625 s, 2.125 s and 3.1875 s. The run of 3.5 s covers the latest of them.
    EXPECT_LE(times[i], 1.0 * static_cast<double>(i + 1) + 2 * kFrame * static_cast<double>(i + 1)) << i;
  }
  EXPECT_TRUE(m->Destroyed.Get()) << "60 health, 20 a second";
  EXPECT_FALSE(poison->IsActiveEffect.Get());
  EXPECT_FALSE(poison->Get<engine::ParticleBurst>()->Playing());
}

// A monster under fire more often than the damage interval still burns and is still poisoned.
TEST(StatusEffectTest, ContinuousHitsDoNotPostponeTheDamage) {
  // The hits go on through the whole run, so if a hit restarted the wait for the next tick, no
  // damage would come at all. Flame has six due times in 3 s and poison three in 3.5 s; atLeast
  // leaves flame one to spare.
  struct Case {
    const char* name;
    std::function<void(MonsterController*)> hit;
    double every, seconds;
    size_t atLeast;
  } cases[] = {
      {"flame", [](MonsterController* m) { m->ActiveFlameSkillEffect(nullptr, 1); }, 0.25, 3.0, 5},
      {"poison", [](MonsterController* m) { m->ActivePoisonSkill(nullptr, 1); }, 0.5, 3.5, 3},
  };
  for (const Case& c : cases) {
    SkillWorld w;
    MonsterController* m = w.Monster();
    const int everyFrames = static_cast<int>(std::lround(c.every / kFrame));
    int frame = 0;
    const std::vector<double> times = w.DamageTimes(m, c.seconds, w.Now(), [&] {
      // Hits on frame 0 and then on every 8th frame for flame, every 16th for poison. A damage of
      // 1 keeps the monster alive to the end.
      if (frame++ % everyFrames == 0) c.hit(m);
    });
    EXPECT_GE(times.size(), c.atLeast) << c.name;
  }
}

TEST(StatusEffectTest, TheLastHitDecidesCreditedPlayerAndDamage) {
  struct Case {
    const char* name;
    std::function<void(MonsterController*, Player*, int)> hit;
  } cases[] = {
      {"flame", [](MonsterController* m, Player* p, int d) { m->ActiveFlameSkillEffect(p, d); }},
      {"poison", [](MonsterController* m, Player* p, int d) { m->ActivePoisonSkill(p, d); }},
  };
  for (const Case& c : cases) {
    SkillWorld w;
    Player* first = w.Spawn(net::PlayerSlot(0), {5, 0, 0});
    Player* second = w.Spawn(net::PlayerSlot(1), {-5, 0, 0});
    MonsterController* m = w.Monster();
    int deaths = 0;
    m->onDeath.Add([&](MonsterController*) { ++deaths; });
    c.hit(m, first, 1);
    w.Run(0.25);
    // This hit lands before the first tick is due. If the first hit's damage of 1 stayed in force,
    // the monster would outlive the run, and if its player did, the kill would be credited to the
    // wrong one.
    c.hit(m, second, 30);
    w.Run(3.0);
    EXPECT_EQ(deaths, 1) << c.name << ": two ticks of 30";
    EXPECT_EQ(first->Get<Sources::CombatStats>()->kills, 0) << c.name;
    EXPECT_EQ(second->Get<Sources::CombatStats>()->kills, 1) << c.name;
  }
}

// The skills ride on the player's real bullets once chosen.
TEST(StatusSkillWiringTest, ChosenSkillsPutTheirEffectsOnTheMonstersTheBulletsHit) {
  // A stun chance of 100 percent makes the first hit enough. The gun values come from the shooting
  // tests, as real bullets have to be fired here.
  auto settings = SkillSettings(100.0f);
  settings->playerSettings.gun = shoot_testing::GunSettings()->playerSettings.gun;
  CoreWorld w(settings);
  monster_testing::StartPlaying(*w.runner);
  Player* player = w.Spawn(w.runner->LocalPlayer());
  w.Step();
  for (const char* key : {"Flame", "Poison", "Stun"})
    player->Owner()
        .transform.Find("Skills/" + std::string(key))
        ->Owner()
        .Get<Sources::Skill::StatusSkillBase>()
        ->Active();
  MonsterController* m = [&] {
    engine::WorldScope scope(w.world());
    return monster_testing::SpawnMele(*w.runner, {0, 0, 6});
  }();
  FlameSkillEffect* flame = EffectOf<FlameSkillEffect>(m);
  // Stops at the first frame in which the burn shows. Poison and stun are checked below without
  // another step, so they must have arrived by that same frame.
  for (int i = 0; i < 120 && !flame->IsShowEffect.Get(); ++i) w.Step();
  ASSERT_TRUE(flame->IsShowEffect.Get()) << "a bullet hit the monster within 2 s";
  EXPECT_EQ(flame->CreditedPlayer(), player);
  EXPECT_EQ(flame->Damage(), 1);
  EXPECT_TRUE(EffectOf<PoisonSkillEffect>(m)->IsActiveEffect.Get());
  EXPECT_EQ(EffectOf<PoisonSkillEffect>(m)->CreditedPlayer(), player);
  EXPECT_TRUE(EffectOf<StunSkillEffect>(m)->IsActiveEffect.Get());
}

// --- What a client sees.

TEST(StatusEffectNetTest, TheFlagsPlayTheEffectsAndFreezeTheMonsterOnAClient) {
  HostAndClient hc;
  // Host and client each have their own game manager, so both are given the same settings.
  for (auto* s : {&hc.hostScene, &hc.clientScene}) s->gm->settings = SkillSettings();
  MonsterController* m = hc.OnHost([&] { return monster_testing::SpawnMele(*hc.host->runner, {2, 0, 2}); });
  ASSERT_NE(m, nullptr);
  hc.StepSeconds(0.5);
  MonsterController* seen = hc.OnClientOf(m);
  ASSERT_NE(seen, nullptr);
  // Flame, poison, stun, in that order, read from the client's copy of the monster.
  auto playing = [&] {
    return std::vector<bool>{EffectOf<FlameSkillEffect>(seen)->Get<engine::ParticleBurst>()->Playing(),
                             EffectOf<PoisonSkillEffect>(seen)->Get<engine::ParticleBurst>()->Playing(),
                             EffectOf<StunSkillEffect>(seen)->Get<engine::ParticleBurst>()->Playing()};
  };
  EXPECT_EQ(playing(), (std::vector<bool>{false, false, false}));
  // Only the host's monster is hit. What the client plays and switches off below has to reach it
  // over the network, which is what the 0.3 s after this is for.
  hc.OnHost([&] {
    m->ActiveFlameSkillEffect(nullptr, 1);
    m->ActivePoisonSkill(nullptr, 1);
    m->ActiveStunEffect(1.5f);
  });
  hc.StepSeconds(0.3);
  EXPECT_EQ(playing(), (std::vector<bool>{true, true, true}));
  EXPECT_EQ(BehaviourEnabled(seen), kAllOff);
  hc.StepSeconds(1.6);  // the stun is over, the burn (1.5 s) too
  // Poison has no end time of its own, so it is the one still playing 1.9 s after the hits.
  EXPECT_EQ(playing(), (std::vector<bool>{false, true, false}));
  EXPECT_EQ(BehaviourEnabled(seen), kAllOn);
  hc.OnHost([&] { m->ReceiveDamage(nullptr, 100); });
  hc.StepSeconds(0.3);
  EXPECT_EQ(playing(), (std::vector<bool>{false, false, false})) << "death ends the poison";
}

}  // namespace
