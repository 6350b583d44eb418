// Veins, miners, ingots and collection on one peer (the host's logic): planting, the mining period,
// the display, the miner as a monster target, and who gets the waiting ingots.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>

#include "../core/core_test_support.h"
#include "engine/layers.h"
#include "engine/physics/collider.h"
#include "mining_test_support.h"

namespace {

using core_testing::CoreWorld;
using mining_testing::Collected;
using mining_testing::VeinTuning;
using Sources::Ingot;
using Sources::OreVein;
using Sources::Player;

// Ten times the largest collection range set in this file, so a player here gets an ingot only
// when it is handed to them.
constexpr engine::Vector3 kFar{30.0f, 0.0f, 0.0f};

// One host world with its runner is enough for the mining rules. A test places a vein at the
// origin, adds players or a planter, and steps until the ore or the counts reach the state it
// needs. Tests with several cases build a CoreWorld for each instead of using `w`, so no ingots or
// players carry over.
class MiningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mining_testing::RegisterVeinTemplate(w.world());
    // Far more than the tests mine, so collecting does not end the match unless a test lowers the
    // goal.
    w.gm().MissionGoal = 1000;
  }
  // With the vein at the origin, a player's x is also their distance from it.
  OreVein* Vein(VeinTuning t = {}) { return mining_testing::PlaceVein(*w.runner, {}, t); }
  Player* PlayerAt(engine::Vector3 at, int slot = 0) { return w.Spawn(net::PlayerSlot(slot), at); }
  // Any object on the "Player" layer plants; this one is no player, so it never collects.
  void Planter() {
    // It is built without a position, so it sits at the origin, right on the vein. Ingots it
    // causes to be mined wait there until a test brings a player.
    w.world().Construct("Planter", nullptr, [](engine::SceneObject& o) {
      o.SetLayer(engine::layers::Player);
      o.AddComponent<engine::Collider>().shape = engine::ColliderShape::Sphere;
    });
  }
  // `done` runs again after it has succeeded, so a predicate that records something must not
  // record it twice.
  bool StepUntil(const std::function<bool()>& done, int frames = 1200) {
    for (int i = 0; i < frames && !done(); ++i) w.Step();
    return done();
  }
  // Adds up the credits held by players. A Planter has no MiningStats, so its planting does not
  // show here.
  int MinersPlanted() {
    int n = 0;
    for (auto* s : w.world().FindAll<Sources::MiningStats>(true)) n += s->minersPlanted;
    return n;
  }

  CoreWorld w;
};

TEST_F(MiningTest, TwoPlayersArrivingTogetherPlantOneMinerAndADryVeinIsNeverPlantedAgain) {
  // The players stand 1 m away: near enough to plant, but outside the collection range of 0.5, so
  // the ingots stay put.
  OreVein* vein = Vein({.ore = 2, .minePeriod = 0.25f, .collectRange = 0.5f});
  Player* a = PlayerAt({1.0f, 0.0f, 0.0f}, 0);
  Player* b = PlayerAt({-1.0f, 0.0f, 0.0f}, 1);
  ASSERT_TRUE(StepUntil([&] { return vein->IsMinerPlanted.Get(); }));
  EXPECT_EQ(MinersPlanted(), 1);
  ASSERT_TRUE(StepUntil([&] { return vein->CurrentOreAmount.Get() == 0; }));
  // Both players remain beside the dry vein for two seconds. The planted flag has gone back to
  // false, so the flag alone would not prevent a second planting.
  w.StepSeconds(2.0);
  EXPECT_FALSE(vein->IsMinerPlanted.Get());
  EXPECT_EQ(vein->Owner().GetAll<Sources::CollectOreController>().size(), 1u);
  EXPECT_EQ(MinersPlanted(), 1);
  // The planter is credited with what its miner mined.
  Player* planter = a->Get<Sources::MiningStats>()->minersPlanted == 1 ? a : b;
  EXPECT_EQ(planter->Get<Sources::MiningStats>()->ingotsMined, 2);
}

