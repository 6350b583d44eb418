// Mission goal and progress, the objective banner and the oxygen countdown.
#include <gtest/gtest.h>

#include "core_test_support.h"
#include "engine/prefs.h"
#include "game/mining/ingot.h"
#include "game/mining/level_objective_panel.h"
#include "game/mining/mission_progress.h"
#include "game/mining/ore_vein.h"
#include "game/mining/oxygen_bar_controller.h"
#include "game/content/game_templates.h"

namespace {

using core_testing::CoreWorld;
using Sources::LevelObjectivePanel;
using Sources::MissionProgress;
using Sources::OxygenBarController;

constexpr const char* kVeinTemplate = "Test/Vein";

class MissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A bare vein is enough for these tests: the manager lists it in Mines() and the goal uses its
    // oreAmount.
    w.world().RegisterTemplate(kVeinTemplate, [](engine::SceneObject& root, engine::World&) {
      root.AddComponent<net::NetObject>();
      root.AddComponent<Sources::OreVein>();
    });
  }
  Sources::OreVein* Vein(int ore) {
    net::NetObject* o = w.runner->Spawn(kVeinTemplate, {}, engine::IdentityRotation(), net::PlayerSlot::None(),
                                        [ore](net::SessionRunner&, net::NetObject& object) {
                                          // The amount is set in the callback that Spawn runs on
                                          // the new object, so the vein already has its ore when
                                          // Spawn returns.
                                          object.Owner().Get<Sources::OreVein>()->oreAmount = ore;
                                        });
    return o->Owner().Get<Sources::OreVein>();
  }
  // The step after creation lets the component start before a test calls Active on it or reads its
  // fields.
  template <class T>
  T* Create(const char* templateName) {
    T* c = w.world().CreateFrom(templateName)->Get<T>();
    w.Step();
    return c;
  }
  // Each ingot goes through AddIngot, the call that moves the progress and can end the match, so
  // the goal text is right without a further step.
  void Collect(Sources::Player* p, int n) {
    for (int i = 0; i < n; ++i) p->AddIngot(w.runner->Spawn(Sources::kIngotTemplate)->Owner().Get<Sources::Ingot>());
  }

  CoreWorld w;
};

TEST_F(MissionTest, TheGoalIsTheOreOfEveryVeinAndProgressShowsAgainstIt) {
  Vein(10);
  Vein(15);
  ASSERT_EQ(w.gm().Mines().size(), 2u);
  auto* progress = Create<MissionProgress>(Sources::kMissionProgressTemplate);
  EXPECT_EQ(MissionProgress::Instance(), progress);
  Sources::Player* p = w.Spawn(net::PlayerSlot(0));

  // Active sums the ore of the veins present at this moment, 10 + 15 = 25, so the veins have to be
  // spawned before it.
  progress->Active();
  EXPECT_EQ(w.gm().MissionGoal, 25);
  EXPECT_EQ(progress->goalText->text, "0/25");
  EXPECT_EQ(progress->progressBar->Value(), 0.0f);

  // The text changes at once, while the bar glides to its new value. It has reached 5/25 = 0.2
  // after 0.6 s.
  Collect(p, 5);
  EXPECT_EQ(progress->goalText->text, "5/25");
  w.StepSeconds(0.6);
  EXPECT_NEAR(progress->progressBar->Value(), 0.2f, 1e-4f);

  // 5 + 20 meets the goal of 25, so the count gives way to the word and the match ends with the
  // last ingot.
  Collect(p, 20);
  EXPECT_EQ(progress->goalText->text, "COMPLETED");
  w.StepSeconds(0.6);
  EXPECT_NEAR(progress->progressBar->Value(), 1.0f, 1e-4f);
  EXPECT_FALSE(w.gm().IsPlaying);
}

TEST_F(MissionTest, ALevelWithoutOreCountsAsCompletedWithAFullBar) {
  auto* progress = Create<MissionProgress>(Sources::kMissionProgressTemplate);
  // Without veins the share collected would be 0/0. The goal of 0 counts as met instead, and the
  // bar fills.
  progress->Active();
  EXPECT_EQ(w.gm().MissionGoal, 0);
  EXPECT_EQ(progress->goalText->text, "COMPLETED");
  w.StepSeconds(0.6);
  EXPECT_NEAR(progress->progressBar->Value(), 1.0f, 1e-4f);
}

