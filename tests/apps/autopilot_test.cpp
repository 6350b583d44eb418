// The autopilot at the skill choice: the game's autopilot presses one of the offered skills' buttons,
// picked with its own seeded random source, and the run narrates the offer and the choice.

#include "apps/autopilot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "apps/watchdog.h"
#include "game/content/game_settings.h"
#include "game/content/game_templates.h"
#include "game/session/game_manager.h"
#include "game/session/player.h"
#include "game/session/session_manager.h"
#include "game/session/session_templates.h"
#include "game/skills/skill_choose_panel.h"
#include "game/skills/skill_manager.h"
#include "game/skills/skill_templates.h"
#include "net/runner.h"
#include "support/test_world.h"

namespace {

using Sources::Skill::SkillChoosePanel;
using Sources::Skill::SkillManager;

// A single-player world with the local player, its skill points and the skill choice panel, and an
// autopilot seeded with `seed`, stepped together.
struct ChoiceRun {
  testing_support::TestWorld tw;
  orebound_app::AppOptions options;
  orebound_app::RunState state;
  std::unique_ptr<orebound_app::Watchdog> watchdog;
  std::unique_ptr<orebound_app::Narrator> narrator;
  std::unique_ptr<orebound_app::Autopilot> autopilot;
  SkillManager* skills = nullptr;
  SkillChoosePanel* panel = nullptr;

  explicit ChoiceRun(uint64_t seed, int points) {
    engine::World& world = tw.world();
    Sources::RegisterCoreTemplates(world);
    world.Construct("GameManager", nullptr, [](engine::SceneObject& o) {
      o.AddComponent<Sources::GameManager>().settings = std::make_shared<Sources::GameSettings>();
    });
    engine::SceneObject& launcher = world.CreateObject("Launcher");
    auto& runner = launcher.AddComponent<net::SessionRunner>();
    net::SessionArgs args;
    args.mode = net::SessionMode::SinglePlayer;
    auto started = runner.Start(args);
    for (int i = 0; i < 10 && !started.IsDone(); ++i) tw.Step();
    EXPECT_TRUE(started.IsDone() && started.Result().ok);
    net::NetObject* player =
        runner.Spawn(Sources::kPlayerTemplate, {}, engine::IdentityRotation(), runner.LocalPlayer());
    tw.Step();
    // In play: the game's autopilot drives only then.
    runner.Spawn(Sources::kSessionManagerTemplate, {}, engine::IdentityRotation(), net::PlayerSlot::None(),
                 [](net::SessionRunner&, net::NetObject& object) {
                   object.Owner().Get<Sources::Network::SessionManager>()->IsSpawnBot = false;
                 });
    tw.Step();
    Sources::Network::SessionManager::SetState(Sources::Network::PlayState::INGAME);
    tw.Step();
    skills = player->Owner().GetInChildren<SkillManager>(true);
    panel = world.CreateFrom(Sources::kSkillChoosePanelTemplate)->Get<SkillChoosePanel>();
    for (int i = 0; i < points; ++i) skills->AddSkillPoint();

    options.seed = seed;
    state.started = true;
    watchdog = std::make_unique<orebound_app::Watchdog>(options, false);
    narrator = std::make_unique<orebound_app::Narrator>(options, state, *watchdog);
    narrator->SetWorld(&world);
    autopilot = std::make_unique<orebound_app::Autopilot>(options, state, *narrator);
  }

  // The keys chosen, offered and narrated, until the points are spent (at most `seconds`).
  std::vector<std::string> ChooseAll(std::string& narration, double seconds = 10.0) {
    std::vector<std::string> chosen;
    testing::internal::CaptureStdout();
    panel->Show();
    for (int frame = 0; frame < static_cast<int>(seconds * 60) && skills->SkillPoint.Get() > 0; ++frame) {
      const std::vector<std::string> offered = panel->OfferedSkills();
      const size_t held = skills->CurrentSkills.size();
      tw.Step();
      autopilot->Frame(tw.world());
      if (skills->CurrentSkills.size() > held) {
        const std::string key = skills->CurrentSkills.back();
        EXPECT_NE(std::find(offered.begin(), offered.end(), key), offered.end()) << key << " was not offered";
        chosen.push_back(key);
      }
    }
    narration = testing::internal::GetCapturedStdout();
    return chosen;
  }
};

TEST(AutopilotTest, PressesAnOfferedSkillsButtonForEveryPoint) {
  std::string narration;
  ChoiceRun run(5, 3);
  const auto chosen = run.ChooseAll(narration);
  ASSERT_EQ(chosen.size(), 3u) << narration;
  EXPECT_EQ(run.skills->CurrentSkills, chosen);
  EXPECT_FALSE(run.panel->IsShown());
  for (const auto& key : chosen)
    EXPECT_NE(narration.find("] autopilot: choose " + key + "\n"), std::string::npos) << narration;
}

TEST(AutopilotTest, ItsPicksFollowItsOwnSeed) {
  // The world and its draws are the same in every run; only the autopilot's seed differs.
  std::vector<std::vector<std::string>> picks;
  for (uint64_t seed : {1u, 1u, 2u, 3u, 4u}) {
    std::string narration;
    ChoiceRun run(seed, 6);
    picks.push_back(run.ChooseAll(narration));
    ASSERT_EQ(picks.back().size(), 6u) << narration;
  }
  EXPECT_EQ(picks[0], picks[1]);
  // Three other seeds all picking the same six buttons as seed 1 would be a one in 3^18 chance.
  EXPECT_FALSE(picks[2] == picks[0] && picks[3] == picks[0] && picks[4] == picks[0]);
}

}  // namespace