TEST_F(MiningTest, TheFirstIngotComesAtTheTickAfterPlantingThenOnePerPeriodOfGameTime) {
  const float period = 0.5f;
  OreVein* vein = Vein({.ore = 4, .minePeriod = period, .collectRange = 0.5f});
  PlayerAt({1.5f, 0.0f, 0.0f});
  ASSERT_TRUE(StepUntil([&] { return vein->IsMinerPlanted.Get(); }));
  // StepUntil returns without a further step once the flag is set, so this is the tick in which
  // the planting was seen.
  const net::Tick planted = w.runner->Tick();
  std::vector<double> at;
  ASSERT_TRUE(StepUntil([&] {
    // Records a time only when the count has passed the number of times held, so repeated checks
    // within one frame add nothing.
    if (vein->MinedIngotCount() > static_cast<int>(at.size())) {
      if (at.empty()) {
        EXPECT_EQ(w.runner->Tick(), planted + 1);
      }
      at.push_back(w.world().Time().GameTime());
    }
    return at.size() == 4;
  }));
  const double frame = 1.0 / 60.0;
  for (size_t i = 1; i < at.size(); ++i) {
    EXPECT_GE(at[i] - at[i - 1], period - 1e-6) << i;
    // With a period of 0.5 s, the gap may be 0.5 to about 0.533 s: ingots appear on whole frames,
    // so one may be late but not early.
    EXPECT_LE(at[i] - at[i - 1], period + 2 * frame) << i;
  }
  EXPECT_EQ(vein->MinedIngotCount(), 4);
}

TEST_F(MiningTest, TheDisplayShowsOreLeftOverTotalThenFinished) {
  struct Case {
    int ore, mined;
    const char* text;
    float bar;
  };
  // The bar shows the share left: 7 of 10 gives 0.7, 3 of 4 gives 0.75. A finished vein is the
  // exception, with a full bar where 0 of 1 would give 0.
  for (const Case& c : {Case{10, 3, "7/10", 0.7f}, Case{4, 1, "3/4", 0.75f}, Case{1, 1, "FINISHED", 1.0f}}) {
    SCOPED_TRACE(c.text);
    CoreWorld world;
    mining_testing::RegisterVeinTemplate(world.world());
    OreVein* vein = mining_testing::PlaceVein(*world.runner, {}, {.ore = c.ore, .collectRange = 0.5f});
    world.Spawn(net::PlayerSlot(0), {1.5f, 0.0f, 0.0f});
    for (int i = 0; i < 1200 && vein->MinedIngotCount() < c.mined; ++i) world.Step();
    // The display gets three frames to follow the count. The assertion after it makes sure that no
    // further ingot was mined meanwhile, which would change the expected text.
    world.tw.StepFrames(3);
    ASSERT_EQ(vein->MinedIngotCount(), c.mined);
    EXPECT_EQ(vein->resourceAmountText->text, c.text);
    EXPECT_NEAR(vein->progressBar->Value(), c.bar, 1e-5f);
    EXPECT_EQ(vein->minerVisual->ActiveSelf(), c.ore > c.mined);
    EXPECT_FALSE(vein->placementIndicator->ActiveSelf());
  }
}

TEST_F(MiningTest, AVeinWithoutOreIsNeverPlantedAndStopsItsIndicatorAtOnce) {
  OreVein* vein = Vein({.ore = 0});
  PlayerAt({1.0f, 0.0f, 0.0f});
  // Two indicators are involved: this component is switched off, while the placementIndicator
  // object of the same vein stays visible.
  auto* indicator = vein->Get<Sources::TargetIndicator>();
  ASSERT_TRUE(StepUntil([&] { return !indicator->Enabled(); }, 10));
  w.StepSeconds(2.0);
  EXPECT_FALSE(vein->IsMinerPlanted.Get());
  // The text still reads as the template wrote it; neither a count nor "FINISHED" replaces it.
  EXPECT_EQ(vein->resourceAmountText->text, mining_testing::kAuthoredText);
  EXPECT_TRUE(vein->placementIndicator->ActiveSelf());
  EXPECT_EQ(vein->Collector(), nullptr);
}

