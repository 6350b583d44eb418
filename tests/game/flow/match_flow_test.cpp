// A host and a client in one process through a whole match: start-up against the real backend, a
// quick match over the session service, the level on both, the play states up to INGAME with the match
// registered, identities exchanged, both players steered by their joysticks, the oxygen ending the
// match, the result pages, the scores in the backend and the claim taking both back to the lobby.

#include <gtest/gtest.h>

#include <cmath>

#include "engine/joystick.h"
#include "engine/platform.h"
#include "engine/prefs.h"
#include "engine/ui.h"
#include "flow_game.h"
#include "game/session/game_manager.h"
#include "game/session/level_manager.h"
#include "game/ui/page_manager.h"
#include "game/ui/result_page.h"
#include "server/store.h"

namespace {

using flow_testing::AtLevel;
using flow_testing::FlowGame;
using flow_testing::GamePeer;
using Sources::Player;
using Sources::PlayerManager;
using Sources::Network::PlayState;

std::string AccountID(GamePeer& p) {
  return p.In([] { return AccountManager::Instance()->model.data->UserID.value_or(""); });
}

// The player whose input authority is `slot`, as this peer sees it.
Player* PlayerOf(GamePeer& p, int slot) {
  return p.In([slot] {
    for (const auto& ref : PlayerManager::AllPlayers())
      if (Player* player = ref.Get(); player && player->GetNetObject()->InputAuthority() == net::PlayerSlot(slot))
        return player;
    return static_cast<Player*>(nullptr);
  });
}

engine::OnScreenJoystick* Joystick(GamePeer& p) {
  return p.In([] { return Sources::GameManager::Instance()->floatingJoystick.Get(); });
}

Game::UI::ResultPage* Result(GamePeer& p) {
  return p.In([] { return engine::World::Current().FindFirst<Game::UI::ResultPage>(true); });
}

bool ResultShown(GamePeer& p) {
  Game::UI::ResultPage* page = Result(p);
  auto* group = page ? page->Owner().Get<engine::CanvasGroup>() : nullptr;
  return group && group->alpha > 0.99f;
}

TEST(MatchFlowTest, HostAndClientPlayAQuickMatchFromStartUpBackToTheLobby) {
  FlowGame game(true);
  // A short oxygen countdown: the match ends by itself a few seconds after it starts.
  game.content.Edit("settings.json", [](nlohmann::json& doc) { doc["gameSettings"]["oxygenTime"] = 12.0; });
  GamePeer& host = game.Add("host", AtLevel(0));
  GamePeer& client = game.Add("client", AtLevel(0));

  // Start-up: each device is looked up, unknown, and registered with a generated name.
  ASSERT_TRUE(game.Start(host));
  ASSERT_TRUE(game.Start(client));
  const std::string hostID = AccountID(host), clientID = AccountID(client);
  ASSERT_FALSE(hostID.empty());
  ASSERT_NE(hostID, clientID);
  EXPECT_EQ(hostID, host.world().Platform().DeviceUniqueIdentifier());
  for (const std::string& id : {hostID, clientID}) {
    const auto account = game.backend->store().GetAccount(id);
    ASSERT_TRUE(account.has_value()) << id;
  }
  ASSERT_TRUE(game.StepUntil([&] { return game.backend->store().GetStanding(clientID).has_value(); }, 2000, true))
      << "the new account's league entry";
  for (GamePeer* p : {&host, &client}) {
    EXPECT_EQ(p->world().Scenes().ActiveScene()->Name(), "Lobby");
    ASSERT_NE(p->manager(), nullptr);
  }

  // Quick match: the host finds nothing and hosts; the client joins it.
  host.Launch(false);
  ASSERT_TRUE(game.StepUntil([&] { return host.InState(PlayState::MATCHMAKING) && host.PlayerCount() == 1; }));
  client.Launch(false);
  ASSERT_TRUE(game.StepUntil([&] { return host.PlayerCount() == 2; }, 120));
  EXPECT_TRUE(host.runner()->IsServer());
  EXPECT_TRUE(client.runner()->IsClient());

  // BACKENDREGISTER until both user identifiers arrived and the match service answered.
  ASSERT_TRUE(game.StepUntil([&] { return host.InState(PlayState::INGAME); }, 3000, true));
  ASSERT_TRUE(game.StepUntil([&] { return client.InState(PlayState::INGAME); }, 600, true));
  const std::string matchID = host.world().Prefs().GetString("CurrentMatchID");
  ASSERT_FALSE(matchID.empty());
  const auto match = game.backend->store().GetMatch(matchID);
  ASSERT_TRUE(match.has_value());
  EXPECT_EQ(match->hostID, hostID);
  EXPECT_EQ(match->seats, (std::vector<std::string>{hostID, clientID}));

  // Both peers have the level, both players at their spawn points, and each other's identities.
  for (GamePeer* p : {&host, &client}) {
    EXPECT_TRUE(p->world().Scenes().GetSceneByName("Level1")) << p->world().Name();
    ASSERT_EQ(p->PlayerCount(), 2u) << p->world().Name();
  }
  ASSERT_TRUE(game.StepUntil(
      [&] {
        Player* a = PlayerOf(client, 0);
        Player* b = PlayerOf(host, 1);
        return a && b && a->UserName && b->UserName;
      },
      300, true));
  // The host's own identifier went out when its player spawned, before the client was there; the
  // client's reached the host, which registered the match with it.
  EXPECT_EQ(PlayerOf(host, 0)->UserID, std::optional<std::string>(hostID));
  EXPECT_EQ(PlayerOf(client, 1)->UserID, std::optional<std::string>(clientID));
  EXPECT_EQ(PlayerOf(host, 1)->UserID, std::optional<std::string>(clientID));
  EXPECT_EQ(PlayerOf(client, 0)->UserName, host.In([] { return AccountManager::Instance()->model.data->Name; }));
  EXPECT_EQ(PlayerOf(host, 1)->UserName, client.In([] { return AccountManager::Instance()->model.data->Name; }));
  EXPECT_EQ(host.In([] { return Player::local(); }), PlayerOf(host, 0));
  EXPECT_EQ(client.In([] { return Player::local(); }), PlayerOf(client, 1));

  // Both steer: the host right, the client up (the world's +z). Each player moves and faces its way
  // on both peers.
  const engine::Vector3 hostStart = PlayerOf(host, 0)->Owner().transform.Position();
  const engine::Vector3 clientStart = PlayerOf(host, 1)->Owner().transform.Position();
  Joystick(host)->SetDirection({1.0f, 0.0f});
  Joystick(client)->SetDirection({0.0f, 1.0f});
  game.StepFrames(60);
  for (GamePeer* p : {&host, &client}) {
    const engine::Transform& a = PlayerOf(*p, 0)->Owner().transform;
    const engine::Transform& b = PlayerOf(*p, 1)->Owner().transform;
    EXPECT_GT(a.Position().x - hostStart.x, 1.0f) << p->world().Name();
    EXPECT_LT(std::abs(a.Position().z - hostStart.z), 0.5f) << p->world().Name();
    EXPECT_GT(b.Position().z - clientStart.z, 1.0f) << p->world().Name();
    EXPECT_LT(std::abs(b.Position().x - clientStart.x), 0.5f) << p->world().Name();
    EXPECT_GT(a.Forward().x, 0.9f) << p->world().Name();
    EXPECT_GT(b.Forward().z, 0.9f) << p->world().Name();
  }
  // The camera rig follows the local player while the match runs.
  host.In([&] {
    auto* level = engine::World::Current().FindFirst<Sources::LevelManager>();
    const engine::Vector3 expected = Player::local()->body->transform.Position() + level->cameraOffset;
    const engine::Vector3 rig = level->cameraObject->transform.Position();
    EXPECT_LT(glm::length(rig - expected), 0.2f);
    return 0;
  });
  Joystick(host)->SetDirection({0.0f, 0.0f});
  Joystick(client)->SetDirection({0.0f, 0.0f});

  // The oxygen runs out on both peers: the result page, experience and the next level.
  ASSERT_TRUE(game.StepUntil([&] { return ResultShown(host) && ResultShown(client); }, 1200, true));
  for (GamePeer* p : {&host, &client}) {
    EXPECT_FALSE(p->In([] { return Sources::GameManager::Instance()->IsPlaying; })) << p->world().Name();
    EXPECT_EQ(p->world().Prefs().GetInt("CurrentLevel", -1), 1) << p->world().Name();
    EXPECT_EQ(p->world().Prefs().GetInt("exp", -1), 50) << p->world().Name();
  }
  // The host posted every player's score.
  ASSERT_TRUE(game.StepUntil(
      [&] {
        const auto m = game.backend->store().GetMatch(matchID);
        return m && m->finished;
      },
      2000, true));
  for (const std::string& id : {hostID, clientID}) {
    const auto history = game.backend->store().History(id, 10);
    ASSERT_TRUE(history.has_value());
    ASSERT_EQ(history->size(), 1u) << id;
    EXPECT_EQ(history->front().matchID, matchID);
  }

  // The claim: the client first, then the host; both are back in the lobby with nothing of the match.
  for (GamePeer* p : {&client, &host}) {
    p->In([&] {
      Result(*p)->OnClaimClick();
      return 0;
    });
    game.StepFrames(10);
  }
  ASSERT_TRUE(game.StepUntil([&] { return !host.manager()->Launcher && !client.manager()->Launcher; }, 300));
  game.StepFrames(5);
  for (GamePeer* p : {&host, &client}) {
    EXPECT_EQ(p->world().Scenes().ActiveScene()->Name(), "Lobby") << p->world().Name();
    EXPECT_FALSE(p->world().Scenes().GetSceneByName("Level1")) << p->world().Name();
    EXPECT_EQ(p->PlayerCount(), 0u) << p->world().Name();
    EXPECT_FALSE(p->HasSessionManager() &&
                 p->In([] { return Sources::Network::SessionManager::instance()->GetNetObject() != nullptr; }));
    EXPECT_TRUE(p->world().FindAll<net::NetObject>(true).empty()) << p->world().Name();
  }
}

}  // namespace
