// The shared experience pool and level, and the skill choice it opens.
#include <gtest/gtest.h>

#include <set>

#include "core_test_support.h"
#include "game/combat/health.h"
#include "game/content/game_templates.h"
#include "game/session/level_controller.h"
#include "game/skills/experience_system.h"
#include "game/skills/skill_choose_panel.h"
#include "game/skills/skill_manager.h"

namespace {

using core_testing::CoreWorld;
using core_testing::HostAndClient;
using Sources::ExperienceSystem;
using Sources::Player;
using Sources::Skill::SkillChoosePanel;
using Sources::Skill::SkillManager;

constexpr const char* kExperienceTemplate = "Test/Experience";

// The factor of 70 makes the price of leaving a level 70 times that level: 70 from level 1, 140
// from level 2, 210 from level 3. The lambda captures maxLevel by value, so the cap holds for
// objects spawned after this function has returned.
void RegisterExperience(engine::World& world, int maxLevel = 10) {
  world.RegisterTemplate(kExperienceTemplate, [maxLevel](engine::SceneObject& root, engine::World&) {
    root.AddComponent<net::NetObject>();
    auto& xp = root.AddComponent<ExperienceSystem>();
    xp.maxLevel = maxLevel;
    xp.experienceFactor = 70;
  });
}

// The search starts from the Player passed in, so a client's copy of a player yields that client's
// copy of the skills.
SkillManager* SkillsOf(Player* p) { return p->Owner().GetInChildren<SkillManager>(true); }

class ExperienceTest : public ::testing::Test {
 protected:
  // Registration has to come before Spawn, which finds the object by its template name. The cap
  // goes in through the template, so it is already set when the caller gets the component.
  ExperienceSystem* Make(int maxLevel = 10) {
    RegisterExperience(w.world(), maxLevel);
    return w.runner->Spawn(kExperienceTemplate)->Owner().Get<ExperienceSystem>();
  }
  // gtest builds a new fixture object for each test, so level, pool and log start fresh every
  // time.
  CoreWorld w;
};

TEST_F(ExperienceTest, KillsRaiseTheLevelByTheRisingThresholds) {
  ExperienceSystem* xp = Make();
  EXPECT_EQ(xp->Level.Get(), 1);
  struct Step {
    int level, experience;
  };
  // One kill is worth 100 points, and a level's price is taken out of the pool when it is paid.
  // 100 - 70 leaves 30 at level 2; 130 is short of 140; 230 - 140 leaves 90 at level 3; 190 is
  // short of 210; 290 - 210 leaves 80 at level 4.
  for (const Step s : {Step{2, 30}, Step{2, 130}, Step{3, 90}, Step{3, 190}, Step{4, 80}}) {
    xp->OnMonsterKill();
    EXPECT_EQ(xp->Level.Get(), s.level);
    EXPECT_EQ(xp->Experience(), s.experience);
  }
}

TEST_F(ExperienceTest, OneGrantCanCrossSeveralThresholdsAndPaysEveryPlayerEachTime) {
  ExperienceSystem* xp = Make();
  Player* human = w.Spawn(net::PlayerSlot(0));
  Player* bot = w.Spawn(net::PlayerSlot::None(), {}, true);
  bot->health->CurrentHealth = 0;  // dead players are paid too
  std::vector<int> levelUps;
  // The handler is added before the grant and keeps the levels in order, so one event per
  // threshold can be told from a single event for the whole grant.
  xp->OnLevelUp.Add([&](int level) { levelUps.push_back(level); });

  // Of the 215 points, 70 pay for level 2 and 140 for level 3. The 5 left are below the next price
  // of 210, so the climb stops there.
  xp->AddExperience(70 + 140 + 5);
  EXPECT_EQ(xp->Level.Get(), 3);
  EXPECT_EQ(xp->Experience(), 5);
  EXPECT_EQ(levelUps, (std::vector<int>{2, 3}));
  // One skill point comes with each level crossed, so two levels in one grant give two points, to
  // the bot as well.
  EXPECT_EQ(SkillsOf(human)->SkillPoint.Get(), 2);
  EXPECT_EQ(SkillsOf(bot)->SkillPoint.Get(), 2);
}

TEST_F(ExperienceTest, TheMaximumLevelStopsCountingAndKeepsTheRest) {
  ExperienceSystem* xp = Make(3);
  // 210 of the 710 points pay for levels 2 and 3. The remaining 500 would cover the next price of
  // 210, so it is the cap of 3 that stops the climb.
  xp->AddExperience(70 + 140 + 500);
  EXPECT_EQ(xp->Level.Get(), 3);
  EXPECT_EQ(xp->Experience(), 500);
  // At the cap a kill adds nothing: the pool stays at 500 and does not become 600.
  xp->OnMonsterKill();
  EXPECT_EQ(xp->Level.Get(), 3);
  EXPECT_EQ(xp->Experience(), 500);
}

TEST_F(ExperienceTest, AZeroFactorIsRefusedRatherThanGivingEveryLevelAway) {
  ExperienceSystem* xp = Make();
  // With a factor of 0 each threshold would be 0, and whatever the pool held would meet it again
  // and again up to the cap. Adding one point must therefore leave the level at 1 and log an
  // error.
  xp->experienceFactor = 0;
  xp->AddExperience(1);
  EXPECT_EQ(xp->Level.Get(), 1);
  EXPECT_TRUE(w.log().Contains(engine::LogLevel::Error, "ExperienceSystem: experienceFactor 0 gives no level threshold"));
}

TEST_F(ExperienceTest, ALevelAboveOneOpensTheChoiceForTheLocalPlayer) {
  Player* local = w.Spawn(net::PlayerSlot(0));
  auto* panel = w.world().CreateFrom(Sources::kSkillChoosePanelTemplate)->Get<SkillChoosePanel>();
  ExperienceSystem* xp = Make();
  // This step lets the new objects start and settle at level 1, so the checks below see the
  // panel's resting state before a kill changes anything.
  w.Step();
  EXPECT_FALSE(panel->IsShown());  // level 1 at spawn opens nothing
  EXPECT_FALSE(panel->Owner().ActiveSelf());

  // 100 points pass the threshold of 70, so the level goes from 1 to 2. The step after it gives
  // the panel time to open.
  xp->OnMonsterKill();
  w.Step();
  ASSERT_TRUE(panel->IsShown());
  EXPECT_TRUE(panel->Owner().ActiveSelf());
  EXPECT_EQ(panel->CurrentSkillManager(), SkillsOf(local));
  const auto& offered = panel->OfferedSkills();
  ASSERT_EQ(offered.size(), 3u);
  // A set drops duplicates, so a size of 3 proves that the three keys differ.
  EXPECT_EQ(std::set<std::string>(offered.begin(), offered.end()).size(), 3u);
  // Text, icon and offered key share one index. If the arrays fell out of step, a button would
  // show one skill and stand for another.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(panel->buttonTexts[i]->text, offered[i]);
    EXPECT_EQ(panel->buttonImages[i]->sprite, "Skills/Icons/" + offered[i]);
  }
  panel->Hide();
  EXPECT_FALSE(panel->IsShown());
  EXPECT_FALSE(panel->Owner().ActiveSelf());
}

