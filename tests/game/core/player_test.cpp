// The networked player: spawn wiring, identity by remote calls, ingots and reborn.
#include <gtest/gtest.h>

#include <regex>

#include "core_test_support.h"
#include "game/bot/bot_controller.h"
#include "game/combat/camera_shake.h"
#include "game/combat/damage_effect_controller.h"
#include "game/combat/health.h"
#include "game/combat/hud_controller.h"
#include "game/mining/ingot.h"
#include "game/mining/mission_progress.h"
#include "game/content/game_templates.h"
#include "game/session/player_manager.h"
#include "net/movers.h"

namespace {

using core_testing::CoreWorld;
using core_testing::HostAndClient;
using Sources::Player;
using Sources::Network::PlayState;
using Sources::Network::SessionManager;

// Checks a player from spawn to destruction, first on a lone host and then on a connected host and
// client. The single-world tests call the player directly and read the result from its HUD, the
// log and the game manager. The network tests spawn on the host, step both peers, and compare the
// host's objects with the client's copies of them. Names depend on order: a human has none until
// the session starts, while a bot is named at spawn.
bool RangeIndicatorActive(Player* p) { return p->GetTransform().Find("RangeIndicator")->Owner().ActiveSelf(); }

TEST(PlayerTest, TheHostsOwnPlayerIsLocalAndTellsItsUserId) {
  CoreWorld w;
  Player* p = w.Spawn(net::PlayerSlot(0), {2.0f, 0.0f, 3.0f});
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Player::local(), p);
  EXPECT_TRUE(p->isLocalPlayer);
  EXPECT_TRUE(p->IsOwner());
  EXPECT_FALSE(p->IsBot());
  EXPECT_EQ(p->PlayerID(), 0);
  EXPECT_EQ(p->UserID, "u-host");
  EXPECT_FALSE(p->UserName.has_value());
  EXPECT_TRUE(w.log().Contains(engine::LogLevel::Error, "SendUserID u-host"));
  EXPECT_EQ(p->CurrentState.Get(), Player::State::Active);
  EXPECT_TRUE(p->Alive());
  EXPECT_EQ(p->health->CurrentHealth.Get(), 100);
  EXPECT_EQ(p->SpawnPosition(), (engine::Vector3{2.0f, 0.0f, 3.0f}));
  EXPECT_TRUE(RangeIndicatorActive(p));
  ASSERT_NE(p->GetHud(), nullptr);
  EXPECT_EQ(p->GetHud()->gemCountText->text, "0");
  EXPECT_EQ(p->GetHud()->BoundPlayer(), nullptr);  // the name comes when the match starts
  // Addresses are compared, so the collect point must be the very transform of ingotCollectPoint
  // and not an equal copy.
  EXPECT_EQ(&p->CollectPoint(), &p->ingotCollectPoint->transform);
}

TEST(PlayerTest, ABotIsNamedOnTheHostAndHidesItsRange) {
  CoreWorld w;
  Player* bot = w.Spawn(net::PlayerSlot::None(), {}, true);
  ASSERT_NE(bot, nullptr);
  EXPECT_TRUE(bot->IsBot());
  EXPECT_EQ(bot->PlayerID(), -1);
  EXPECT_FALSE(bot->isLocalPlayer);
  // Even as the sole player in the host's world, a bot must not become the local player.
  EXPECT_EQ(Player::local(), nullptr);
  EXPECT_EQ(bot->UserID, "BOT");
  ASSERT_TRUE(bot->UserName.has_value());
  // The number runs from 1000 to 9999: Player1000 matches, Player0999 does not.
  EXPECT_TRUE(std::regex_match(*bot->UserName, std::regex("Player[1-9][0-9]{3}"))) << *bot->UserName;
  // A bot has its name at spawn, so its HUD is bound at once; a human's HUD stays unbound until
  // the session starts.
  EXPECT_EQ(bot->GetHud()->BoundPlayer(), bot);
  EXPECT_EQ(bot->GetHud()->nameText->text, *bot->UserName);
  EXPECT_FALSE(RangeIndicatorActive(bot));
}

TEST(PlayerTest, IngotsUpToTheGoalEndTheMatchAndLaterOnesAreIgnored) {
  CoreWorld w;
  Player* p = w.Spawn(net::PlayerSlot(0));
  auto* progress = &w.world().CreateFrom(Sources::kMissionProgressTemplate)->Get<Sources::MissionProgress>()[0];
  w.Step();
  // With a goal of 2, the first ingot leaves the match running, the second completes it and the
  // third is surplus.
  w.gm().MissionGoal = 2;
  std::vector<Sources::Ingot*> ingots;
  for (int i = 0; i < 3; ++i)
    ingots.push_back(w.runner->Spawn(Sources::kIngotTemplate)->Owner().Get<Sources::Ingot>());

  p->AddIngot(ingots[0]);
  EXPECT_EQ(p->ingots.size(), 1u);
  // Collecting switches the ingot's object off. The refused third ingot is recognised below by
  // still being active.
  EXPECT_FALSE(ingots[0]->Owner().ActiveSelf());
  EXPECT_EQ(p->GetHud()->gemCountText->text, "1");
  EXPECT_EQ(progress->goalText->text, "1/2");
  EXPECT_TRUE(w.gm().IsPlaying);

  p->AddIngot(ingots[1]);
  EXPECT_EQ(p->GetHud()->gemCountText->text, "2");
  EXPECT_EQ(progress->goalText->text, "COMPLETED");
  EXPECT_FALSE(w.gm().IsPlaying);
  EXPECT_EQ(w.analytics->Count("finished:true:2:1"), 1u);

  // IsPlaying is already false here, so the call must change neither the player's list nor the
  // ingot.
  p->AddIngot(ingots[2]);
  EXPECT_EQ(p->ingots.size(), 2u);
  EXPECT_TRUE(ingots[2]->Owner().ActiveSelf());
}

