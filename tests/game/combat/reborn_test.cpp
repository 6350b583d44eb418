// Death and reborn: the waiting player, its countdown page, its return, and the report's counts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "combat_test_support.h"
#include "game/combat/combat_stats.h"
#include "game/combat/health_bar.h"
#include "game/combat/hud_controller.h"
#include "game/mining/mining_stats.h"
#include "game/skills/skill_manager.h"
#include "net/movers.h"

namespace {

using combat_testing::AddRebornPage;
using combat_testing::Registered;
using combat_testing::StepUntil;
using core_testing::CoreWorld;
using core_testing::HostAndClient;
using Sources::Player;
using Sources::RebornController;
using Sources::RebornPage;

bool BodyShown(Player* p) { return p->body->ActiveSelf(); }

// A host and a client, each with its own reborn page. The host spawns both players; slot 0 is the
// host's and slot 1 the client's, so the tests can compare both peers' views of the same player.
struct RebornNet : HostAndClient {
  const engine::Vector3 hostSpawn{-3.0f, 0.0f, 0.0f}, clientSpawn{3.0f, 0.0f, 0.0f};
  Player *hostPlayer = nullptr, *clientPlayer = nullptr;  // on the host
  // The client's own copies of the same two players. They are null if the spawns have not arrived,
  // so a test checks them before use.
  Player *hostOnClient = nullptr, *clientOnClient = nullptr;
  RebornPage *hostPage = nullptr, *clientPage = nullptr;

