// The game's autopilot in a real quick match between a host and a client: the brain drives each
// peer's own player through its joystick, takes skills through the skill choice and lets go of the
// stick when the match is over.

#include "game/bot/autopilot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/joystick.h"
#include "game/bot/bot_controller.h"
#include "game/flow/flow_game.h"
#include "game/session/game_manager.h"
#include "game/session/input_controller.h"
#include "game/skills/skill_manager.h"
#include "game/ui/lobby_page.h"

namespace {

using flow_testing::AtLevel;
using flow_testing::FlowGame;
using flow_testing::GamePeer;
using Sources::Network::PlayState;

engine::OnScreenJoystick* Stick(GamePeer& p) {
  return p.In([] {
    auto* game = Sources::GameManager::Instance();
    return game ? game->floatingJoystick.Get() : nullptr;
  });
}

engine::Vector3 LocalPosition(GamePeer& p) {
  return p.In([] { return Sources::Player::local()->GetTransform().Position(); });
}

class AutopilotMatchTest : public ::testing::Test {
 protected:
  // A short oxygen countdown, set before the peers read the content.
  static FlowGame& ShortMatch(FlowGame& game) {
    game.content.Edit("settings.json", [](nlohmann::json& doc) { doc["gameSettings"]["oxygenTime"] = 14.0; });
    return game;
  }

  // Host and client in one quick match, both played by autopilots, up to INGAME on both.
  void StartMatch() {
    ASSERT_TRUE(game.Start(host));
    ASSERT_TRUE(game.Start(client));
    for (GamePeer* p : {&host, &client}) {
      Bot::Autopilot& pilot = game.Autopilot(*p, p == &host ? 11 : 12);
      pilot.onSkillChosen.Add([this, p](const std::string& key) { chosen[p == &host ? 0 : 1].push_back(key); });
    }
    const auto startMatchmaking = [](GamePeer& p) {
      p.In([] {
        Sources::Lobby::LobbyPage::Instance()->ButtonStartMatchmaking();
        return 0;
      });
    };
    startMatchmaking(host);
    ASSERT_TRUE(game.StepUntil([&] { return host.InState(PlayState::MATCHMAKING) && host.PlayerCount() == 1; }));
    startMatchmaking(client);
    ASSERT_TRUE(game.StepUntil([&] { return host.PlayerCount() == 2; }, 600));
    ASSERT_TRUE(client.runner() && client.runner()->IsClient());
    for (GamePeer* p : {&host, &client})
      ASSERT_TRUE(game.StepUntil([&] { return p->InState(PlayState::INGAME); }, 3000, true)) << p->world().Name();
  }

  FlowGame game{true};
  GamePeer& host = ShortMatch(game).Add("host", AtLevel(1));
  GamePeer& client = game.Add("client", AtLevel(1));
  std::vector<std::string> chosen[2];
};

TEST_F(AutopilotMatchTest, DrivesEachPeersPlayerByItsJoystickTakesSkillsAndLetsGoAtTheEnd) {
  ASSERT_NO_FATAL_FAILURE(StartMatch());

  for (GamePeer* p : {&host, &client}) {
    SCOPED_TRACE(p->world().Name());
    Bot::BotController* brain = p->autopilot->Brain();
    ASSERT_NE(brain, nullptr);
    EXPECT_EQ(brain->GetDrive(), Bot::Drive::Joystick);
    p->In([&] {
      EXPECT_EQ(brain->player.Get(), Sources::Player::local());
      // Not on the player: the player stays a human one.
      EXPECT_FALSE(Sources::Player::local()->IsBot());
      // A root of the level's scene, so it goes with the level.
      EXPECT_EQ(brain->Owner().transform.Parent(), nullptr);
      EXPECT_EQ(brain->Owner().GetScene(), Sources::GameManager::Instance()->Owner().GetScene());
      return 0;
    });
    const engine::Vector3 start = LocalPosition(*p);
    ASSERT_TRUE(game.StepUntil([&] { return Stick(*p)->Direction() != engine::Vector2{0.0f}; }, 120));
    ASSERT_TRUE(game.StepUntil([&] { return glm::length(LocalPosition(*p) - start) > 1.0f; }, 600));
  }

  // Without the client's input the brain alone does not move its player: it steers only the stick.
  client.In([] {
    Sources::Network::InputController::fetchInput() = false;
    return 0;
  });
  game.StepFrames(30);
  const engine::Vector3 held = LocalPosition(client);
  bool steered = false;
  for (int frame = 0; frame < 120; ++frame) {
    game.Step();
    steered = steered || Stick(client)->Direction() != engine::Vector2{0.0f};
  }
  EXPECT_TRUE(steered);
  EXPECT_LT(glm::length(LocalPosition(client) - held), 0.05f);
  client.In([] {
    Sources::Network::InputController::fetchInput() = true;
    return 0;
  });

  // The first level-up offers a skill choice on each peer; its autopilot takes one of them.
  for (int i = 0; i < 2; ++i) {
    GamePeer& p = i == 0 ? host : client;
    SCOPED_TRACE(p.world().Name());
    ASSERT_TRUE(game.StepUntil([&] { return !chosen[i].empty(); }, 900, true));
    ASSERT_TRUE(game.StepUntil(
        [&] {
          return p.In([&] {
            auto* skills = Sources::Player::local()->Owner().GetInChildren<Sources::Skill::SkillManager>(true);
            const auto& taken = skills->CurrentSkills;
            return std::find(taken.begin(), taken.end(), chosen[i].front()) != taken.end();
          });
        },
        120));
  }

  // The oxygen runs out: each autopilot lets go of its stick and keeps off it.
  for (GamePeer* p : {&host, &client}) {
    SCOPED_TRACE(p->world().Name());
    ASSERT_TRUE(game.StepUntil([&] { return p->In([] { return Sources::GameManager::Instance()->MatchEndedOnce(); }); },
                               1200, true));
  }
  game.StepFrames(2);
  for (int frame = 0; frame < 60; ++frame) {
    game.Step();
    for (GamePeer* p : {&host, &client})
      if (auto* stick = Stick(*p)) {
        ASSERT_EQ(stick->Direction(), engine::Vector2{0.0f}) << p->world().Name();
      }
  }
}

}  // namespace