TEST_F(ExperienceTest, TheChoiceNeverOffersAHeldKeyAndStaysShutWithTwoLeft) {
  Player* local = w.Spawn(net::PlayerSlot(0));
  auto* panel = w.world().CreateFrom(Sources::kSkillChoosePanelTemplate)->Get<SkillChoosePanel>();
  const auto& pool = Sources::GameManager::SkillPool();
  SkillManager* skills = SkillsOf(local);
  // Eight of the eleven keys are held, which leaves three, just enough to fill the choice. Each
  // valid offer is therefore the same three keys in some order.
  skills->CurrentSkills.assign(pool.begin(), pool.begin() + 8);  // three left
  // A single offer could miss the held keys by luck, so the choice is opened and closed twenty
  // times.
  for (int i = 0; i < 20; ++i) {
    panel->Show();
    ASSERT_TRUE(panel->IsShown());
    for (const auto& key : panel->OfferedSkills())
      EXPECT_EQ(std::count(skills->CurrentSkills.begin(), skills->CurrentSkills.end(), key), 0) << key;
    EXPECT_EQ(panel->OfferedSkills().size(), 3u);
    panel->Hide();
  }
  // The ninth held key leaves two, fewer than the three a choice needs. The loop ended with Hide,
  // so the panel is shut beforehand and the check below shows what Show did.
  skills->CurrentSkills.push_back(pool[8]);  // two left
  panel->Show();
  EXPECT_FALSE(panel->IsShown());
}