TEST(PlayerTest, RebornPutsThePlayerBackAtItsSpawnPosition) {
  CoreWorld w;
  const engine::Vector3 spawn{4.0f, 0.0f, -2.0f};
  Player* p = w.Spawn(net::PlayerSlot(0), spawn);
  w.StepSeconds(0.5);  // settle on the floor
  auto* mover = p->Get<net::CharacterMover>();
  // Moves the player well away from its spawn, so that a Reborn that did nothing could not pass.
  mover->Teleport({-7.0f, 0.0f, 9.0f});
  w.StepSeconds(0.2);
  p->Reborn();
  // Read before any step: Reborn has to set the transform and the mover's own position together.
  // The step after it shows that the mover does not pull the player back to the old place.
  EXPECT_EQ(p->GetTransform().Position(), spawn);
  EXPECT_EQ(mover->Position.Get(), spawn);
  w.Step();
  EXPECT_NEAR(glm::length(p->GetTransform().Position() - spawn), 0.0f, 0.05f);
}

TEST(PlayerTest, HitsOnTheControlledPlayerFlashTheScreenAndShakeTheCamera) {
  CoreWorld w;
  Sources::DamageEffectController* flash = nullptr;
  Sources::CameraShake* shake = nullptr;
  // The effects are built before the players, so they are there whenever a player looks for them.
  w.world().Construct("Effects", nullptr, [&](engine::SceneObject& o) {
    flash = &o.AddComponent<Sources::DamageEffectController>();
    shake = &o.AddComponent<Sources::CameraShake>();
  });
  Player* p = w.Spawn(net::PlayerSlot(0));
  Player* bot = w.Spawn(net::PlayerSlot::None(), {}, true);
  bot->health->onHit.Raise();
  EXPECT_FALSE(flash->IsFlashing());
  p->health->onHit.Raise();
  EXPECT_TRUE(flash->IsFlashing());
  // Read after both hits, one on the bot and one on the player, so the count covers the two
  // together.
  EXPECT_EQ(shake->ShakesStarted(), 2);
  EXPECT_EQ(p->GetCameraShake(), shake);
  w.StepSeconds(2.1);
  EXPECT_FALSE(flash->IsFlashing());
}

TEST(PlayerTest, TheHudGoesWithItsPlayer) {
  CoreWorld w;
  Player* p = w.Spawn(net::PlayerSlot(0));
  // Held through a Ref, because a raw pointer could not be tested once the HUD is destroyed.
  engine::Ref<Sources::HudController> hud(p->GetHud());
  ASSERT_TRUE(hud);
  w.world().Destroy(&p->Owner());
  // Two steps are allowed, since the HUD need not vanish in the same frame as its player.
  w.Step();
  w.Step();
  EXPECT_FALSE(hud);
}

TEST(PlayerTest, StartSessionSendsTheNameOnlyForTheControlledHuman) {
  CoreWorld w;
  Player* p = w.Spawn(net::PlayerSlot(0));
  Player* bot = w.Spawn(net::PlayerSlot::None(), {}, true);
  // Copied before the calls, so the last check compares against the old name and not the current
  // one.
  const std::string botName = *bot->UserName;
  p->StartSession();
  bot->StartSession();
  // Both calls are logged, so the bot's unchanged name is not explained by its call having been
  // skipped.
  EXPECT_EQ(w.log().Count("StartSession"), 2u);
  EXPECT_EQ(p->UserName, "Hosty");
  EXPECT_EQ(p->GetHud()->nameText->text, "Hosty");
  EXPECT_EQ(p->GetHud()->BoundPlayer(), p);
  EXPECT_EQ(bot->UserName, botName);
}

