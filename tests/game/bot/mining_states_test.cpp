// The bot's mining states on a host: what each Check picks, the locks, the path walk, and a bot
// whose own brain walks it to a vein and plants the miner.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../mining/mining_test_support.h"
#include "../monsters/monster_test_support.h"
#include "bot_test_support.h"
#include "engine/ui.h"
#include "game/bot/bot_controller.h"
#include "game/bot/state_machine.h"
#include "game/bot/states/collect_free_ingot.h"
#include "game/bot/states/go_to_create_miner.h"
#include "game/bot/states/oxygen_finish_go_to_space_ship.h"
#include "game/bot/states/unloading_mine.h"
#include "game/mining/oxygen_bar_controller.h"

namespace {

namespace SS = Sources::Bot::States;
using engine::Vector3;
using Sources::OreVein;
using Sources::Player;

// One frame at 60 frames per second, used as the tolerance where a lock can only clear on a frame.
constexpr double kFrame = 1.0 / 60.0;

bool Near(const Vector3& a, const Vector3& b, float within = 1e-4f) { return glm::length(a - b) <= within; }
// Leaves out the height, so only the distance along the ground counts.
float Flat(const Vector3& a, const Vector3& b) { return glm::length(Vector3{a.x - b.x, 0.0f, a.z - b.z}); }

// The defaults describe a free vein with ore and nothing waiting, so a table row names only what
// differs from that.
struct VeinSetup {
  bool planted = false;
  int ore = 10;
  int waiting = 0;
};

// A host with a bot on a 40 x 40 walkable floor and veins placed far from it. The bot's own machine is
// stopped unless asked for, so only the states built by hand steer it.
class MiningStatesTest : public ::testing::Test {
 protected:
  core_testing::CoreWorld w{monster_testing::MonsterSettings()};
  // Built from the world in w and declared after it, so it is also torn down before that world.
  engine::WorldScope scope{w.world()};
  Player* bot = nullptr;
  ::Bot::BotController* brain = nullptr;
  // Grows on demand and is never trimmed. Veins set up together share the same ingot objects from
  // its front, which is enough for checks that depend on how many are waiting.
  std::vector<Sources::Ingot*> ingotPool;

  void SetUp() override {
    monster_testing::AddNavigation(w.world());
    mining_testing::RegisterVeinTemplate(w.world());
    w.gm().MissionGoal = 1000;
  }