TEST(ExperienceLevelTest, OnLevel1TheFactorIs70WhateverTheEditorSays) {
  for (const char* level : {"Level1", "Level2"}) {
    CoreWorld w;
    // The level list is set and a step is run before the experience object is spawned, so the
    // level is already in place when that object starts.
    w.world().Construct("Levels", nullptr, [&](engine::SceneObject& o) {
      o.AddComponent<Sources::LevelController>().Levels = {level};
    });
    w.Step();
    RegisterExperience(w.world());
    w.world().RegisterTemplate("Test/Experience25", [](engine::SceneObject& root, engine::World&) {
      root.AddComponent<net::NetObject>();
      auto& xp = root.AddComponent<ExperienceSystem>();
      xp.maxLevel = 10;
      // 25 differs from the 70 used on Level1, so an override becomes visible: 25 turns into 70 on
      // Level1 and stays 25 on Level2.
      xp.experienceFactor = 25;
    });
    auto* xp = w.runner->Spawn("Test/Experience25")->Owner().Get<ExperienceSystem>();
    EXPECT_EQ(xp->experienceFactor, std::string(level) == "Level1" ? 70 : 25) << level;
  }
}

// Host and client: the level replicates and each peer opens the choice for its own player.
TEST(ExperienceNetTest, TheLevelRisesOnBothPeersAndEachOpensItsOwnChoice) {
  HostAndClient net;
  // Host and client have separate worlds with their own templates, so the name is registered in
  // both before the host spawns it.
  net.OnHost([&] { RegisterExperience(*net.host->world); return 0; });
  net.OnClient([&] { RegisterExperience(*net.client->world); return 0; });
  // The panels are created from each world and not spawned through the runner, so host and client
  // have one of their own.
  SkillChoosePanel* hostPanel = net.OnHost(
      [&] { return net.host->world->CreateFrom(Sources::kSkillChoosePanelTemplate)->Get<SkillChoosePanel>(); });
  SkillChoosePanel* clientPanel = net.OnClient(
      [&] { return net.client->world->CreateFrom(Sources::kSkillChoosePanelTemplate)->Get<SkillChoosePanel>(); });
  ExperienceSystem* xp = nullptr;
  Player* clientPlayer = nullptr;
  net.OnHost([&] {
    xp = net.host->runner->Spawn(kExperienceTemplate)->Owner().Get<ExperienceSystem>();
    core_testing::SpawnPlayer(*net.host->runner, net::PlayerSlot(0));
    clientPlayer = core_testing::SpawnPlayer(*net.host->runner, net::PlayerSlot(1));
    return 0;
  });
  // The copies can be looked up only after the spawns have reached the client, hence the wait
  // before OnClientOf.
  net.StepSeconds(0.5);
  ExperienceSystem* xpOnClient = net.OnClientOf(xp);
  Player* clientOnClient = net.OnClientOf(clientPlayer);
  ASSERT_TRUE(xpOnClient && clientOnClient);
  EXPECT_EQ(xpOnClient->Level.Get(), 1);
  EXPECT_FALSE(clientPanel->IsShown());

  // The grant is made on the host alone. 70 + 140 pays exactly for levels 2 and 3, and the client
  // learns of the new level by replication.
  net.OnHost([&] { xp->AddExperience(70 + 140); return 0; });
  net.StepSeconds(0.3);
  EXPECT_EQ(xpOnClient->Level.Get(), 3);
  EXPECT_EQ(SkillsOf(clientOnClient)->SkillPoint.Get(), 2);
  EXPECT_TRUE(hostPanel->IsShown());
  EXPECT_TRUE(clientPanel->IsShown());
  // The client's panel must hold the skills of the player in slot 1, as that peer knows them, and
  // not those of the host's player.
  EXPECT_EQ(clientPanel->CurrentSkillManager(), SkillsOf(clientOnClient));
  EXPECT_EQ(xpOnClient->Experience(), 0);  // the pool is the host's alone
}

}  // namespace
