// The match manager: skill pool, mission end, alive counter, and the end of a match on one peer.
#include <gtest/gtest.h>

#include "core_test_support.h"
#include "engine/prefs.h"
#include "game/mining/ingot.h"
#include "game/session/player_manager.h"
#include "game/ui/page_manager.h"
#include "game/ui/result_page.h"
#include "game/ui/ui_builder.h"

namespace {

using core_testing::CoreWorld;
using Sources::GameManager;

// Vector equality compares order and length too. Other tests take keys from this pool by position,
// such as the first eight, so a changed order or count affects them as well.
TEST(GameManagerTest, SkillPoolHoldsTheElevenKeysInOrder) {
  const std::vector<std::string> expected{"Stun",         "Poison", "MultipleShoot", "Hurling",
                                          "HealPoolIncrease", "HealIncrease", "Flame", "Diagonal",
                                          "DeathBomb",    "AttackSpeedBoost", "AttackDamageBoost"};
  EXPECT_EQ(GameManager::SkillPool(), expected);
}

TEST(GameManagerTest, CreationPublishesInstanceAndReportsTheGameStart) {
  CoreWorld w;
  EXPECT_EQ(GameManager::Instance(), &w.gm());
  EXPECT_TRUE(w.gm().IsPlaying);
  // Starting from 2, a second death brings the count to 0 and ends the match, as the "dd" case
  // below shows.
  EXPECT_EQ(w.gm().AlivePlayerCount(), 2);
  EXPECT_EQ(w.gm().MissionGoal, 0);
  // The recorded entries are plain text: "started:" with the level, and "finished:" with the
  // outcome, the stones and the level.
  EXPECT_EQ(w.analytics->Count("started:1"), 1u);
  EXPECT_EQ(&GameManager::Settings(), w.gm().settings.get());
}

TEST(GameManagerTest, MissionEndsWhenTheIngotsReachTheGoal) {
  CoreWorld w;
  Sources::Player* a = w.Spawn(net::PlayerSlot(0));
  Sources::Player* b = w.Spawn(net::PlayerSlot::None(), {}, true);
  ASSERT_TRUE(a && b);
  struct Case {
    int goal, ingotsA, ingotsB;
    bool ended;
  };
  // The ingots of both players, the bot included, are summed and compared with the goal. A goal of
  // 0 is met with nothing collected, 1+1 falls short of 3, 2+1 meets it exactly, and 0+4 passes
  // it.
  for (const Case c : {Case{0, 0, 0, true}, Case{3, 1, 1, false}, Case{3, 2, 1, true}, Case{3, 0, 4, true}}) {
    // Null entries are enough here, since the result depends on how many ingots are held and not
    // on the ingots themselves.
    a->ingots.assign(static_cast<size_t>(c.ingotsA), nullptr);
    b->ingots.assign(static_cast<size_t>(c.ingotsB), nullptr);
    w.gm().MissionGoal = c.goal;
    EXPECT_EQ(w.gm().MissionEnded(), c.ended) << c.goal << " " << c.ingotsA << "+" << c.ingotsB;
  }
}

TEST(GameManagerTest, AliveCounterFollowsDeathsAndReborns) {
  struct Case {
    const char* calls;  // d = death, r = reborn
    int count;
    bool ended;
  };
  // From 2, "drd" runs 1, 2, 1 and the match goes on. "ddr" reaches 0, which ends the match, and
  // the reborn that follows no longer counts. "r" gives 3, so the starting number is not an upper
  // limit.
  for (const Case c : {Case{"dd", 0, true}, Case{"drd", 1, false}, Case{"ddr", 0, true}, Case{"r", 3, false}}) {
    CoreWorld w;
    for (const char* p = c.calls; *p; ++p) *p == 'd' ? w.gm().OnPlayerDeath() : w.gm().OnPlayerReborn(nullptr);
    EXPECT_EQ(w.gm().AlivePlayerCount(), c.count) << c.calls;
    EXPECT_EQ(!w.gm().IsPlaying, c.ended) << c.calls;
  }
}

TEST(GameManagerTest, EndMatchReportsTheFinishAndCountsTheLevelOnce) {
  CoreWorld w;
  std::vector<Sources::MatchOutcome> ended;
  // The listener must be in place before EndMatch, which raises the event during the call. A
  // vector is used so that a second event would show.
  GameManager::MatchEnded(w.world()).Add([&](const Sources::MatchOutcome& o) { ended.push_back(o); });
  Sources::Player* p = w.Spawn(net::PlayerSlot(0));
  p->ingots.assign(3, nullptr);
  // Three stones against a goal of 5 make this a failed match. It still advances the stored level
  // from 1 to 2.
  w.gm().MissionGoal = 5;
  w.gm().EndMatch();
  EXPECT_FALSE(w.gm().IsPlaying);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_FALSE(ended[0].complete);
  EXPECT_EQ(ended[0].stones, 3);
  EXPECT_EQ(ended[0].goal, 5);
  EXPECT_EQ(w.analytics->Count("finished:false:3:1"), 1u);
  // The fallback of -1 cannot be mistaken for a stored level, so a missing key fails the check.
  EXPECT_EQ(w.world().Prefs().GetInt("LevelsPlayed", -1), 2);

  // The oxygen running out after the goal: ignored, logged, the level counted once.
  w.gm().EndMatch();
  EXPECT_EQ(w.analytics->Count("finished:false:3:1"), 1u);
  EXPECT_EQ(w.world().Prefs().GetInt("LevelsPlayed", -1), 2);
  EXPECT_TRUE(w.log().Contains(engine::LogLevel::Warning, "EndMatch ignored: the match has already ended"));
  EXPECT_EQ(ended.size(), 1u);
}

TEST(GameManagerTest, EndMatchOpensTheResultPageWithTheStonesCollected) {
  // Both rounds collect two stones and differ in the goal: 2 is reached, 5 is not. Each gets a new
  // world, because a match that has ended cannot be ended again.
  for (const bool reached : {false, true}) {
    CoreWorld w;
    engine::SceneObject& canvas =
        w.world().Construct("Canvas", nullptr, [](engine::SceneObject& o) { o.AddComponent<engine::Canvas>(); });
    // The templates are registered first so that BuildPages can draw on them, and the step lets
    // the pages start before one is opened.
    Game::UI::RegisterUiTemplates(w.world());
    Game::UI::BuildPages(w.world(), canvas);
    w.Step();
    Sources::Player* p = w.Spawn(net::PlayerSlot(0));
    p->ingots.assign(2, nullptr);
    w.gm().MissionGoal = reached ? 2 : 5;
    w.gm().EndMatch();
    auto* result = Game::UI::PageManager::GetPage<Game::UI::ResultPage>("Result");
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(result->collectedPanel->ActiveSelf());
    EXPECT_EQ(result->missionComplete->ActiveSelf(), reached);
    EXPECT_EQ(result->missionFailed->ActiveSelf(), !reached);
    EXPECT_EQ(w.analytics->Count(reached ? "finished:true:2:1" : "finished:false:2:1"), 1u);
  }
}

TEST(GameManagerTest, TheNextMatchReportsTheAdvancedLevel) {
  CoreWorld w;
  // The stored level has to be written before the second manager is built, since that manager
  // reports it when it starts.
  w.world().Prefs().SetInt("LevelsPlayed", 4);
  w.world().Construct("NextLevel", nullptr, [&](engine::SceneObject& o) {
    auto& gm = o.AddComponent<GameManager>();
    // The settings are assigned while the object is being constructed, so they are there before
    // the manager's first step.
    gm.settings = core_testing::TestSettings();
  });
  w.Step();
  EXPECT_EQ(w.analytics->Count("started:4"), 1u);
  // The newer manager has taken over as the instance, so the EndMatch below goes to it and not to
  // the one from CoreWorld.
  ASSERT_NE(GameManager::Instance(), &w.gm());
  GameManager::Instance()->EndMatch();
  // The goal is still 0, so a match without a stone counts as complete: true, 0 stones, level 4.
  // The stored level then moves on to 5.
  EXPECT_EQ(w.analytics->Count("finished:true:0:4"), 1u);
  EXPECT_EQ(w.world().Prefs().GetInt("LevelsPlayed"), 5);
}

}  // namespace