  // The pages are made before the half second of stepping, and the client's copies are looked up
  // only after it, when the spawns have had time to cross the network.
  RebornNet() {
    OnHost([&] {
      hostPage = AddRebornPage(*host->world);
      hostPlayer = core_testing::SpawnPlayer(*host->runner, net::PlayerSlot(0), hostSpawn);
      clientPlayer = core_testing::SpawnPlayer(*host->runner, net::PlayerSlot(1), clientSpawn);
      return 0;
    });
    OnClient([&] { return clientPage = AddRebornPage(*client->world); });
    StepSeconds(0.5);
    hostOnClient = OnClientOf(hostPlayer);
    clientOnClient = OnClientOf(clientPlayer);
  }
  void Step() { harness.Step(); }
  // Steps both peers until the condition holds. The condition runs outside either peer's world, so
  // one that needs the client's world has to wrap itself in OnClient. Returns false when the
  // frames run out.
  bool Until(const std::function<bool()>& done, int frames = 1200) {
    return StepUntil([this] { Step(); }, done, frames);
  }
  template <class Fn>
  bool UntilOnClient(Fn&& fn, int frames = 1200) {
    return Until([&] { return OnClient(fn); }, frames);
  }
};

TEST(RebornNetTest, ADeadPlayerWaitsHiddenWithItsCountdownAndComesBackAtItsSpawnPoint) {
  RebornNet net;
  ASSERT_TRUE(net.hostOnClient && net.clientOnClient && net.hostPage && net.clientPage);
  auto* reborn = net.clientPlayer->Get<RebornController>();
  auto* rebornOnClient = net.clientOnClient->Get<RebornController>();
  auto* target = net.clientPlayer->Get<Sources::MonsterTarget>();
  auto* targetOnClient = net.clientOnClient->Get<Sources::MonsterTarget>();
  ASSERT_EQ(net.OnHost([&] { return Registered(target); }), 1);
  ASSERT_EQ(net.OnClient([&] { return Registered(targetOnClient); }), 1);

  double deathTime = 0.0;
  net.OnHost([&] {
    // Moved away from its spawn point first; otherwise the position check after the reborn would
    // pass for a player that never moved.
    net.clientPlayer->Get<net::CharacterMover>()->Teleport({8.0f, 0.0f, 8.0f});
    target->ReceiveDamage(100);
    // Read in the same block as the damage, so no tick passes between the two and the reborn time
    // can be compared with exactly five seconds more: a death at 2.0 gives 7.0.
    deathTime = net.host->runner->SimulationTime();
    return 0;
  });
  EXPECT_TRUE(reborn->Active.Get());
  EXPECT_NEAR(reborn->RebornTime.Get(), deathTime + 5.0, 1e-3);
  // The host drops the target within the damage call itself, as no step has run since.
  EXPECT_EQ(net.OnHost([&] { return Registered(target); }), 0);

  // Every peer hides the body; only the dead player's own peer shows the countdown.
  ASSERT_TRUE(net.Until([&] { return rebornOnClient->Active.Get() && !BodyShown(net.clientOnClient); }));
  EXPECT_FALSE(BodyShown(net.clientPlayer));
  EXPECT_TRUE(BodyShown(net.hostPlayer));
  EXPECT_TRUE(net.clientPage->IsVisible());
  EXPECT_FALSE(net.hostPage->IsVisible());
  // The client keeps a registry of its own, which must lose the target too, although the damage
  // was dealt on the host.
  EXPECT_EQ(net.OnClient([&] { return Registered(targetOnClient); }), 0);

  // The host brings it back at its first tick at or after the reborn time.
  std::vector<std::string> countdown;
  // Kept from before the reborn, so that the checks below compare with the time set by this death.
  const float rebornTime = reborn->RebornTime.Get();
  // The condition also records the countdown: it looks at the page after each step and adds the
  // text only when it differs from the last one, so a "3" that stays up for many frames gives one
  // entry.
  ASSERT_TRUE(net.Until([&] {
    const std::string& text = net.clientPage->timerText->text;
    if (net.clientPage->IsVisible() && (countdown.empty() || countdown.back() != text)) countdown.push_back(text);
    return !reborn->Active.Get();
  }));
  const double now = net.host->runner->SimulationTime();
  EXPECT_GE(now + 1e-6, rebornTime);
  // Together with the check above this pins the exact tick. With a tick of 0.02 s and a reborn
  // time of 7.0, only times from 7.0 to just under 7.02 pass; one tick later would fail.
  EXPECT_LT(now - net.host->runner->DeltaTime(), rebornTime);
  EXPECT_TRUE(BodyShown(net.clientPlayer));
  // Exact on the host, which places the player itself; the client's copy follows over the network
  // and is only held to a small distance further down.
  EXPECT_EQ(net.clientPlayer->GetTransform().Position(), net.clientSpawn);
  EXPECT_EQ(net.clientPlayer->health->CurrentHealth.Get(), 100);
  EXPECT_TRUE(net.clientPlayer->health->Active.Get());
  EXPECT_EQ(net.OnHost([&] { return Registered(target); }), 1);

  // The loop above ended on the host's state, so the client still needs time to hear of the reborn
  // and fade its page.
  ASSERT_TRUE(net.Until([&] { return BodyShown(net.clientOnClient) && !net.clientPage->IsVisible(); }));
  EXPECT_EQ(net.OnClient([&] { return Registered(targetOnClient); }), 1);
  EXPECT_TRUE(
      net.Until([&] { return glm::length(net.clientOnClient->GetTransform().Position() - net.clientSpawn) < 0.05f; }));
  // Whole seconds, truncated toward zero, once a second, ending on 0 as the page fades.
  ASSERT_GE(countdown.size(), 4u);
  // Each entry must be exactly one less than the one before, as in 4, 3, 2, 1, 0, so a skipped,
  // repeated or rising second fails.
  for (size_t i = 1; i < countdown.size(); ++i) EXPECT_EQ(std::stoi(countdown[i]), std::stoi(countdown[i - 1]) - 1);
  EXPECT_LE(std::stoi(countdown.front()), 5);
  EXPECT_EQ(countdown.back(), "0");
  EXPECT_EQ(net.clientPage->timerText->text, "0");
  EXPECT_FLOAT_EQ(net.clientPage->Get<engine::CanvasGroup>()->alpha, 0.0f);
}

// Having health and waiting for the reborn are separate states. Healing makes Alive() true, but
// the body, the registry entry and the reborn time stay as the death left them until the wait is
// over.
TEST(RebornTest, AHealWhileWaitingRevivesThePoolButTheRebornStillComesOnTime) {
  CoreWorld w;
  const engine::Vector3 spawn{2.0f, 0.0f, -4.0f};
  Player* p = w.Spawn(net::PlayerSlot(0), spawn);
  w.StepSeconds(0.2);
  auto* reborn = p->Get<RebornController>();
  auto* target = p->Get<Sources::MonsterTarget>();
  p->Get<net::CharacterMover>()->Teleport({6.0f, 0.0f, 6.0f});
  target->ReceiveDamage(500);
  const float rebornTime = reborn->RebornTime.Get();
  // One second into the five-second wait, so the heal lands well before the reborn.
  w.StepSeconds(1.0);
  p->health->AddCurrentHealth(30);
  w.Step();
  EXPECT_TRUE(p->Alive());
  EXPECT_TRUE(reborn->Active.Get());
  EXPECT_FALSE(BodyShown(p)) << "the body stays hidden until the reborn";
  EXPECT_EQ(Registered(target), 0);

  ASSERT_TRUE(StepUntil([&] { w.Step(); }, [&] { return !reborn->Active.Get(); }, 600));
  EXPECT_GE(w.runner->SimulationTime() + 1e-6, rebornTime);
  EXPECT_TRUE(BodyShown(p));
  EXPECT_EQ(p->GetTransform().Position(), spawn);
  // The reborn fills the pool to 100 whatever it held; the 30 healed earlier is not what the
  // player returns with.
  EXPECT_EQ(p->health->CurrentHealth.Get(), 100);
  EXPECT_EQ(Registered(target), 1);
}

TEST(RebornTest, TheMatchReportCountsDeathsRebornsAndDamageAppliedPerPlayerAndMatch) {
  CoreWorld w;
  Player* human = w.Spawn(net::PlayerSlot(0));
  Player* bot = w.Spawn(net::PlayerSlot::None(), {}, true);
  human->UserName = "Hosty";
  w.Step();
  auto* target = bot->Get<Sources::MonsterTarget>();
  // The pool goes 100, 70, 80, 0. Only health really taken counts, so the report expects 30 + 80 =
  // 110, with neither the heal subtracted nor the excess of the 500 added.
  target->ReceiveDamage(30);
  target->ReceiveDamage(-10);  // heals; not damage
  target->ReceiveDamage(500);  // 80 applied, death
  target->ReceiveDamage(20);   // dead: ignored
  // The bot has to come back before the report is raised, or its row would show no reborn.
  ASSERT_TRUE(StepUntil([&] { w.Step(); }, [&] { return !bot->Get<RebornController>()->Active.Get(); }, 600));
  human->Get<Sources::MonsterTarget>()->ReceiveDamage(15);

  auto report = [&] {
    nlohmann::json record = nlohmann::json::object();
    Sources::GameManager::MatchReport(w.world()).Raise(record);
    return record;
  };
  auto row = [](const nlohmann::json& record, bool isBot) {
    for (const auto& r : record["players"])
      if (r["bot"] == isBot) return r;
    // With no matching row this returns a null value, which equals none of the expected rows, so a
    // missing player fails the comparison.
    return nlohmann::json();
  };
  // The host's combat counts and chosen skills, as they stand when the report is written.
  auto* stats = human->Get<Sources::CombatStats>();
  ASSERT_NE(stats, nullptr);
  stats->shots = 9;
  stats->hits = 4;
  stats->kills = 2;
  auto* skills = human->Owner().GetInChildren<Sources::Skill::SkillManager>(true);
  ASSERT_NE(skills, nullptr);
  skills->CurrentSkills = {"Stun", "Diagonal"};
  auto* mining = human->Get<Sources::MiningStats>();
  // The player may come without mining counts; adding the component here gives the report
  // something to read either way.
  if (!mining) mining = &human->Owner().AddComponent<Sources::MiningStats>();
  mining->minersPlanted = 2;
  mining->ingotsMined = 7;
  mining->ingotsCollected = 5;

  nlohmann::json record = report();
  ASSERT_EQ(record["players"].size(), 2u);
  const nlohmann::json none = {
      {"shots", 0},         {"hits", 0},        {"kills", 0},          {"skills", nlohmann::json::array()},
      {"minersPlanted", 0}, {"ingotsMined", 0}, {"ingotsCollected", 0}};
  nlohmann::json botRow = {{"name", *bot->UserName}, {"bot", true},       {"left", false}, {"deaths", 1},
                           {"reborns", 1},           {"damageTaken", 110}};
  // Adds the zero counts to the bot's row. Rows are compared whole, so a key that is missing from
  // the report or new in it fails as well as a wrong value.
  botRow.update(none);
  EXPECT_EQ(row(record, true), botRow);
  const nlohmann::json humanRow = {
      {"name", "Hosty"},    {"bot", false},     {"left", false},       {"deaths", 0}, {"reborns", 0},
      {"damageTaken", 15},  {"shots", 9},       {"hits", 4},           {"kills", 2},  {"skills", {"Stun", "Diagonal"}},
      {"minersPlanted", 2}, {"ingotsMined", 7}, {"ingotsCollected", 5}};
  EXPECT_EQ(row(record, false), humanRow);

  // A player that leaves keeps its counts in the report.
  stats->kills = 3;
  // No report is raised between these two changes and the despawn, so the expected 3 and 6 can
  // only come from counts taken as the player leaves, not from the earlier report.
  mining->ingotsCollected = 6;
  // The human's components go with it, so nothing after this uses human, stats or mining.
  w.runner->Despawn(human->Get<net::NetObject>());
  w.Step();
  record = report();
  ASSERT_EQ(record["players"].size(), 2u);
  nlohmann::json leftRow = humanRow;
  leftRow["kills"] = 3;
  leftRow["ingotsCollected"] = 6;
  leftRow["left"] = true;
  EXPECT_EQ(row(record, false), leftRow);

  // A new level's match manager starts the counts again.
  w.world().Construct("NextLevel", nullptr, [](engine::SceneObject& o) {
    // The settings are assigned inside the build callback, so the manager already has them when it
    // joins the world.
    o.AddComponent<Sources::GameManager>().settings = core_testing::TestSettings();
  });
  record = report();
  // The bot is still listed, but its 110 damage and one death are gone.
  EXPECT_EQ(row(record, true)["damageTaken"], 0);
  EXPECT_EQ(row(record, true)["deaths"], 0);
}

TEST(RebornPageTest, AShowDuringTheFadeOutOfAHideKeepsThePageUp) {
  CoreWorld w;
  RebornPage* page = AddRebornPage(w.world());
  ASSERT_NE(page, nullptr);
  w.Step();
  EXPECT_FALSE(page->IsVisible());
  // Three seconds outlast the 1.1 s of stepping up to the visibility check, so the countdown
  // cannot be what takes the page down before then.
  const float at = static_cast<float>(w.runner->SimulationTime()) + 3.0f;
  page->Show(at);
  w.StepSeconds(0.5);
  page->Hide();
  w.StepSeconds(0.1);
  // The hide began only 0.1 s ago and its fade is still running. If that fade were left to finish,
  // it would take the page down again after this call.
  page->Show(at);
  w.StepSeconds(0.5);
  EXPECT_TRUE(page->IsVisible());
  EXPECT_FLOAT_EQ(page->Get<engine::CanvasGroup>()->alpha, 1.0f);
  // Nobody calls Hide() again: the page goes away by itself once its countdown has run out.
  EXPECT_TRUE(StepUntil([&] { w.Step(); }, [&] { return !page->IsVisible(); }, 600));
  EXPECT_EQ(page->timerText->text, "0");
}

// A client still loading its level when the host's players arrive reads the pool's size and
// registers the targets once the level is there.
TEST(RebornNetTest, PlayersThatArriveBeforeTheClientsLevelGetTheirPoolAndTargetsWhenItLoads) {
  HostAndClient net;
  net.OnClient([&] {
    // Taking the match manager away leaves the client with neither settings nor target registries,
    // as when its level has not loaded.
    net.client->world->Destroy(&net.clientScene.gm->Owner());
    return 0;
  });
  net.StepSeconds(0.1);
  Player *alive = nullptr, *dead = nullptr;
  net.OnHost([&] {
    alive = core_testing::SpawnPlayer(*net.host->runner, net::PlayerSlot(0));
    dead = core_testing::SpawnPlayer(*net.host->runner, net::PlayerSlot(1), {2.0f, 0.0f, 0.0f});
    return 0;
  });
  net.StepSeconds(0.3);
  net.OnHost([&] {
    dead->Get<Sources::MonsterTarget>()->ReceiveDamage(100);  // dies while the client still loads
    return 0;
  });
  net.StepSeconds(0.3);
  Player* aliveOnClient = net.OnClientOf(alive);
  Player* deadOnClient = net.OnClientOf(dead);
  ASSERT_TRUE(aliveOnClient && deadOnClient);
  // The current health comes from the host, so it is right even before the client has settings to
  // read the pool's size from.
  EXPECT_EQ(aliveOnClient->health->CurrentHealth.Get(), 100);
  EXPECT_TRUE(deadOnClient->Get<RebornController>()->Active.Get());

  Sources::GameManager* gm = net.OnClient([&] {
    Sources::GameManager* made = nullptr;
    net.client->world->Construct("GameManager", nullptr, [&](engine::SceneObject& o) {
      made = &o.AddComponent<Sources::GameManager>();
      made->settings = core_testing::TestSettings();
    });
    return made;
  });
  net.StepSeconds(0.1);
  // The pool's size, in contrast, comes from the settings, so it is checked only after the new
  // manager has had a few frames.
  EXPECT_EQ(aliveOnClient->health->BaseHealth, 100);
  EXPECT_TRUE(aliveOnClient->health->HasSettings());
  // About 0.4 s have passed since the death, well inside the five-second wait, so only the living
  // player may be registered yet.
  ASSERT_EQ(gm->MonsterTargetPlayers().size(), 1u) << "the waiting player is no target";
  EXPECT_EQ(gm->MonsterTargetPlayers()[0].Get(), aliveOnClient->Get<Sources::MonsterTarget>());

  auto* deadTarget = deadOnClient->Get<Sources::MonsterTarget>();
  // Stepping happens outside the client's world and the count is read inside it. 600 frames leave
  // ample room for the rest of the wait.
  ASSERT_TRUE(StepUntil([&] { net.harness.Step(); },
                        [&] { return net.OnClient([&] { return Registered(deadTarget); }) == 1; }, 600));
  // One entry for each player: the reborn adds the second without registering the first again.
  EXPECT_EQ(gm->MonsterTargetPlayers().size(), 2u);
}

}  // namespace