  void SpawnBot(Vector3 at = {}, bool ownMachine = false) { bot_testing::SpawnBot(w, at, ownMachine, bot, brain); }
  OreVein* Vein(Vector3 at, mining_testing::VeinTuning t = {}) {
    OreVein* v = mining_testing::PlaceVein(*w.runner, at, t);
    w.Step();
    return v;
  }
  // Veins along z = 15 (the first is the farthest from a bot at the origin's side x = -15).
  std::vector<OreVein*> Veins(size_t count) {
    std::vector<OreVein*> out;
    // Three veins stand at x = 15, 5 and -5. The list order is the order of placing, and the
    // tables below give their expected picks as indexes into it.
    for (size_t i = 0; i < count; ++i) out.push_back(Vein({15.0f - 10.0f * static_cast<float>(i), 0.0f, 15.0f}));
    return out;
  }
  // Sets the vein's state directly, with `waiting` ingots that lie far away.
  void Set(OreVein* vein, const VeinSetup& s) {
    // Spawns only the shortfall: after a setup with 5 waiting, one with 9 adds four more.
    while (static_cast<int>(ingotPool.size()) < s.waiting) {
      net::NetObject* o = w.runner->Spawn(Sources::kIngotTemplate, {-18.0f, 0.5f, -18.0f}, engine::IdentityRotation(),
                                          net::PlayerSlot::None());
      ASSERT_NE(o, nullptr);
      ingotPool.push_back(o->Owner().Get<Sources::Ingot>());
    }
    vein->CurrentOreAmount = s.ore;
    vein->IsMinerPlanted = s.planted;
    vein->minedIngots.assign(ingotPool.begin(), ingotPool.begin() + s.waiting);
  }
  void SetAll(const std::vector<OreVein*>& veins, const std::vector<VeinSetup>& setups) {
    // Each vein needs a setup at the same index, so setups must be at least as long as veins.
    for (size_t i = 0; i < veins.size(); ++i) Set(veins[i], setups[i]);
  }
  int IndexOf(const std::vector<OreVein*>& veins, const OreVein* chosen) {
    const auto it = std::find(veins.begin(), veins.end(), chosen);
    // A null choice is not in the list and gives -1 too, which matches the -1 used in the tables
    // for no pick.
    return it == veins.end() ? -1 : static_cast<int>(it - veins.begin());
  }
  template <class S>
  std::unique_ptr<S> Make() {
    // Binds the state to the spawned bot's brain, so SpawnBot has to run first.
    return std::make_unique<S>(*brain);
  }
  double Now() { return w.world().Time().GameTime(); }
  void Teleport(Vector3 at) {
    mining_testing::Teleport(bot, at);
    // A failed assertion leaves only this helper; the calling test is marked as failed but runs
    // on.
    ASSERT_TRUE(Near(brain->Position(), at, 1e-3f));
  }
  // The world owns the object, and the caller gets only its transform to use as a destination.
  engine::Transform& Ship(Vector3 at) {
    engine::SceneObject& o = w.world().CreateObject("Ship");
    o.transform.SetPosition(at);
    return o.transform;
  }
  bool Logged(const std::string& text) {
    // Compares whole lines, so the expected text must match exactly, down to the number of
    // decimals.
    const auto& lines = w.log().Lines();
    return std::any_of(lines.begin(), lines.end(), [&](const engine::LogLine& l) { return l.text == text; });
  }
};

// --- Checks

TEST_F(MiningStatesTest, GoToCreateMinerPicksTheFirstUnplantedVeinInListOrderEmptyOnesToo) {
  SpawnBot({-15.0f, 0.0f, 15.0f});  // nearest to the last vein
  const auto veins = Veins(3);
  struct {
    const char* name;
    std::vector<VeinSetup> veins;
    int chosen;  // -1: Check answers false
  } const cases[] = {
      {"none planted: the first, not the nearest", {{}, {}, {}}, 0},
      {"the first planted", {{.planted = true}, {}, {}}, 1},
      {"only the last, nearest, free", {{.planted = true}, {.planted = true}, {}}, 2},
      {"an empty vein counts", {{.planted = true}, {.ore = 0}, {}}, 1},
      {"all planted", {{.planted = true}, {.planted = true}, {.planted = true}}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetAll(veins, c.veins);
    // A new state for each row, so a vein picked in an earlier row cannot pass for this row's
    // answer.
    auto state = Make<SS::GoToCreateMiner>();
    EXPECT_EQ(state->Check(), c.chosen >= 0);
    // Also checked when Check answers false: index -1 then requires that mine was left unset.
    EXPECT_EQ(IndexOf(veins, state->mine.Get()), c.chosen);
  }
}

TEST_F(MiningStatesTest, CollectFreeIngotPicksTheFirstWorkingVeinWithFiveWaitingOrADryVeinWithAny) {
  SpawnBot({-15.0f, 0.0f, -15.0f});
  const auto veins = Veins(3);
  // Planted with nothing waiting, so this vein never qualifies and only the others in the row
  // decide.
  const VeinSetup idle{.planted = true};
  struct {
    const char* name;
    std::vector<VeinSetup> veins;
    int chosen;
  } const cases[] = {
      {"planted with five", {{.planted = true, .waiting = 5}, idle, idle}, 0},
      {"planted with four", {{.planted = true, .waiting = 4}, idle, idle}, -1},
      {"unplanted with ore and five", {{.waiting = 5}, idle, idle}, -1},
      {"dry with one", {{.ore = 0, .waiting = 1}, idle, idle}, 0},
      {"dry with none", {{.ore = 0}, idle, idle}, -1},
      {"the first in list order, not the fullest",
       {{.planted = true, .waiting = 4}, {.planted = true, .waiting = 5}, {.planted = true, .waiting = 9}},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetAll(veins, c.veins);
    auto state = Make<SS::CollectFreeIngot>();
    EXPECT_EQ(state->Check(), c.chosen >= 0);
    // The pick is compared only when Check answers true; what mine holds after a refusal is not
    // fixed here.
    if (c.chosen >= 0) {
      EXPECT_EQ(IndexOf(veins, state->mine.Get()), c.chosen);
    }
  }
}

// The autopilot of the player with id 1 starts from the second vein, so two autopilots spread out.
TEST_F(MiningStatesTest, InJoystickDriveTheVeinsAreWalkedFromThePlayersOwnId) {
  Player* human = w.Spawn(net::PlayerSlot(1), {-15.0f, 0.0f, -15.0f});
  w.Step();
  ASSERT_EQ(human->PlayerID(), 1);
  auto& pilot = w.world().CreateObject("Autopilot").AddComponent<::Bot::BotController>();
  pilot.DriveLocalPlayer(*human, 7);
  w.Step();
  // Stops the autopilot's own machine, so that only the two states built in the loop are run.
  pilot.stateMachine->Stop();
  const auto veins = Veins(3);
  const VeinSetup full{.planted = true, .waiting = 5};
  struct {
    const char* name;
    std::vector<VeinSetup> veins;
    // With id 1 the walk visits indexes 1, 2, 0. With veins 1 and 2 planted, plant passes both and
    // wraps round to 0; with all three full, fetch stops at 1 straight away.
    int plant, fetch;  // -1: Check answers false
  } const cases[] = {
      {"all free: its own first", {{}, {}, {}}, 1, -1},
      {"its own planted: the next", {{}, {.planted = true}, {}}, 2, -1},
      {"wraps round to the first", {{}, {.planted = true}, {.planted = true}}, 0, -1},
      {"all full: its own first", {full, full, full}, -1, 1},
      {"only the first full", {full, {.planted = true}, {.planted = true}}, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetAll(veins, c.veins);
    // Built on pilot directly, because Make uses brain, which is null in this test.
    SS::GoToCreateMiner plant(pilot);
    SS::CollectFreeIngot fetch(pilot);
    EXPECT_EQ(plant.Check(), c.plant >= 0);
    if (c.plant >= 0) {
      EXPECT_EQ(IndexOf(veins, plant.mine.Get()), c.plant);
    }
    EXPECT_EQ(fetch.Check(), c.fetch >= 0);
    if (c.fetch >= 0) {
      EXPECT_EQ(IndexOf(veins, fetch.mine.Get()), c.fetch);
    }
  }
}

TEST_F(MiningStatesTest, EveryVeinPlantedWithFewWaitingLeavesBothMiningStatesOut) {
  SpawnBot({-15.0f, 0.0f, -15.0f});
  const auto veins = Veins(2);
  // Both veins are planted, which rules out planting, and four waiting is one short of the five
  // needed for fetching.
  SetAll(veins, {{.planted = true, .waiting = 4}, {.planted = true}});
  EXPECT_FALSE(Make<SS::GoToCreateMiner>()->Check());
  EXPECT_FALSE(Make<SS::CollectFreeIngot>()->Check());
}

TEST_F(MiningStatesTest, AVeinIsNoLongerFetchedFromOnceItsIngotsAreCollected) {
  SpawnBot({-15.0f, 0.0f, -15.0f});
  OreVein* vein = Veins(1)[0];
  Set(vein, {.planted = true, .waiting = 6});
  w.Step();  // the planting sets up the collector
  auto state = Make<SS::CollectFreeIngot>();
  ASSERT_TRUE(state->Check());
  ASSERT_NE(vein->Collector(), nullptr);
  vein->Collector()->TransferOre(bot);
  EXPECT_EQ(vein->MinedIngotCount(), 0);
  // The same state object answered true with six waiting. Check reads the vein's current count, so
  // it turns false once the collector has emptied the list.
  EXPECT_FALSE(state->Check());
}

TEST_F(MiningStatesTest, UnloadingMineChecksForFiveCarriedIngots) {
  SpawnBot();
  // The loop below takes up to seven ingots from the front of the pool, so the pool must hold at
  // least seven.
  Set(Veins(1)[0], {.planted = true, .waiting = 7});  // fills the pool of ingots
  auto state = Make<SS::UnloadingMine>();
  ASSERT_EQ(state->player.Get(), bot);
  for (auto [carried, unloads] : {std::pair{0, false}, {4, false}, {5, true}, {7, true}}) {
    // Sets the carried list directly, without a pickup, so that only its length decides the
    // answer.
    bot->ingots.assign(ingotPool.begin(), ingotPool.begin() + carried);
    EXPECT_EQ(state->Check(), unloads) << carried;
  }
}

TEST_F(MiningStatesTest, OxygenFinishLocksOnCheckAndAnswersAtATenthOfTheBarOrLess) {
  SpawnBot();
  // The bar is looked up when the state is built, which is why a second state is made once the bar
  // exists.
  auto before = Make<SS::OxygenFinishGoToSpaceShip>();  // no bar in the level yet
  EXPECT_EQ(before->oxygenBarController.Get(), nullptr);
  EXPECT_FALSE(before->Check());
  // Check sets the lock even when it answers false for lack of a bar.
  EXPECT_TRUE(before->Lock());

  engine::SceneObject& bar = w.world().CreateObject("OxygenBar");
  auto& image = bar.AddComponent<engine::Image>();
  auto& oxygen = bar.AddComponent<Sources::OxygenBarController>();
  oxygen.barImage = &image;
  auto state = Make<SS::OxygenFinishGoToSpaceShip>();
  ASSERT_EQ(state->oxygenBarController.Get(), &oxygen);
  // The limit is inclusive: 0.11 stays away, while exactly 0.1 already sends the bot to the ship.
  for (auto [fill, heads] : {std::pair{1.0f, false}, {0.11f, false}, {0.1f, true}, {0.0f, true}}) {
    image.SetFillAmount(fill);
    // Cleared before each row, so the lock seen afterwards can only come from this Check.
    state->SetLock(false);
    EXPECT_EQ(state->Check(), heads) << fill;
    EXPECT_TRUE(state->Lock()) << fill;
  }
}

// --- Start, Refresh, Update, Stop

TEST_F(MiningStatesTest, TheLocksOfStartClearFromUpdateAfterTheirAlarms) {
  SpawnBot();
  OreVein* vein = Vein({10.0f, 0.0f, -10.0f});
  struct Case {
    const char* name;
    std::function<std::unique_ptr<Sources::Bot::IState>()> make;
    double seconds;
  };
  const Case cases[] = {
      {"GoToCreateMiner",
       [&] {
         // mine is set by hand, as Check would do it, so that Start has a destination.
         auto s = Make<SS::GoToCreateMiner>();
         s->mine = vein;
         return s;
       },
       2.0},
      {"CollectFreeIngot",
       [&] {
         auto s = Make<SS::CollectFreeIngot>();
         s->mine = vein;
         return s;
       },
       1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = c.make();
    state->Start();
    const double from = Now();
    EXPECT_TRUE(state->Lock());
    // The ten second limit ends the loop if the lock never clears; the check after it then fails.
    while (state->Lock() && Now() - from < 10.0) {
      w.Step();
      // The bot's machine is stopped, so the test calls Update itself after every step. Without
      // these calls the lock would stay set.
      state->Update();
    }
    EXPECT_FALSE(state->Lock());
    // The lock clears in an Update, so it can be up to one frame late. The extra 1e-6 absorbs
    // rounding in the summed time.
    EXPECT_NEAR(Now() - from, c.seconds, kFrame + 1e-6);
  }
}

TEST_F(MiningStatesTest, RefreshRepathsGoToCreateMinerButCollectFreeIngotKeepsItsPath) {
  SpawnBot();
  OreVein* vein = Vein({10.0f, 0.0f, 0.0f});
  const Vector3 moved{0.0f, 0.0f, 6.0f};

  auto go = Make<SS::GoToCreateMiner>();
  go->mine = vein;
  go->Start();
  ASSERT_GE(go->path.CornerCount(), 2);
  // Index 2 is past the last corner of a two-corner path. The value differs from the 1 that a new
  // path starts with, so a reset can be seen.
  go->path.SetCornerIndex(2);
  go->SetLock(false);
  Teleport(moved);
  go->Refresh();
  EXPECT_TRUE(go->Lock());
  EXPECT_EQ(go->path.CornerIndex(), 1);
  // The first corner is now the place the bot was moved to, so the path was computed afresh and
  // not just rewound.
  EXPECT_LT(Flat(go->path.Path().corners.front(), moved), 1e-3f);

  Teleport({});
  auto collect = Make<SS::CollectFreeIngot>();
  collect->mine = vein;
  collect->Start();
  // A copy, not a reference, so the comparison at the end would notice a changed path.
  const auto corners = collect->path.Path().corners;
  collect->path.SetCornerIndex(2);
  collect->SetLock(false);
  Teleport(moved);
  collect->Refresh();
  EXPECT_FALSE(collect->Lock());
  EXPECT_EQ(collect->path.CornerIndex(), 2);
  EXPECT_EQ(collect->path.Path().corners, corners);
}

// A walking state with its destination set, and what it does at the end of its path.
struct Walker {
  std::unique_ptr<Sources::Bot::IState> state;
  // Points into the object that state owns, so it is valid only as long as state is. Moving the
  // Walker keeps it valid, since the object itself stays in place on the heap.
  Sources::Bot::BotPath* path;
};
struct WalkCase {
  const char* name;
  bool stopsAtTheEnd;  // the direction is zeroed once the path is used up
  bool stopZeroes;     // Stop zeroes the direction
  std::function<Walker(Vector3 destination)> make;
};

class MiningStatesWalkTest : public MiningStatesTest {
 protected:
  // The lambdas use only the fixture and their own parameter, so they remain valid after this
  // function has returned. Each call of make places a new vein or ship at the given point.
  std::vector<WalkCase> Cases() {
    return {
        {"GoToCreateMiner", false, true,
         [&](Vector3 at) {
           auto s = Make<SS::GoToCreateMiner>();
           s->mine = Vein(at, {.detectionRange = 0.1f});
           // Taken before s is moved from, because s is null afterwards.
           auto* path = &s->path;
           return Walker{std::move(s), path};
         }},
        {"CollectFreeIngot", false, false,
         [&](Vector3 at) {
           auto s = Make<SS::CollectFreeIngot>();
           s->mine = Vein(at, {.detectionRange = 0.1f});
           auto* path = &s->path;
           return Walker{std::move(s), path};
         }},
        {"UnloadingMine", false, true,
         [&](Vector3 at) {
           auto s = Make<SS::UnloadingMine>();
           // Given by hand; these tests do not depend on how the state finds its ship.
           s->spaceShip = &Ship(at);
           auto* path = &s->path;
           return Walker{std::move(s), path};
         }},
        {"OxygenFinishGoToSpaceShip", true, false,
         [&](Vector3 at) {
           auto s = Make<SS::OxygenFinishGoToSpaceShip>();
           s->spaceShip = &Ship(at);
           auto* path = &s->path;
           return Walker{std::move(s), path};
         }},
    };
  }
};

TEST_F(MiningStatesWalkTest, ThePathStepPointsAtTheCornerAdvancesWithinHalfAUnitAndEndsByTheStatesRule) {
  SpawnBot();
  for (const WalkCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    Teleport({});
    Walker walker = c.make({6.0f, 0.0f, 8.0f});
    walker.state->Start();
    ASSERT_EQ(walker.path->CornerCount(), 2) << "a straight path over the open floor";
    // Corner 0 is where the bot stands, so walking starts at corner 1, here also the destination.
    const Vector3 corner = walker.path->Path().corners[1];
    ASSERT_LT(Flat(corner, {6.0f, 0.0f, 8.0f}), 1e-3f);

    walker.state->Update();
    // The offset (6, 0, 8) has length 10, which gives the unit direction (0.6, 0, 0.8).
    EXPECT_TRUE(Near(brain->MoveDirection(), {0.6f, 0.0f, 0.8f}));
    EXPECT_EQ(walker.path->CornerIndex(), 1);

    // The bot is 0.6 short of the corner along x, so the direction turns to +x and the index stays
    // at 1.
    Teleport(corner - Vector3{0.6f, 0.0f, 0.0f});  // not yet within half a unit
    walker.state->Update();
    EXPECT_TRUE(Near(brain->MoveDirection(), {1.0f, 0.0f, 0.0f}));
    EXPECT_EQ(walker.path->CornerIndex(), 1);

    // At 0.4 the corner counts as reached. The direction is set in the same Update that advances
    // the index, so the bot is still steered along +z.
    Teleport(corner + Vector3{0.0f, 0.0f, -0.4f});  // the step that reaches the corner still steers
    walker.state->Update();
    EXPECT_TRUE(Near(brain->MoveDirection(), {0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(walker.path->CornerIndex(), 2);

    walker.state->Update();
    // The index is now past the last corner. Three of the states keep the last direction, so the
    // bot walks on; only OxygenFinishGoToSpaceShip halts it.
    EXPECT_TRUE(Near(brain->MoveDirection(), c.stopsAtTheEnd ? Vector3{0.0f} : Vector3{0.0f, 0.0f, 1.0f}));

    // A known non-zero direction, so that a Stop which zeroes it can be told from one which leaves
    // it alone.
    brain->SetMoveDirection({1.0f, 0.0f, 0.0f});
    walker.state->Stop();
    EXPECT_TRUE(Near(brain->MoveDirection(), c.stopZeroes ? Vector3{0.0f} : Vector3{1.0f, 0.0f, 0.0f}));
  }
}

TEST_F(MiningStatesWalkTest, AFailedPathQueryLeavesNoCornersAndTheDirectionAsItWas) {
  SpawnBot();
  const Vector3 kept{0.0f, 0.0f, -1.0f};
  for (const WalkCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    Walker walker = c.make({60.0f, 0.0f, 60.0f});  // off the floor's navigation
    // Set before Start, so the check below covers both Start and Update.
    brain->SetMoveDirection(kept);
    walker.state->Start();
    EXPECT_EQ(walker.path->CornerCount(), 0);
    walker.state->Update();
    // Holds for OxygenFinishGoToSpaceShip as well: it zeroes the direction at the end of a walked
    // path, but not when the path never had a corner.
    EXPECT_TRUE(Near(brain->MoveDirection(), kept));
  }
}

TEST_F(MiningStatesTest, UnloadingMineLogsTheShipItHeadsForAndWithoutAShipNeitherLogsNorWalks) {
  SpawnBot();
  auto state = Make<SS::UnloadingMine>();
  const Vector3 kept{1.0f, 0.0f, 0.0f};
  brain->SetMoveDirection(kept);
  // Compares the number of lines and not their text, so any line written by Start or Update would
  // be noticed.
  const size_t linesBefore = w.log().Lines().size();
  state->Start();
  state->Update();
  EXPECT_EQ(w.log().Lines().size(), linesBefore);
  EXPECT_EQ(state->path.CornerCount(), 0);
  EXPECT_TRUE(Near(brain->MoveDirection(), kept));

  state->spaceShip = &Ship({3.0f, 0.0f, -4.0f});
  // The same state starts again with a ship set; the earlier Start without one does not keep it
  // from finding a path.
  state->Start();
  EXPECT_TRUE(Logged("Ship : (3.00, 0.00, -4.00)"));
  EXPECT_EQ(state->path.CornerCount(), 2);
}

TEST_F(MiningStatesTest, TheUnrankedStatesAreRefusedByTheMachine) {
  SpawnBot();
  // A separate machine that begins with no states, so the list shows just what AddState accepted.
  Sources::Bot::StateMachine machine(brain->RandomSource());
  machine.AddState(Make<SS::UnloadingMine>());
  machine.AddState(Make<SS::OxygenFinishGoToSpaceShip>());
  // A refused state is not kept in the list; the logged line with its type name is the sign that
  // it was turned away.
  EXPECT_TRUE(machine.States().empty());
  EXPECT_TRUE(Logged("Missing bot state order UnloadingMine"));
  EXPECT_TRUE(Logged("Missing bot state order OxygenFinishGoToSpaceShip"));
}

// --- A bot's own brain

TEST_F(MiningStatesTest, ABotWalksToTheFreeVeinPlantsItsMinerThenLeavesTheMiningStates) {
  monster_testing::StartPlaying(*w.runner);
  SpawnBot({-8.0f, 0.0f, -6.0f}, true);
  // The long minePeriod keeps the waiting ingots under five. At five, CollectFreeIngot would pick
  // this planted vein and the bot would not settle into patrolling.
  OreVein* vein = Vein({8.0f, 0.0f, 6.0f}, {.ore = 10, .minePeriod = 1000.0f, .detectionRange = 2.0f});
  const Sources::Bot::StateMachine& machine = *brain->stateMachine;
  // The machine can be without a current state, which is given as an empty name.
  auto current = [&] { return machine.CurrentState() ? std::string(machine.CurrentState()->TypeName()) : ""; };

  bool walkedToIt = false;
  // Gives the bot at most 1200 frames, 20 seconds at 60 frames per second, and stops as soon as
  // the miner is planted.
  for (int frame = 0; frame < 60 * 20 && !vein->IsMinerPlanted.Get(); ++frame) {
    w.Step();
    // Recorded during the walk, because the state may already have changed by the time the loop
    // ends.
    walkedToIt = walkedToIt || current() == "GoToCreateMiner";
  }
  ASSERT_TRUE(vein->IsMinerPlanted.Get());
  EXPECT_TRUE(walkedToIt);
  // Planting happens within the vein's detection range of 2, and the extra half unit allows for
  // movement around that moment.
  EXPECT_LE(Flat(brain->Position(), vein->GetTransform().Position()), 2.5f);

  // Planted, with fewer than five waiting: nothing to mine for, the bot patrols.
  for (int frame = 0; frame < 60 * 5 && current() != "PatrolRoaming"; ++frame) w.Step();
  // The loop above ends on reaching this state or after 300 frames, so this check tells the two
  // apart.
  EXPECT_EQ(current(), "PatrolRoaming");
  EXPECT_LT(vein->MinedIngotCount(), 5);
}

}  // namespace
