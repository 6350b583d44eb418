/*
 * Tests the bot's movement and skill-picking states one at a time, outside the priority machine
 * that normally runs them. The fixture builds a small walkable world, spawns players and bots into
 * it, and hands a test a state made on the bot's controller. A test then plays the machine's part:
 * it places a monster or player, calls Check, Start, Update or Stop itself, and reads back the
 * state's path, lock and the controller's move direction. Objects have to exist before the state
 * is made, because several states look up their player or target on construction. Two tests near
 * the end let the bot's own machine run, to see when passes happen.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../monsters/monster_test_support.h"
#include "bot_test_support.h"
#include "engine/layers.h"
#include "engine/physics/collider.h"
#include "engine/ui.h"
#include "game/bot/bot_controller.h"
#include "game/bot/state_machine.h"
#include "game/bot/states/follow_player.h"
#include "game/bot/states/go_to_friend.h"
#include "game/bot/states/patrol_roaming.h"
#include "game/bot/states/run_away_from_monster.h"
#include "game/bot/states/select_skill.h"
#include "game/bot/states/stay_in_position.h"
#include "game/combat/health.h"
#include "game/combat/movement_controller.h"
#include "game/content/game_templates.h"
#include "game/session/level_manager.h"
#include "game/skills/skill_choose_panel.h"
#include "game/skills/skill_manager.h"

namespace {

namespace SS = Sources::Bot::States;
using engine::Vector3;
using Sources::GameManager;
using Sources::Player;

// Half the square root of two, so that a diagonal with this in x and z has length 1 like the
// straight directions.
constexpr float kDiag = 0.70710678f;

// Distance on the ground plane. Height is dropped, so a path corner lying slightly above or below
// the expected point does not count as an error.
float Flat(const Vector3& a, const Vector3& b) { return glm::length(Vector3{a.x - b.x, 0.0f, a.z - b.z}); }
bool Near(const Vector3& a, const Vector3& b, float within = 1e-4f) { return glm::length(a - b) <= within; }

Sources::Skill::SkillManager* SkillsOf(const Player* player) {
  return player->Owner().GetInChildren<Sources::Skill::SkillManager>(true);
}

// A host with a bot on a 40 x 40 walkable floor. The bot's own machine is stopped so the states
// under test, built by hand on its controller, are the only ones that steer it.
class MovementStatesTest : public ::testing::Test {
 protected:
  // Declared before the scope below, which takes its world, so it is built first and destroyed
  // last.
  core_testing::CoreWorld w{monster_testing::MonsterSettings()};
  engine::WorldScope scope{w.world()};
  // Plain pointers into the world, which the spawn helpers fill in. Spawning again overwrites
  // them, so they refer to the latest host and bot.
  Player* host = nullptr;
  Player* bot = nullptr;
  ::Bot::BotController* brain = nullptr;

  // Without the floor the states would get no path: their corner count would stay at zero, as it
  // does for a target off the floor.
  void SetUp() override { monster_testing::AddNavigation(w.world()); }

  // Spawns the local player and steps one frame. Call it before making a state that follows or
  // helps this player, since such a state keeps the player it finds when it is made.
  Player* SpawnHost(Vector3 at) {
    host = w.Spawn(w.runner->LocalPlayer(), at);
    w.Step();
    return host;
  }
  // Fills both bot and brain. With ownMachine true the bot's machine keeps running and steers by
  // itself, which the tests of whole passes need.
  void SpawnBot(Vector3 at = {}, bool ownMachine = false) { bot_testing::SpawnBot(w, at, ownMachine, bot, brain); }
  template <class S>
  std::unique_ptr<S> Make() {
    // The state keeps working on the current brain, so a bot has to be spawned first: brain is
    // null until then.
    return std::make_unique<S>(*brain);
  }
  double Now() { return w.world().Time().GameTime(); }
  // Runs the state's Update once a frame until its lock clears; the game time that took.
  template <class S>
  double SecondsUntilUnlocked(S& state, double limit = 10.0) {
    // The limit ends the loop for a lock that never clears. The result is then about 10 seconds,
    // which fails the callers' upper bounds instead of hanging the test.
    const double from = Now();
    while (state.Lock() && Now() - from < limit) {
      w.Step();
      state.Update();
    }
    return Now() - from;
  }
  // Makes a box obstacle centred on the given point. The world owns it, so a test that goes on to
  // another case has to destroy it there.
  engine::SceneObject& Block(const std::string& name, Vector3 center, Vector3 size, int layer) {
    engine::SceneObject& o = w.world().CreateObject(name);
    o.transform.SetPosition(center);
    o.SetLayer(layer);
    o.AddComponent<engine::Collider>().size = size;
    return o;
  }
  // Compares whole lines, not parts of them, so the text has to match the logged line exactly,
  // leading space included.
  bool Logged(const std::string& text) {
    const auto& lines = w.log().Lines();
    return std::any_of(lines.begin(), lines.end(), [&](const engine::LogLine& l) { return l.text == text; });
  }
};

// --- Checks

struct FleeCheckCase {
  const char* name;
  Vector3 monsterAt;  // the bot stands at the origin
  bool targetsThisBot;
  bool aimedAt;
  bool flees;
};

// Fleeing needs three things at once: the bot's controller looks at the monster, the monster
// targets this bot, and the flat distance is below 7. The last two cases stand at 3 units, well
// inside, so that just the missing condition can refuse.
TEST_F(MovementStatesTest, RunAwayChecksTheAimedMonsterThatTargetsThisBotFromLessThanSeven) {
  SpawnBot();
  auto* monster = monster_testing::SpawnMele(*w.runner, {3.0f, 0.0f, 0.0f});
  ASSERT_NE(monster, nullptr);
  // A second target, so that a case can have the monster aim at something valid other than the
  // bot.
  auto* other = monster_testing::PlaceTarget(w.world(), {-5.0f, 0.0f, 5.0f}, true);
  auto state = Make<SS::RunAwayFromMonster>();
  ASSERT_EQ(state->selfMonsterTarget.Get(), bot->Get<Sources::MonsterTarget>());
  // In the diagonal case the flat distance is the root of 16 + 16, about 5.66, so the bot flees.
  // With the height of 6 counted in it would be about 8.25 and the check would refuse.
  const FleeCheckCase cases[] = {
      {"just inside", {6.99f, 0.0f, 0.0f}, true, true, true},
      {"exactly seven", {7.0f, 0.0f, 0.0f}, true, true, false},
      {"diagonal, height ignored", {4.0f, 6.0f, -4.0f}, true, true, true},
      {"targets someone else", {3.0f, 0.0f, 0.0f}, false, true, false},
      {"aims at nothing", {3.0f, 0.0f, 0.0f}, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    monster->GetTransform().SetPosition(c.monsterAt);
    monster->Target = c.targetsThisBot ? state->selfMonsterTarget.Get() : other;
    brain->movementController->LookTarget = c.aimedAt ? monster : nullptr;
    EXPECT_EQ(state->Check(), c.flees);
    if (c.flees) {
      // The bot stands at the origin, so the direction to the monster equals the monster's
      // position with its height set to zero.
      EXPECT_TRUE(Near(state->monsterDirection, {c.monsterAt.x, 0.0f, c.monsterAt.z}));
    }
  }
}

TEST_F(MovementStatesTest, StayInPositionChecksForAnAimedMonster) {
  SpawnBot();
  auto* monster = monster_testing::SpawnMele(*w.runner, {12.0f, 0.0f, 0.0f});
  auto state = Make<SS::StayInPosition>();
  // Distance plays no part here: the monster stays 12 units away, and just the controller's look
  // target changes the answer.
  for (bool aimed : {true, false}) {
    brain->movementController->LookTarget = aimed ? monster : nullptr;
    EXPECT_EQ(state->Check(), aimed) << aimed;
  }
}

TEST_F(MovementStatesTest, FollowPlayerChecksTheHostsPlayerFromFifteenUnits) {
  SpawnHost({14.9f, 0.0f, 0.0f});
  SpawnBot();
  auto state = Make<SS::FollowPlayer>();
  ASSERT_EQ(state->player.Get(), host);
  struct {
    Vector3 at;
    bool follows;
  } const cases[] = {{{14.9f, 0.0f, 0.0f}, false}, {{15.0f, 0.0f, 0.0f}, true}, {{0.0f, 0.0f, -19.0f}, true}};
  for (const auto& c : cases) {
    host->GetTransform().SetPosition(c.at);
    EXPECT_EQ(state->Check(), c.follows) << c.at.x << "," << c.at.z;
  }
}

TEST_F(MovementStatesTest, FollowPlayerTakesTheHostsPlayerAsTheBotStarts) {
  SpawnBot();
  auto early = Make<SS::FollowPlayer>();  // made before the host's player came
  SpawnHost({18.0f, 0.0f, 0.0f});
  // The state made too early holds no player and refuses although the host is 18 units away,
  // beyond the limit of 15. One made now, at the same distance, accepts.
  EXPECT_EQ(early->player.Get(), nullptr);
  EXPECT_FALSE(early->Check());
  EXPECT_TRUE(Make<SS::FollowPlayer>()->Check());
}

TEST_F(MovementStatesTest, GoToFriendChecksTheLocalPlayerAtOrBelowThirtyPercent) {
  SpawnHost({10.0f, 0.0f, 0.0f});
  SpawnBot();
  auto state = Make<SS::GoToFriend>();
  ASSERT_EQ(state->friendPlayer.Get(), host);
  // With a base of 10 the limit of 30 percent falls on exactly 3 health, so 4 refuses while 3 and
  // 2 accept.
  host->health->BaseHealth = 10;
  for (auto [current, goes] : {std::pair{4, false}, {3, true}, {2, true}}) {
    host->health->CurrentHealth = current;
    EXPECT_EQ(state->Check(), goes) << current;
  }
}

// --- The escape

struct EscapeCase {
  const char* name;
  std::vector<int> blocked;  // candidates with an obstacle 3 units along them
  int taken;                 // -1: every direction blocked
};

// The eight candidates, in order, for a monster on +x: straight away, then on in 45 degree turns.
const Vector3 kCandidates[8] = {{-1.0f, 0.0f, 0.0f},  {-kDiag, 0.0f, kDiag}, {0.0f, 0.0f, 1.0f},
                                {kDiag, 0.0f, kDiag}, {1.0f, 0.0f, 0.0f},    {kDiag, 0.0f, -kDiag},
                                {0.0f, 0.0f, -1.0f},  {-kDiag, 0.0f, -kDiag}};

TEST_F(MovementStatesTest, TheEscapeTakesTheFirstFreeOfEightDirectionsFifteenUnitsOut) {
  // The blocked numbers index kCandidates. With 0 and 1 blocked the search goes on to 2, straight
  // along +z. With 4, 5 and 6 blocked it still takes 0, because the order of trying decides and
  // not the number of obstacles.
  const EscapeCase cases[] = {
      {"open field: straight away", {}, 0},
      {"wall behind", {0}, 1},
      {"two blocked", {0, 1}, 2},
      {"only the last free", {0, 1, 2, 3, 4, 5, 6}, 7},
      {"the side towards the monster is blocked but not tried first", {4, 5, 6}, 0},
  };
  SpawnBot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<engine::SceneObject*> blocks;
    // The boxes stand 3 units out, far short of the 15 the escape wants to cover, and reach from
    // the floor to a height of 2.
    for (int i : c.blocked)
      blocks.push_back(&Block("Block" + std::to_string(i), kCandidates[i] * 3.0f + Vector3{0, 1, 0}, {1, 2, 1},
                              engine::layers::Default));
    // The log is checked per case, so hits left over from the previous case must go first.
    w.log().ClearLines();
    auto state = Make<SS::RunAwayFromMonster>();
    // Set by hand in place of a Check with a real monster. It points at the monster, so straight
    // away is along -x, the first candidate.
    state->monsterDirection = {3.0f, 0.0f, 0.0f};
    state->Start();
    EXPECT_TRUE(state->Lock());
    // The direction is a unit vector; the 15 units of the escape show up in the end of the path
    // instead.
    EXPECT_TRUE(Near(state->direction, kCandidates[c.taken]));
    ASSERT_GT(state->path.CornerCount(), 1);
    EXPECT_EQ(state->path.CornerIndex(), 1);
    // The end may lie a little off the ideal point, as the path is fitted to the walkable floor.
    EXPECT_LT(Flat(state->path.Path().corners.back(), kCandidates[c.taken] * 15.0f), 0.3f);
    // A hit is logged for the blocked directions tried before the free one and for none after it.
    // With 4, 5 and 6 blocked and 0 taken, no line may appear, which shows that the search stops
    // at the first free direction.
    for (int i : c.blocked)
      EXPECT_EQ(Logged(" RaycastHit : Block" + std::to_string(i)), i < c.taken) << "candidate " << i;
    // Clears the field and runs a frame, so that the next case does not meet these boxes.
    for (auto* b : blocks) w.world().Destroy(b);
    w.Step();
  }
}

// In each case something lies straight behind the bot. Taking candidate 0 means the cast ignored
// it; taking candidate 1 means it counted as an obstacle and the search turned by 45 degrees.
TEST_F(MovementStatesTest, WhatBlocksTheEscapeCast) {
  // Negative values that mark the two cases without a box, kept apart from real layer numbers.
  constexpr int kOwnBody = -1, kMonster = -2;
  struct {
    const char* name;
    int layer;  // of a box in the way straight behind; kOwnBody, kMonster: that there instead
    int taken;
  } const cases[] = {
      {"a rise of the floor", engine::layers::Ground, 0},
      {"the same box as an obstacle", engine::layers::Default, 1},
      {"the same box as a see-through obstacle", engine::layers::CameraObstacle, 1},
      {"the same box on a layer of loose things", 20, 0},
      {"its own body, off its centre", kOwnBody, 0},
      {"another monster", kMonster, 1},
  };
  SpawnBot();
  // The bot's own collider is moved in one case, so its centre is remembered here and put back
  // after every case.
  auto* own = bot->Get<engine::Collider>();
  ASSERT_NE(own, nullptr);
  const Vector3 ownCenter = own->center;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine::SceneObject* box = nullptr;
    if (c.layer == kOwnBody) {
      // Clear of the cast's start, so only leaving the bot's own collider out keeps the way free.
      own->center = {-2.0f, 0.9f, 0.0f};
      // The collider is enabled anew after its centre changes, both here and when the centre is
      // restored, so that the new centre is the one in force for the cast.
      own->SetEnabled(false);
      own->SetEnabled(true);
    } else if (c.layer == kMonster) {
      // Straight behind the bot as seen from the supposed monster on +x, so it stands in the way
      // of the first candidate.
      auto* monster = monster_testing::SpawnMele(*w.runner, {-3.0f, 0.0f, 0.0f});
      ASSERT_NE(monster, nullptr);
      box = &monster->Owner();
    } else {
      // Its top at 0.45: above the bottom of the cast sphere (0.3), below a player's knee.
      box = &Block("Rise", {-4.0f, 0.2f, 0.0f}, {3.0f, 0.5f, 3.0f}, c.layer);
    }
    // The box spans x from -5.5 to -2.5 and z from -1.5 to 1.5. The first diagonal passes x = -2.5
    // at z = 2.5, outside it, so candidate 1 stays free whenever the box blocks candidate 0.
    auto state = Make<SS::RunAwayFromMonster>();
    state->monsterDirection = {3.0f, 0.0f, 0.0f};
    state->Start();
    EXPECT_TRUE(Near(state->direction, kCandidates[c.taken]));
    // The case with the bot's own body made no object, so there is nothing to destroy.
    if (box) w.world().Destroy(box);
    own->center = ownCenter;
    own->SetEnabled(false);
    own->SetEnabled(true);
    w.Step();
  }
}

TEST_F(MovementStatesTest, AFullyBlockedEscapeKeepsTheDirectionUntilTheLockClearsAfterASecond) {
  SpawnBot();
  for (int i = 0; i < 8; ++i)
    Block("Block" + std::to_string(i), kCandidates[i] * 3.0f + Vector3{0, 1, 0}, {1, 2, 1}, engine::layers::Default);
  // A direction the escape from +x would not choose first, so keeping it can be told from setting
  // a new one.
  const Vector3 before{0.0f, 0.0f, 1.0f};
  brain->SetMoveDirection(before);
  auto state = Make<SS::RunAwayFromMonster>();
  state->monsterDirection = {3.0f, 0.0f, 0.0f};
  state->Start();
  // No free direction means no path at all, yet the state still locks. With no corner to walk to,
  // the move direction stays as it was and the timer alone ends the lock.
  EXPECT_EQ(state->path.CornerCount(), 0);
  EXPECT_TRUE(state->Lock());
  const double took = SecondsUntilUnlocked(*state);
  EXPECT_GE(took, 1.0 - 1e-6);
  // The lock is looked at once a frame, so it may be seen to clear late. One and a half frames at
  // 60 a second allow up to 1.025 seconds.
  EXPECT_LT(took, 1.0 + 1.5 / 60.0);
  EXPECT_EQ(brain->MoveDirection(), before);
}

TEST_F(MovementStatesTest, TheEscapeRunsAgainFromWhereTheBotIsWhenThePathIsUsedUp) {
  SpawnBot();
  auto state = Make<SS::RunAwayFromMonster>();
  // The monster is on -z, so the first candidate is +z. Candidates are therefore turned relative
  // to the monster and not fixed to the world's axes.
  state->monsterDirection = {0.0f, 0.0f, -3.0f};
  state->Start();
  ASSERT_TRUE(Near(state->direction, {0.0f, 0.0f, 1.0f}));
  // Moves the bot aside before the path runs out, so a new path can be told from the old one: it
  // has to end at x = 4 and not at x = 0.
  bot->GetTransform().SetPosition({4.0f, 0.0f, 0.0f});
  // An index equal to the corner count means that the last corner has been passed.
  state->path.SetCornerIndex(state->path.CornerCount());
  // A direction other than zero, so the zero expected after Update must have been set by it.
  brain->SetMoveDirection({1.0f, 0.0f, 0.0f});
  state->Update();
  EXPECT_EQ(state->path.CornerIndex(), 1);
  // The new escape starts at the bot's present place and keeps the monster direction: (4, 0, 0)
  // plus 15 units along +z gives (4, 0, 15).
  EXPECT_LT(Flat(state->path.Path().corners.back(), {4.0f, 0.0f, 15.0f}), 0.3f);
  EXPECT_EQ(brain->MoveDirection(), Vector3{0.0f});
  state->Stop();
  EXPECT_EQ(brain->MoveDirection(), Vector3{0.0f});
}

// --- Following

TEST_F(MovementStatesTest, FollowingStartsACoolDownOfTenToNineteenWholeSeconds) {
  // At 16 units the distance alone would let Check accept, so a refusal below can come from the
  // cool-down alone.
  SpawnHost({16.0f, 0.0f, 0.0f});
  SpawnBot();
  auto state = Make<SS::FollowPlayer>();
  std::set<float> drawn;
  // No frame is stepped in the loop, so game time stands still and each Start draws a new wait
  // from the same moment. With ten equally likely values, 200 draws leave next to no chance of
  // missing one.
  for (int i = 0; i < 200; ++i) {
    const float now = static_cast<float>(Now());
    state->Start();
    const float wait = state->nextUseTime - now;
    // Rounded before it goes into the set, because the difference of two floats may be off a
    // little and would then count as a further value.
    drawn.insert(std::round(wait));
    ASSERT_NEAR(wait, std::round(wait), 1e-3f);
    EXPECT_FALSE(state->Check()) << "within the cool-down";
  }
  EXPECT_EQ(drawn, (std::set<float>{10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
}

TEST_F(MovementStatesTest, FollowingLocksForFourSecondsWhenThePlayerIsOutOfReach) {
  SpawnHost({0.0f, 0.0f, 30.0f});  // off the walkable floor: no path, the bot stays
  SpawnBot();
  auto state = Make<SS::FollowPlayer>();
  // The player is 30 units away, so the state wants to run although no path leads there.
  ASSERT_TRUE(state->Check());
  state->Start();
  EXPECT_TRUE(state->Lock());
  EXPECT_EQ(state->path.CornerCount(), 0);
  const double took = SecondsUntilUnlocked(*state);
  // With the bot standing still it never catches up, so what ends the lock here is the timer of 4
  // seconds.
  EXPECT_GE(took, 4.0 - 1e-6);
  EXPECT_LT(took, 4.0 + 1.5 / 60.0);
}

TEST_F(MovementStatesTest, FollowingUnlocksOnCatchingUpAndStartsAgainOnAUsedUpPath) {
  SpawnHost({16.0f, 0.0f, 0.0f});
  SpawnBot();
  auto state = Make<SS::FollowPlayer>();
  state->Start();
  // The state remembers where the player stood when the path was made; the last part of this test
  // shows it renewed.
  EXPECT_TRUE(Near(state->playerArea, host->GetTransform().Position()));
  ASSERT_GT(state->path.CornerCount(), 1);

  // Walking: the direction points at the path, the lock holds.
  state->Update();
  EXPECT_TRUE(state->Lock());
  // The player is straight along +x, so nearly all of the unit direction lies in x.
  EXPECT_GT(brain->MoveDirection().x, 0.9f);

  // Caught up: within 2 units.
  host->GetTransform().SetPosition({1.9f, 0.0f, 0.0f});
  state->Update();
  EXPECT_FALSE(state->Lock());
  // Catching up ends the timer as well as the lock, well before the 4 seconds are over.
  EXPECT_FALSE(state->_alarm.IsStart);

  // Used up: a zero direction and a new path to where the player is now, locked again.
  host->GetTransform().SetPosition({-16.0f, 0.0f, 4.0f});
  w.Step();
  state->path.SetCornerIndex(state->path.CornerCount());
  state->Update();
  EXPECT_EQ(brain->MoveDirection(), Vector3{0.0f});
  // The lock was cleared above, so finding it set again shows that the used-up path led to a
  // complete new start, with timer and cool-down.
  EXPECT_TRUE(state->Lock());
  EXPECT_TRUE(state->_alarm.IsStart);
  // The new cool-down lasts at least 10 seconds from now; the small slack covers float rounding.
  EXPECT_GE(state->nextUseTime, static_cast<float>(Now()) + 10.0f - 1e-3f);
  // A wider tolerance than usual, as a frame has run since the host was put there.
  EXPECT_TRUE(Near(state->playerArea, {-16.0f, 0.0f, 4.0f}, 0.05f));
  EXPECT_LT(Flat(state->path.Path().corners.back(), {-16.0f, 0.0f, 4.0f}), 0.3f);
}

// --- Standing, going to a friend, patrolling

TEST_F(MovementStatesTest, StayInPositionStandsStillLockedHalfASecond) {
  SpawnBot();
  auto state = Make<SS::StayInPosition>();
  // Gives the bot a motion to lose, so that the zero after Update means something.
  brain->SetMoveDirection({1.0f, 0.0f, 0.0f});
  state->Start();
  EXPECT_TRUE(state->Lock());
  state->Update();
  EXPECT_EQ(brain->MoveDirection(), Vector3{0.0f});
  // No frame has passed since Start, so the time measured here is the whole half second of the
  // lock.
  const double took = SecondsUntilUnlocked(*state);
  EXPECT_GE(took, 0.5 - 1e-6);
  EXPECT_LT(took, 0.5 + 1.5 / 60.0);
}

TEST_F(MovementStatesTest, GoToFriendWalksToTheFriendAndStopsStanding) {
  SpawnHost({-10.0f, 0.0f, 0.0f});
  SpawnBot();
  auto state = Make<SS::GoToFriend>();
  state->Start();
  // Unlike following, this state takes no lock, so a better-ranked state can replace it at any
  // pass.
  EXPECT_FALSE(state->Lock());
  ASSERT_GT(state->path.CornerCount(), 1);
  state->Update();
  EXPECT_LT(brain->MoveDirection().x, -0.9f);
  state->Stop();
  EXPECT_EQ(brain->MoveDirection(), Vector3{0.0f});
}

TEST_F(MovementStatesTest, PatrolWithOnePointKeepsGoingBackToIt) {
  SpawnBot();
  engine::SceneObject& point = w.world().CreateObject("Patrol");
  point.transform.SetPosition({8.0f, 0.0f, 5.0f});
  engine::SceneObject& level = w.world().CreateObject("Level");
  // One point is the smallest list: going on to the next point has to come round to index 0 again.
  level.AddComponent<Sources::LevelManager>().patrolList = {&point};
  auto state = Make<SS::PatrolRoaming>();
  EXPECT_TRUE(state->Check());
  state->Start();
  EXPECT_EQ(state->patrolIndex, 0);
  ASSERT_GT(state->path.CornerCount(), 1);
  EXPECT_LT(Flat(state->path.Path().corners.back(), point.transform.Position()), 0.3f);

  state->Update();
  // The point lies at (8, 5) from the bot, so the x part of the unit direction is 8 / 9.43, about
  // 0.85.
  EXPECT_GT(brain->MoveDirection().x, 0.5f);
  // Pretends the point was reached. The next Update stops the bot for that frame and plans a fresh
  // path, which the index of 1 and the same end point show.
  state->path.SetCornerIndex(state->path.CornerCount());
  state->Update();
  EXPECT_EQ(brain->MoveDirection(), Vector3{0.0f});
  EXPECT_EQ(state->path.CornerIndex(), 1);
  EXPECT_LT(Flat(state->path.Path().corners.back(), point.transform.Position()), 0.3f);
}

TEST_F(MovementStatesTest, PatrolWithoutPointsSetsNoDirection) {
  // The case without a level comes first because the level made in the second round stays in the
  // world.
  for (bool withLevel : {false, true}) {
    SCOPED_TRACE(withLevel ? "a level without patrol points" : "no level manager");
    SpawnBot();
    if (withLevel) w.world().CreateObject("Level").AddComponent<Sources::LevelManager>();
    auto state = Make<SS::PatrolRoaming>();
    const Vector3 before{0.0f, 0.0f, -1.0f};
    brain->SetMoveDirection(before);
    state->Start();
    EXPECT_EQ(state->path.CornerCount(), 0);
    // Updated twice, so that neither the first call nor a later one turns the empty path into a
    // direction.
    state->Update();
    state->Update();
    EXPECT_EQ(brain->MoveDirection(), before);
  }
}

// --- Skills

TEST_F(MovementStatesTest, SelectSkillWantsToRunOnlyWhileAPointCanBeSpent) {
  const size_t pool = GameManager::SkillPool().size();
  // The cases subtract from the unsigned pool size, which would wrap round for a tiny pool. With
  // exactly 3 the case with three left would hold no skill and repeat the one before it.
  ASSERT_GT(pool, 3u);
  struct {
    const char* name;
    int points;
    size_t held;
    bool wants;
  } const cases[] = {
      {"no point", 0, 0, false},
      {"a point", 1, 0, true},
      {"a point, three left", 1, pool - 3, true},
      {"a point, two left: nothing can be added", 1, pool - 2, false},
  };
  SpawnBot();
  auto* skills = SkillsOf(bot);
  auto state = Make<SS::SelectSkill>();
  ASSERT_EQ(state->skillManager.Get(), skills);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    skills->SkillPoint = c.points;
    // Holds the first skills of the pool. With a pool of 10, holding 7 leaves three and the state
    // wants to run; holding 8 leaves two and it refuses in spite of the point.
    skills->CurrentSkills.assign(GameManager::SkillPool().begin(), GameManager::SkillPool().begin() + c.held);
    EXPECT_EQ(state->Check(), c.wants);
    if (!c.wants) continue;
    state->Start();
    // A single Start both adds the skill and pays for it; no Update is needed.
    EXPECT_EQ(skills->CurrentSkills.size(), c.held + 1);
    EXPECT_EQ(skills->SkillPoint.Get(), c.points - 1);
  }
}

// A bot made before play passes first as play starts, however long the set-up after its spawn
// took; its pass here spends the skill point it was given.
TEST_F(MovementStatesTest, ABotMadeBeforePlayPassesFirstAsPlayStarts) {
  namespace SN = Sources::Network;
  core_testing::SpawnSessionManager(*w.runner);
  // At 60 frames a second these are 0.05 and 1.5 seconds, one shorter and one longer than the
  // usual wait between passes. Neither may change when the first pass comes.
  for (const int setUpFrames : {3, 90}) {
    SCOPED_TRACE(std::to_string(setUpFrames) + " frames of set-up");
    // The round before ended in play, so the state is set back before the next bot is made.
    SN::SessionManager::SetState(SN::PlayState::MATCHMAKING);
    SpawnBot({}, true);
    auto* skills = SkillsOf(bot);
    skills->AddSkillPoint();
    for (int i = 0; i < setUpFrames; ++i) w.Step();
    ASSERT_TRUE(skills->CurrentSkills.empty()) << "no pass before play";
    SN::SessionManager::SetState(SN::PlayState::INGAME);
    // A single frame has to be enough: the first pass may not wait for an interval once play has
    // started.
    w.Step();
    EXPECT_EQ(skills->CurrentSkills.size(), 1u);
    w.world().Destroy(&bot->Owner());
    w.Step();
  }
}

TEST_F(MovementStatesTest, ABotTakesOneSkillPerPassThenMovesOnAlsoWhenNoneCanBeAdded) {
  const size_t pool = GameManager::SkillPool().size();
  struct {
    const char* name;
    int points;
    size_t held;
    size_t taken;
  } const cases[] = {
      {"three points", 3, 0, 3},
      {"a point it cannot spend", 1, pool - 2, 0},
  };
  monster_testing::StartPlaying(*w.runner);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpawnBot({}, true);
    auto* skills = SkillsOf(bot);
    // The second case leaves two skills, with which the state refuses, so the bot has to move on
    // with its point unspent.
    skills->CurrentSkills.assign(GameManager::SkillPool().begin(), GameManager::SkillPool().begin() + c.held);
    for (int i = 0; i < c.points; ++i) skills->AddSkillPoint();
    const Sources::Bot::StateMachine& machine = *brain->stateMachine;
    // Runs the bot until its machine runs something other than SelectSkill; the game times at which
    // a skill was taken.
    std::vector<double> takenAt;
    size_t held = skills->CurrentSkills.size();
    // At most 10 seconds, ample for three passes; the loop normally ends at the break below.
    for (int frame = 0; frame < 600; ++frame) {
      w.Step();
      if (skills->CurrentSkills.size() != held) {
        EXPECT_EQ(skills->CurrentSkills.size(), held + 1) << "one skill per pass";
        held = skills->CurrentSkills.size();
        takenAt.push_back(Now());
      }
      const Sources::Bot::IState* current = machine.CurrentState();
      // Before the first pass there is no current state, which must not be taken for having moved
      // on.
      if (current && current->TypeName() != "SelectSkill") break;
    }
    ASSERT_NE(machine.CurrentState(), nullptr);
    EXPECT_NE(machine.CurrentState()->TypeName(), "SelectSkill");
    ASSERT_EQ(takenAt.size(), c.taken);
    // 0.3 seconds is the shortest wait between two passes, so smaller gaps would mean two skills
    // from one pass.
    for (size_t i = 1; i < takenAt.size(); ++i) EXPECT_GE(takenAt[i] - takenAt[i - 1], 0.3 - 1e-6) << i;
    EXPECT_EQ(skills->SkillPoint.Get(), c.points - static_cast<int>(c.taken));
    w.world().Destroy(&bot->Owner());
    w.Step();
  }
}

TEST_F(MovementStatesTest, TheAutopilotPressesOneOfTheOfferedButtons) {
  for (bool interactable : {true, false}) {
    SCOPED_TRACE(interactable ? "interactable" : "not interactable");
    // The second round keeps the player of the first, along with the skill it took, which is why
    // the number held is read afresh in each round.
    Player* me = host ? host : SpawnHost({});
    auto* skills = SkillsOf(me);
    auto* panel = w.world().CreateFrom(Sources::kSkillChoosePanelTemplate)->Get<Sources::Skill::SkillChoosePanel>();
    engine::SceneObject& pilot = w.world().CreateObject("Autopilot");
    // This controller sits on an object of its own and drives the human's player, so skills go
    // through the panel's buttons instead of being added directly.
    brain = &pilot.AddComponent<::Bot::BotController>();
    brain->DriveLocalPlayer(*me, 7);
    w.Step();
    auto state = Make<SS::SelectSkill>();
    EXPECT_FALSE(state->Check()) << "nothing shown";

    skills->AddSkillPoint();
    panel->Show();
    ASSERT_TRUE(panel->IsShown());
    for (auto& button : panel->buttons) button->interactable = interactable;
    // Copied before the choice, because the panel has closed by the time the chosen skill is
    // looked up.
    const std::vector<std::string> offered = panel->OfferedSkills();
    const size_t heldBefore = skills->CurrentSkills.size();
    std::vector<std::string> chosen;
    brain->onSkillChosen.Add([&](const std::string& key) { chosen.push_back(key); });
    ASSERT_TRUE(state->Check());
    state->Start();
    ASSERT_EQ(chosen.size(), 1u);
    // A button that cannot be pressed closes the choice: the event names no skill then.
    if (interactable) {
      EXPECT_NE(std::find(offered.begin(), offered.end(), chosen[0]), offered.end());
    } else {
      EXPECT_EQ(chosen[0], "");
    }
    EXPECT_FALSE(panel->IsShown());
    EXPECT_FALSE(state->Check());
    if (interactable) {
      // With a button that works, the skill reported by the event is also the one the player now
      // holds.
      ASSERT_EQ(skills->CurrentSkills.size(), heldBefore + 1);
      EXPECT_EQ(skills->CurrentSkills.back(), chosen[0]);
    } else {
      EXPECT_EQ(skills->CurrentSkills.size(), heldBefore);
      skills->SkillPoint = 0;
    }
    w.world().Destroy(&pilot);
    w.world().Destroy(&panel->Owner());
    w.Step();
  }
}

}  // namespace