TEST_F(MiningTest, ADryVeinsWaitingIngotsStayCollectableAndItsIndicatorStopsOnceTheyAreGone) {
  OreVein* vein = Vein({.ore = 1, .collectRange = 3.0f});
  // The planter mines without collecting, so the vein runs dry with its one ingot still waiting,
  // even though the range is 3.
  Planter();
  ASSERT_TRUE(StepUntil([&] { return vein->CurrentOreAmount.Get() == 0; }));
  w.StepSeconds(1.5);
  auto* indicator = vein->Get<Sources::TargetIndicator>();
  EXPECT_EQ(vein->resourceAmountText->text, "FINISHED");
  EXPECT_FALSE(vein->minerVisual->ActiveSelf());
  EXPECT_EQ(vein->MinedIngotCount(), 1);
  // No ore is left, but an ingot is, so the indicator goes on.
  EXPECT_TRUE(indicator->Enabled());

  Player* p = PlayerAt({2.0f, 0.0f, 0.0f});
  ASSERT_TRUE(StepUntil([&] { return Collected(p) == 1; }));
  EXPECT_FALSE(indicator->Enabled());
  // Stopped once: it is not stopped again.
  indicator->SetEnabled(true);
  w.StepSeconds(0.5);
  EXPECT_TRUE(indicator->Enabled());
}

TEST_F(MiningTest, ThePlantedMinerIsAMonsterTargetUntilItDiesWhileTheVeinMinesOn) {
  OreVein* vein = Vein({.ore = 5, .minePeriod = 0.25f, .collectRange = 0.5f});
  // Half a second with the vein unplanted shows that its miner is not listed as a target
  // beforehand.
  w.StepSeconds(0.5);
  EXPECT_TRUE(w.gm().MonsterTargetMiners().empty());
  Planter();
  ASSERT_TRUE(StepUntil([&] { return w.gm().MonsterTargetMiners().size() == 1; }));
  auto* target = vein->minerVisual->Get<Sources::MonsterTarget>();
  EXPECT_EQ(w.gm().MonsterTargetMiners()[0].Get(), target);

  // The match has to be running before damage is dealt; the test of the dead player sets the same
  // flag before its hit.
  w.gm().IsPlaying = true;
  target->ReceiveDamage(mining_testing::kMinerHealth);
  EXPECT_TRUE(w.gm().MonsterTargetMiners().empty());
  // Read after the miner's death, so the fall awaited next can come only from mining that goes on
  // without it.
  const int left = vein->CurrentOreAmount.Get();
  ASSERT_TRUE(StepUntil([&] { return vein->CurrentOreAmount.Get() < left; }));
}

// --- Collection

TEST_F(MiningTest, OnlyALivingPlayerWithinRangeCollects) {
  struct Case {
    const char* name;
    engine::Vector3 at;
    bool alive;
    bool collects;
  };
  // With a range of 3, 2.5 m is inside and 4 m outside. The dead player stands well inside at 1 m,
  // so distance cannot be the reason they get nothing.
  for (const Case& c :
       {Case{"inside", {2.5f, 0.0f, 0.0f}, true, true}, Case{"outside", {4.0f, 0.0f, 0.0f}, true, false},
        Case{"dead inside", {1.0f, 0.0f, 0.0f}, false, false}}) {
    SCOPED_TRACE(c.name);
    CoreWorld world;
    world.gm().MissionGoal = 1000;
    mining_testing::RegisterVeinTemplate(world.world());
    OreVein* vein = mining_testing::PlaceVein(*world.runner, {}, {.ore = 3, .minePeriod = 0.2f, .collectRange = 3.0f});
    world.world().Construct("Planter", nullptr, [](engine::SceneObject& o) {
      o.SetLayer(engine::layers::Player);
      o.AddComponent<engine::Collider>().shape = engine::ColliderShape::Sphere;
    });
    // All ore is mined before the player appears, so three ingots are waiting and the expected
    // counts are exactly 3 or 0.
    for (int i = 0; i < 600 && vein->CurrentOreAmount.Get() > 0; ++i) world.Step();
    Player* p = world.Spawn(net::PlayerSlot(0), c.at);
    if (!c.alive) {
      world.gm().IsPlaying = true;
      p->health->Hit(1000);
      ASSERT_FALSE(p->Alive());
    }
    world.StepSeconds(2.5);
    EXPECT_EQ(Collected(p), c.collects ? 3 : 0);
    EXPECT_EQ(vein->MinedIngotCount(), c.collects ? 0 : 3);
    // Only the dead player's case goes on.
    if (c.alive) continue;
    // The ingots wait for a living player.
    Player* living = world.Spawn(net::PlayerSlot(1), {-1.0f, 0.0f, 0.0f});
    for (int i = 0; i < 600 && Collected(living) < 3; ++i) world.Step();
    EXPECT_EQ(Collected(living), 3);
    EXPECT_EQ(Collected(p), 0);
  }
}