// Host and client: identity travels by remote calls; only the host knows a bot as a bot.
TEST(PlayerNetTest, UserIdsAndNamesReachEveryPeerAndBotsAreKnownOnlyOnTheHost) {
  HostAndClient net;
  Player *hostPlayer = nullptr, *clientPlayer = nullptr, *bot = nullptr;
  SessionManager* session = nullptr;
  net.OnHost([&] {
    session = core_testing::SpawnSessionManager(*net.host->runner);
    hostPlayer = core_testing::SpawnPlayer(*net.host->runner, net::PlayerSlot(0));
    clientPlayer = core_testing::SpawnPlayer(*net.host->runner, net::PlayerSlot(1));
    bot = core_testing::SpawnPlayer(*net.host->runner, net::PlayerSlot::None(), {}, true);
    return 0;
  });
  net.StepSeconds(0.5);

  // Looks up the client's copy of an object spawned on the host. The result is null if the copy
  // has not arrived, hence the assertion before first use.
  Player* hostOnClient = net.OnClientOf(hostPlayer);
  Player* clientOnClient = net.OnClientOf(clientPlayer);
  Player* botOnClient = net.OnClientOf(bot);
  ASSERT_TRUE(hostOnClient && clientOnClient && botOnClient);

  EXPECT_EQ(clientPlayer->UserID, "u-client");  // from the client, through the host's check
  EXPECT_EQ(clientOnClient->UserID, "u-client");
  EXPECT_EQ(hostOnClient->UserID, "u-host");
  // Player::local() answers for the peer whose block is running: the same call gives the client's
  // player here and the host's player below.
  net.OnClient([&] {
    EXPECT_EQ(Player::local(), clientOnClient);
    return 0;
  });
  net.OnHost([&] {
    EXPECT_EQ(Player::local(), hostPlayer);
    return 0;
  });
  EXPECT_TRUE(clientOnClient->isLocalPlayer);
  EXPECT_FALSE(hostOnClient->isLocalPlayer);
  EXPECT_FALSE(clientPlayer->isLocalPlayer);

  // The bot flag does not travel. On the client the copy has no user id, no name and an unbound
  // HUD, and only the id of -1 agrees with the host.
  EXPECT_TRUE(bot->IsBot());
  EXPECT_FALSE(botOnClient->IsBot());
  EXPECT_EQ(botOnClient->UserID, std::nullopt);
  EXPECT_EQ(botOnClient->UserName, std::nullopt);
  EXPECT_EQ(botOnClient->GetHud()->BoundPlayer(), nullptr);
  EXPECT_EQ(botOnClient->PlayerID(), -1);

  // Names arrive when the match starts.
  EXPECT_FALSE(clientPlayer->UserName.has_value());
  // The state is set on the host alone; the names that follow show that the client reacts to the
  // change as well.
  net.OnHost([&] {
    SessionManager::SetState(PlayState::INGAME);
    return 0;
  });
  net.StepSeconds(0.5);
  EXPECT_EQ(hostPlayer->UserName, "Hosty");
  EXPECT_EQ(clientPlayer->UserName, "Clienty");
  EXPECT_EQ(hostOnClient->UserName, "Hosty");
  EXPECT_EQ(clientOnClient->UserName, "Clienty");
  EXPECT_EQ(hostOnClient->GetHud()->nameText->text, "Hosty");
  EXPECT_EQ(clientPlayer->GetHud()->nameText->text, "Clienty");

  // Only each peer's own player shows its range.
  EXPECT_TRUE(RangeIndicatorActive(clientOnClient));
  EXPECT_FALSE(RangeIndicatorActive(hostOnClient));
  EXPECT_TRUE(RangeIndicatorActive(hostPlayer));
  EXPECT_FALSE(RangeIndicatorActive(clientPlayer));
  (void)session;
}

// A client still loading its level when the host's players arrive: nothing can read the settings yet.
TEST(PlayerNetTest, PlayersThatArriveBeforeTheClientsLevelGetTheirHudWhenItLoads) {
  HostAndClient net;
  // Removing the client's GameManager stands for a level that is not loaded. The short run
  // afterwards lets the removal finish before the host spawns anything.
  net.OnClient([&] {
    net.client->world->Destroy(&net.clientScene.gm->Owner());
    return 0;
  });
  net.StepSeconds(0.1);
  Player* hostPlayer = nullptr;
  net.OnHost([&] {
    core_testing::SpawnSessionManager(*net.host->runner);
    hostPlayer = core_testing::SpawnPlayer(*net.host->runner, net::PlayerSlot(0));
    core_testing::SpawnPlayer(*net.host->runner, net::PlayerSlot(1));
    // Starting play now makes the name reach a client that has no settings and therefore no HUD to
    // show it.
    SessionManager::SetState(PlayState::INGAME);
    return 0;
  });
  net.StepSeconds(0.5);
  Player* onClient = net.OnClientOf(hostPlayer);
  ASSERT_NE(onClient, nullptr);
  EXPECT_EQ(onClient->GetHud(), nullptr);
  EXPECT_EQ(onClient->UserName, "Hosty");  // the name came before the HUD

  net.OnClient([&] {
    // Supplying the settings is all that happens here; no name is sent again, so the new HUD must
    // take the one the player already holds.
    net.client->world->Construct("GameManager", nullptr, [](engine::SceneObject& o) {
      o.AddComponent<Sources::GameManager>().settings = core_testing::TestSettings();
    });
    return 0;
  });
  net.StepSeconds(0.1);
  ASSERT_NE(onClient->GetHud(), nullptr);
  EXPECT_EQ(onClient->GetHud()->nameText->text, "Hosty");
  EXPECT_EQ(onClient->GetHud()->gemCountText->text, "0");
}

}  // namespace