TEST_F(MissionTest, TheBannerAnnouncesTheGoalThenRemovesItself) {
  Vein(25);
  auto* banner = Create<LevelObjectivePanel>(Sources::kLevelObjectivePanelTemplate);
  auto* progress = Create<MissionProgress>(Sources::kMissionProgressTemplate);
  // The banner removes its own object. The Ref turns false when that happens, where a raw pointer
  // would be left dangling. The text transform below belongs to the banner too and must not be
  // read after the removal.
  engine::Ref<engine::SceneObject> panelObject(&banner->Owner());
  engine::Transform& text = banner->objectiveText->Owner().transform;
  EXPECT_EQ(text.LocalScale(), engine::Vector3(0.0f));
  EXPECT_FALSE(banner->effect->ActiveSelf());

  // The banner may start before the goal is known: it fills in its text about half a second later,
  // by which time progress->Active() has set the goal to 25.
  banner->Active();
  progress->Active();
  w.StepSeconds(0.4);
  EXPECT_EQ(banner->objectiveText->text, "");
  // 0.55 s after Active. Text and effect have appeared somewhere since 0.4 s.
  w.StepSeconds(0.15);
  EXPECT_EQ(banner->objectiveText->text, "COLLECT 25 GEMS");
  EXPECT_TRUE(banner->effect->ActiveSelf());
  w.StepSeconds(1.0);
  EXPECT_NEAR(text.LocalScale().x, 0.8f, 1e-4f);
  w.StepSeconds(1.2);  // 2.75 s after Active
  EXPECT_TRUE(panelObject);
  // 3.15 s after Active, so the removal falls between 2.75 s and here.
  w.StepSeconds(0.4);
  EXPECT_FALSE(panelObject);
}

TEST(OxygenTest, TheBarEmptiesOverTheOxygenTimeAndEndsTheMatchOnce) {
  CoreWorld w;  // oxygenTime 60
  // With a goal of 5 and no ingots, the end by oxygen is a failure. A goal of 0 would count as
  // reached.
  w.gm().MissionGoal = 5;
  auto* oxygen = w.world().CreateFrom(Sources::kOxygenBarTemplate)->Get<OxygenBarController>();
  w.Step();
  EXPECT_NEAR(oxygen->CurrentValue(), 60.0f - 1.0f / 60.0f, 1e-4f);
  // The first step has already used 1/60 s, so this brings the total to 30 of 60 seconds and the
  // bar to one half.
  w.StepSeconds(30.0 - 1.0 / 60.0, 0.1);
  EXPECT_NEAR(oxygen->barImage->FillAmount(), 0.5f, 0.01f);
  EXPECT_TRUE(w.gm().IsPlaying);

  // 59.8 s in total leaves 0.2 s of oxygen. The next 0.3 s passes the end.
  w.StepSeconds(29.8, 0.1);
  EXPECT_TRUE(w.gm().IsPlaying);
  w.StepSeconds(0.3, 0.1);
  EXPECT_FALSE(w.gm().IsPlaying);
  EXPECT_FALSE(oxygen->Enabled());
  EXPECT_EQ(w.analytics->Count("finished:false:0:1"), 1u);
  // One more second on the empty bar must not count the level again, so the stored level stays at
  // 2.
  w.StepSeconds(1.0, 0.1);
  EXPECT_EQ(w.world().Prefs().GetInt("LevelsPlayed"), 2);
}

TEST(OxygenTest, OxygenRunningOutAfterTheGoalDoesNotEndTheMatchAgain) {
  CoreWorld w;
  Sources::Player* p = w.Spawn(net::PlayerSlot(0));
  auto* oxygen = w.world().CreateFrom(Sources::kOxygenBarTemplate)->Get<OxygenBarController>();
  w.gm().MissionGoal = 1;
  // The single ingot meets the goal of 1, so the match is already over and reported before the
  // oxygen gets low.
  p->AddIngot(w.runner->Spawn(Sources::kIngotTemplate)->Owner().Get<Sources::Ingot>());
  EXPECT_EQ(w.analytics->Count("finished:true:1:1"), 1u);
  // 61 s is past the 60 s of oxygen. The bar still runs down and disables itself, but its attempt
  // to end the match is dropped with a warning.
  w.StepSeconds(61.0, 0.1);
  EXPECT_FALSE(oxygen->Enabled());
  EXPECT_EQ(w.analytics->Count("finished:true:1:1"), 1u);
  EXPECT_EQ(w.analytics->Count("finished:false:1:1"), 0u);
  EXPECT_EQ(w.world().Prefs().GetInt("LevelsPlayed"), 2);
  EXPECT_TRUE(w.log().Contains(engine::LogLevel::Warning, "EndMatch ignored: the match has already ended"));
}

}  // namespace
