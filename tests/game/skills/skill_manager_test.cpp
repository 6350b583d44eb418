/*
 * Checks on a single peer how skill points turn into held skills: through AddSkill directly,
 * through the buttons of the choice panel, and through a bot's random picks. A choice spends one
 * point and appends its key, but only if the key is in the pool and not yet held. The panel draws
 * again after a press while points remain, and choosing ends at nine skills. Tests grant the
 * points before they show the panel, and step the world once after a spawn before they use the
 * player's skills.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../core/core_test_support.h"
#include "engine/random.h"
#include "engine/ui.h"
#include "game/content/game_templates.h"
#include "game/skills/skill_choose_panel.h"
#include "game/skills/skill_templates.h"
#include "skill_test_support.h"

namespace {

using skill_testing::AddFakeSkill;
using skill_testing::FakeSkill;
using skill_testing::SkillsOf;
using Sources::GameManager;
using Sources::Player;
using Sources::Skill::SkillChoosePanel;
using Sources::Skill::SkillManager;

using Keys = std::vector<std::string>;

// A set drops repeats, so the sizes differ as soon as one key occurs twice. An empty list counts
// as distinct.
bool Distinct(const Keys& keys) { return std::set<std::string>(keys.begin(), keys.end()).size() == keys.size(); }
bool Holds(const SkillManager& skills, const std::string& key) {
  return std::find(skills.CurrentSkills.begin(), skills.CurrentSkills.end(), key) != skills.CurrentSkills.end();
}

class SkillManagerTest : public ::testing::Test {
 protected:
  core_testing::CoreWorld w;
  // Declared after the world it refers to, so it is built later and destroyed earlier. It keeps
  // that world current for the whole test body.
  engine::WorldScope scope{w.world()};

  // Spawns a new player at every call, so call it once per test and keep the result.
  Player* Local() {
    Player* p = w.Spawn(w.runner->LocalPlayer());
    w.Step();
    return p;
  }
  SkillChoosePanel* Panel() {
    return w.world().CreateFrom(Sources::kSkillChoosePanelTemplate)->Get<SkillChoosePanel>();
  }
  // Presses button `index` of the panel as the window would.
  static bool Press(SkillChoosePanel& panel, int index) {
    // An empty reference makes the press fail with false, while an index beyond the button list
    // throws from at().
    auto* button = panel.buttons.at(static_cast<size_t>(index)).Get();
    return button && button->Click();
  }
};

// One AddSkill call with the state before and after it. In "TheFirstActiveMatchIsActivatedOnce"
// the player has 2 points and holds "Stun"; choosing "Flame" skips the inactive first fake,
// activates the second, leaves the third alone, and ends with 1 point and "Stun", "Flame".
struct ChoiceCase {
  const char* name;
  int points;
  Keys held;
  std::string key;
  int pointsAfter;
  Keys skillsAfter;
  // Of the fakes inactive "Flame", "Flame", "Flame", "Stun", in child order.
  std::vector<int> activations;
};
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class SkillChoiceTest : public SkillManagerTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(SkillChoiceTest, AddSkillSpendsAPointOnAPoolKeyNotHeld) {
  const ChoiceCase& c = GetParam();
  SkillManager* skills = SkillsOf(Local());
  ASSERT_NE(skills, nullptr);
  std::vector<FakeSkill*> fakes;
  int index = 0;
  for (const char* key : {"Flame", "Flame", "Flame", "Stun"})
    fakes.push_back(&AddFakeSkill(w.world(), *skills, key, index++));
  fakes[0]->Owner().SetActive(false);
  // State is set directly rather than earned, so a held key has activated nothing and all counts
  // start at zero.
  skills->SkillPoint = c.points;
  skills->CurrentSkills = c.held;

  skills->AddSkill(c.key);

  EXPECT_EQ(skills->SkillPoint.Get(), c.pointsAfter);
  EXPECT_EQ(skills->CurrentSkills, c.skillsAfter);
  std::vector<int> activations;
  for (auto* f : fakes) activations.push_back(f->activations);
  EXPECT_EQ(activations, c.activations);
}

// "Junk" and "Poison" both match no fake, yet differ: "Junk" is outside the pool and keeps the
// point, while "Poison" is a pool key, so the point is spent and the key is held although nothing
// activates.
INSTANTIATE_TEST_SUITE_P(
    Cases, SkillChoiceTest,
    ::testing::Values(
        ChoiceCase{"NoPointsChangeNothing", 0, {}, "Flame", 0, {}, {0, 0, 0, 0}},
        ChoiceCase{"AHeldKeyIsIgnoredAndNoPointSpent", 1, {"Flame"}, "Flame", 1, {"Flame"}, {0, 0, 0, 0}},
        ChoiceCase{"AKeyOutsideThePoolIsIgnored", 1, {}, "Junk", 1, {}, {0, 0, 0, 0}},
        ChoiceCase{"TheFirstActiveMatchIsActivatedOnce", 2, {"Stun"}, "Flame", 1, {"Stun", "Flame"}, {0, 1, 0, 0}},
        ChoiceCase{"APointIsSpentWhenNoComponentMatched", 1, {}, "Poison", 0, {"Poison"}, {0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SkillManagerTest, RandomSkillsAreDistinctAndNeverHeld) {
  SkillManager* skills = SkillsOf(Local());
  const auto& pool = GameManager::SkillPool();
  // The fixed seed repeats the same 200 held sets in every run.
  engine::Random pick(3);
  for (int round = 0; round < 200; ++round) {
    Keys held(pool.begin(), pool.end());
    pick.Shuffle(held.begin(), held.end());
    // The upper bound is exclusive, hence the + 1: held runs from no key to the whole pool.
    held.resize(static_cast<size_t>(pick.Range(0, static_cast<int>(pool.size()) + 1)));
    skills->CurrentSkills = held;
    const Keys offered = skills->GetRandomSkills();
    // The limit of nine skills plays no part in the draw. Of eleven pool keys, nine held still
    // leave an offer of two, and eleven held leave an empty one.
    EXPECT_EQ(offered.size(), std::min<size_t>(3, pool.size() - held.size()));
    EXPECT_TRUE(Distinct(offered));
    for (const auto& key : offered) {
      EXPECT_FALSE(Holds(*skills, key)) << key;
      EXPECT_NE(std::find(pool.begin(), pool.end(), key), pool.end()) << key;
    }
  }
}

TEST_F(SkillManagerTest, TwoPointsGiveTwoChoicesAndTheSecondDrawExcludesTheFirstPick) {
  SkillManager* skills = SkillsOf(Local());
  SkillChoosePanel* panel = Panel();
  skills->AddSkillPoint();
  skills->AddSkillPoint();
  panel->Show();
  ASSERT_TRUE(panel->IsShown());
  const std::string first = panel->OfferedSkills()[1];

  ASSERT_TRUE(Press(*panel, 1));
  // Reopened at once with a new draw.
  ASSERT_TRUE(panel->IsShown());
  EXPECT_TRUE(panel->Owner().ActiveSelf());
  EXPECT_EQ(skills->SkillPoint.Get(), 1);
  const Keys second = panel->OfferedSkills();
  // One held key leaves ten of the eleven in the pool, enough for a full offer.
  EXPECT_EQ(second.size(), 3u);
  EXPECT_EQ(std::count(second.begin(), second.end(), first), 0);

  ASSERT_TRUE(Press(*panel, 2));
  EXPECT_FALSE(panel->IsShown());
  EXPECT_FALSE(panel->Owner().ActiveSelf());
  EXPECT_EQ(skills->SkillPoint.Get(), 0);
  EXPECT_EQ(skills->CurrentSkills, (Keys{first, second[2]}));
}

TEST_F(SkillManagerTest, ChoicesStopAtNineSkillsWithTheLastPointsUnspent) {
  SkillManager* skills = SkillsOf(Local());
  SkillChoosePanel* panel = Panel();
  const auto& pool = GameManager::SkillPool();
  for (size_t i = 0; i < pool.size(); ++i) skills->AddSkillPoint();
  panel->Show();
  for (size_t held = 0; held < 9; ++held) {
    ASSERT_TRUE(panel->IsShown()) << held << " held";
    // With eight held the last three keys are still all offered.
    EXPECT_EQ(panel->OfferedSkills().size(), 3u);
    // Cycles through buttons 0, 1 and 2, so each position gets used for a choice.
    ASSERT_TRUE(Press(*panel, static_cast<int>(held % 3)));
  }
  EXPECT_FALSE(panel->IsShown());
  // Two points and two pool keys are still left here, so only the limit of nine can keep the panel
  // closed.
  panel->Show();
  EXPECT_FALSE(panel->IsShown());
  EXPECT_EQ(skills->CurrentSkills.size(), 9u);
  EXPECT_TRUE(Distinct(skills->CurrentSkills));
  EXPECT_EQ(skills->SkillPoint.Get(), 2);
}

TEST_F(SkillManagerTest, APressWithoutPointsClosesThePanelAndChangesNothing) {
  SkillManager* skills = SkillsOf(Local());
  SkillChoosePanel* panel = Panel();
  skills->AddSkillPoint();
  panel->Show();
  ASSERT_TRUE(panel->IsShown());
  skills->SkillPoint = 0;  // spent meanwhile, as a snapshot may say
  // The click itself still succeeds; it is the choice behind it that is turned down for lack of a
  // point.
  ASSERT_TRUE(Press(*panel, 0));
  EXPECT_FALSE(panel->IsShown());
  EXPECT_TRUE(skills->CurrentSkills.empty());
  EXPECT_EQ(skills->SkillPoint.Get(), 0);
}

TEST_F(SkillManagerTest, ABotChoosesOnTheHostAndStopsAtNineSkills) {
  Player* bot = w.Spawn(net::PlayerSlot::None(), {3.0f, 0.0f, 0.0f}, true);
  w.Step();
  SkillManager* skills = SkillsOf(bot);
  ASSERT_TRUE(bot->IsBot());
  const auto& pool = GameManager::SkillPool();
  for (size_t i = 0; i < pool.size(); ++i) skills->AddSkillPoint();
  // No frame is stepped after the points are granted, so these calls do the choosing. Nine of the
  // eleven succeed and the last two change nothing.
  for (size_t i = 0; i < pool.size(); ++i) skills->AddRandomSkill();
  EXPECT_EQ(skills->CurrentSkills.size(), 9u);
  EXPECT_TRUE(Distinct(skills->CurrentSkills));
  EXPECT_EQ(skills->SkillPoint.Get(), 2);
}

}  // namespace

namespace {

TEST_F(SkillManagerTest, ABotSpendsItsPointsByItselfOnePerPassOfItsBrain) {
  core_testing::SpawnSessionManager(*w.runner);
  Sources::Network::SessionManager::SetState(Sources::Network::PlayState::INGAME);
  Player* bot = w.Spawn(net::PlayerSlot::None(), {3.0f, 0.0f, 0.0f}, true);
  w.Step();
  SkillManager* skills = SkillsOf(bot);
  skills->AddSkillPoint();
  skills->AddSkillPoint();
  // The game times at which the held skills grew, and by how much.
  std::vector<std::pair<double, size_t>> growth;
  // The frame limit turns a bot that never chooses into a failed size check below instead of an
  // endless loop.
  for (int frame = 0; frame < 300 && skills->SkillPoint.Get() > 0; ++frame) {
    // Compared across a single step, so two picks in one frame would show as one entry of 2 and
    // fail the checks for 1.
    const size_t before = skills->CurrentSkills.size();
    w.Step();
    if (skills->CurrentSkills.size() != before)
      growth.emplace_back(w.world().Time().GameTime(), skills->CurrentSkills.size() - before);
  }
  ASSERT_EQ(growth.size(), 2u);
  EXPECT_EQ(growth[0].second, 1u);
  EXPECT_EQ(growth[1].second, 1u);
  // Passes come 0.3 to 0.5 s apart.
  EXPECT_GE(growth[1].first - growth[0].first, 0.3 - 1e-6);
  EXPECT_EQ(skills->SkillPoint.Get(), 0);
  // Time enough for further passes, which must add nothing once the points are gone.
  w.StepSeconds(1.0);
  EXPECT_EQ(skills->CurrentSkills.size(), 2u);
}

}  // namespace