// The nearer takes them all, whichever of the two came first (the order a physics query finds
// them in is no rule of the game).
TEST_F(MiningTest, OfTwoLivingPlayersInRangeTheNearerGetsEveryWaitingIngot) {
  // With 1 the first player stands at 1 m and the second at 2 m; with 2 the places are swapped.
  // Joining order thus favours the nearer player once and the farther one once.
  for (const float first : {1.0f, 2.0f}) {
    SCOPED_TRACE("the first at " + std::to_string(first) + " m");
    CoreWorld world;
    world.gm().MissionGoal = 1000;
    mining_testing::RegisterVeinTemplate(world.world());
    OreVein* vein = mining_testing::PlaceVein(*world.runner, {}, {.ore = 4, .minePeriod = 0.1f, .collectRange = 3.0f});
    world.world().Construct("Planter", nullptr, [](engine::SceneObject& o) {
      o.SetLayer(engine::layers::Player);
      o.AddComponent<engine::Collider>().shape = engine::ColliderShape::Sphere;
    });
    for (int i = 0; i < 1200 && vein->CurrentOreAmount.Get() > 0; ++i) world.Step();
    ASSERT_EQ(vein->CurrentOreAmount.Get(), 0);
    Player* a = world.Spawn(net::PlayerSlot(0), {first, 0.0f, 0.0f});
    Player* b = world.Spawn(net::PlayerSlot(1), {-(3.0f - first), 0.0f, 0.0f});
    Player* nearer = first < 1.5f ? a : b;
    // Stops at four ingots whoever has them, so a wrong split fails the checks below and not a
    // timeout.
    for (int i = 0; i < 1200 && Collected(a) + Collected(b) < 4; ++i) world.Step();
    world.StepSeconds(1.5);
    EXPECT_EQ(Collected(nearer), 4);
    EXPECT_EQ(a->ingots.size() + b->ingots.size(), 4u);
  }
}

TEST_F(MiningTest, AnIngotHandedOverWhileRollingStopsAndFliesFromWhereItIs) {
  // The small range and the distant player keep the vein from handing the ingot over by itself;
  // the test does that with TransferOre.
  OreVein* vein = Vein({.ore = 1, .collectRange = 0.5f});
  Planter();
  Player* p = PlayerAt(kFar);
  ASSERT_TRUE(StepUntil([&] { return vein->MinedIngotCount() == 1; }));
  Ingot* ingot = vein->minedIngots[0].Get();
  // Ten frames let the ingot roll clear of its spawn point, so the two positions can be told apart
  // below.
  w.tw.StepFrames(10);
  ASSERT_FALSE(ingot->rb->IsKinematic()) << "still rolling";
  const engine::Vector3 rolledTo = ingot->GetTransform().Position();
  EXPECT_GT(glm::distance(rolledTo, ingot->SpawnPosition.Get()), 0.01f);

  vein->Collector()->TransferOre(p);
  EXPECT_EQ(vein->MinedIngotCount(), 0);
  ASSERT_TRUE(StepUntil([&] { return ingot->moving; }, 5));
  EXPECT_TRUE(ingot->rb->IsKinematic());
  // The delayed StopRolling call set up by the throw must be gone, or it could still fire during
  // the flight.
  EXPECT_FALSE(ingot->IsCallLaterPending(&Ingot::StopRolling));
  // At most 5 cm from where it rolled to, up to five frames after the handover: the flight does
  // not begin with a jump.
  EXPECT_LT(glm::distance(ingot->GetTransform().Position(), rolledTo), 0.05f);
  // The player is 30 m away, and the ingot has 60 frames, one second, to get there.
  ASSERT_TRUE(StepUntil([&] { return Collected(p) == 1; }, 60));
}

TEST_F(MiningTest, IngotsFlyToTheCollectPointAndCountOnce) {
  OreVein* vein = Vein({.ore = 3, .minePeriod = 0.1f, .collectRange = 3.0f});
  Planter();
  ASSERT_TRUE(StepUntil([&] { return vein->CurrentOreAmount.Get() == 0; }));
  Player* p = PlayerAt({2.0f, 0.0f, 0.0f});
  ASSERT_TRUE(StepUntil([&] { return Collected(p) == 3; }));
  for (const auto& held : p->ingots) {
    Ingot* ingot = held.Get();
    ASSERT_NE(ingot, nullptr);
    EXPECT_TRUE(ingot->Delivered());
    // A delivered ingot is deactivated, not destroyed: the player's list still refers to it, and
    // its position can be read.
    EXPECT_FALSE(ingot->Owner().ActiveSelf());
    EXPECT_LT(glm::distance(ingot->GetTransform().Position(), p->CollectPoint().Position()), 0.5f);
    // A repeated report of the same ingot counts nothing.
    ingot->ShowJump();
    // Both ways of reporting are repeated for every ingot held. The total must still be 3 a second
    // later.
    p->AddIngot(ingot);
  }
  w.StepSeconds(1.0);
  EXPECT_EQ(Collected(p), 3);
  EXPECT_EQ(p->ingots.size(), 3u);
}

TEST_F(MiningTest, IngotsArrivingAfterTheGoalAreIgnored) {
  // One less than the vein's ore, so the third ingot arrives after the mission is complete.
  w.gm().MissionGoal = 2;
  OreVein* vein = Vein({.ore = 3, .minePeriod = 0.1f, .collectRange = 3.0f});
  Planter();
  ASSERT_TRUE(StepUntil([&] { return vein->CurrentOreAmount.Get() == 0; }));
  Player* p = PlayerAt({2.0f, 0.0f, 0.0f});
  std::vector<Ingot*> all = mining_testing::Ingots(w.world());
  ASSERT_EQ(all.size(), 3u);
  // Waits for delivery and not for the player's count, which stops at 2 although the third ingot
  // also lands.
  ASSERT_TRUE(StepUntil([&] { return std::all_of(all.begin(), all.end(), [](Ingot* i) { return i->Delivered(); }); }));
  EXPECT_EQ(Collected(p), 2);
  EXPECT_EQ(p->ingots.size(), 2u);
  EXPECT_TRUE(w.gm().MatchEndedOnce());
  // The ignored ingot is hidden like the two that counted.
  for (Ingot* i : all) EXPECT_FALSE(i->visual->ActiveSelf());
}

TEST_F(MiningTest, AnIngotIsThrownAndComesToRestWhereverItIsSpawned) {
  // The origin is the spawn position's default value, whose write changes nothing.
  for (const engine::Vector3 at : {engine::Vector3{0.0f}, engine::Vector3{3.0f, 1.0f, 0.0f}}) {
    SCOPED_TRACE(at.x);
    Ingot* ingot = w.runner->Spawn(Sources::kIngotTemplate, at)->Owner().Get<Ingot>();
    // One step after the spawn the throw is under way: visible, moved by physics, with the call
    // that stops it pending.
    w.Step();
    EXPECT_TRUE(ingot->visual->ActiveSelf());
    EXPECT_FALSE(ingot->rb->IsKinematic());
    EXPECT_TRUE(ingot->IsCallLaterPending(&Ingot::StopRolling));
    // 180 frames allow three seconds to come to rest.
    ASSERT_TRUE(StepUntil([&] { return ingot->rb->IsKinematic(); }, 180));
  }
}

TEST_F(MiningTest, AnIngotForAPlayerThisPeerDoesNotKnowYetWaitsForItThenFlies) {
  Ingot* ingot = w.runner->Spawn(Sources::kIngotTemplate, {2.0f, 1.0f, 0.0f})->Owner().Get<Ingot>();
  w.Step();
  // The receiver is named before a player with that id exists. A second later the ingot is marked
  // as moving but has not been delivered.
  ingot->OwnerId = 5;
  w.StepSeconds(1.0);
  EXPECT_TRUE(ingot->moving);
  EXPECT_FALSE(ingot->Delivered());
  // Slot 5 gives the player the id the ingot waits for, and the flight can finish without a second
  // handover.
  Player* late = PlayerAt(kFar, 5);
  ASSERT_TRUE(StepUntil([&] { return Collected(late) == 1; }, 120));
  EXPECT_TRUE(ingot->Delivered());
}

}  // namespace
