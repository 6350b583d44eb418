// Mining seen by a host and a client over loopback: the planting, the ore count, the ingots' flight
// and the per-player counts agree, and the mission completes on both.
#include <gtest/gtest.h>

#include <functional>

#include "../core/core_test_support.h"
#include "game/mining/mission_progress.h"
#include "game/session/player_manager.h"
#include "mining_test_support.h"

namespace {

using core_testing::HostAndClient;
using mining_testing::Collected;
using Sources::Ingot;
using Sources::OreVein;
using Sources::Player;

// A host and a client, each with its own world and game manager, are stepped together by one
// harness. Tests change things on the host, then wait until the client's copies show the same. The
// helpers pick the peer whose world a call runs in.
class MiningNetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both worlds need the vein template, as each holds its own vein object.
    for (auto* peer : {hc.host, hc.client}) {
      engine::WorldScope scope(*peer->world);
      mining_testing::RegisterVeinTemplate(*peer->world);
    }
  }
  // `done` is asked once more after the loop, so a condition met by the last step counts. It must
  // therefore give the same answer when asked twice in a row.
  bool StepUntil(const std::function<bool()>& done, int frames = 1200) {
    for (int i = 0; i < frames && !done(); ++i) hc.harness.Step();
    return done();
  }
  Player* HostPlayer(int slot, engine::Vector3 at) {
    return hc.OnHost([&] { return core_testing::SpawnPlayer(*hc.host->runner, net::PlayerSlot(slot), at); });
  }
  // Null until the player has reached the client, so callers wait or check first.
  Player* ClientPlayer(int id) {
    return hc.OnClient([id] { return Sources::PlayerManager::GetPlayerFromID(id); });
  }
  // Creates the object directly in the given peer's world, not through the runner, so each peer
  // has its own progress display.
  Sources::MissionProgress* Progress(net_testing::Peer* peer) {
    engine::WorldScope scope(*peer->world);
    return peer->world->CreateFrom(Sources::kMissionProgressTemplate)->Get<Sources::MissionProgress>();
  }

  HostAndClient hc;
};

TEST_F(MiningNetTest, TheClientSeesThePlantingTheOreAndTheFlightsAndBothCountTheSameUntilTheGoal) {
  OreVein* hostVein = hc.OnHost([&] {
    return mining_testing::PlaceVein(*hc.host->runner, {}, {.ore = 3, .minePeriod = 0.2f, .collectRange = 3.0f});
  });
  // The client's vein appears some steps after the host's; its pointer may be taken only after
  // this wait.
  ASSERT_TRUE(StepUntil([&] { return hc.OnClientOf(hostVein) != nullptr; }));
  OreVein* clientVein = hc.OnClientOf(hostVein);
  EXPECT_EQ(clientVein->CurrentOreAmount.Get(), 3);

  Sources::MissionProgress* hostProgress = Progress(hc.host);
  Sources::MissionProgress* clientProgress = Progress(hc.client);
  hc.harness.Step();
  hc.OnHost([&] { hostProgress->Active(); });
  hc.OnClient([&] { clientProgress->Active(); });
  // Each peer has the goal from its own Active call, made while the vein still holds its 3 ore.
  EXPECT_EQ(hc.hostScene.gm->MissionGoal, 3);
  EXPECT_EQ(hc.clientScene.gm->MissionGoal, 3);

  // Player 0 stands 30 m away, outside the range of 3, and must end with nothing. Player 1 at 1 m
  // plants and collects.
  HostPlayer(0, {30.0f, 0.0f, 0.0f});
  Player* visitor = HostPlayer(1, {1.0f, 0.0f, 0.0f});
  ASSERT_TRUE(StepUntil([&] { return clientVein->IsMinerPlanted.Get(); }));
  hc.harness.StepFrames(2);
  EXPECT_TRUE(clientVein->minerVisual->ActiveSelf());
  EXPECT_FALSE(clientVein->placementIndicator->ActiveSelf());
  EXPECT_NE(clientVein->Collector(), nullptr);

  bool clientFlew = false;
  // Flights are brief, so the client's ingots are sampled at every check and one sighting is kept
  // in clientFlew. The player's copy may still be null at first, hence the test of `seen`.
  ASSERT_TRUE(StepUntil([&] {
    for (Ingot* i : hc.OnClient([&] { return mining_testing::Ingots(*hc.client->world); })) clientFlew |= i->moving;
    Player* seen = ClientPlayer(1);
    return Collected(visitor) == 3 && seen && Collected(seen) == 3;
  }));
  EXPECT_TRUE(clientFlew);
  // Waiting ingots live on the host only.
  EXPECT_EQ(clientVein->MinedIngotCount(), 0);
  EXPECT_EQ(clientVein->resourceAmountText->text, "FINISHED");
  EXPECT_EQ(Collected(ClientPlayer(0)), 0);
  EXPECT_EQ(ClientPlayer(1)->ingots.size(), 3u);
  for (auto* progress : {hostProgress, clientProgress}) EXPECT_EQ(progress->goalText->text, "COMPLETED");
  // Collecting all 3 ingots meets the goal of 3, and each peer's own manager records the end of
  // the match.
  EXPECT_TRUE(hc.hostScene.gm->MatchEndedOnce());
  EXPECT_TRUE(hc.clientScene.gm->MatchEndedOnce());
}

TEST_F(MiningNetTest, AnIngotThatArrivesAlreadyHandedOverStillFliesAndCountsOnce) {
  // The goal is set on both managers, since neither takes it from the other here. At 100, one
  // ingot cannot complete the mission.
  hc.hostScene.gm->MissionGoal = 100;
  hc.clientScene.gm->MissionGoal = 100;
  Player* hostSide = HostPlayer(1, {4.0f, 0.0f, 0.0f});
  ASSERT_TRUE(StepUntil([&] { return ClientPlayer(1) != nullptr; }));
  Ingot* sent = hc.OnHost([&] {
    net::NetObject* o = hc.host->runner->Spawn(Sources::kIngotTemplate, {0.0f, 1.0f, 0.0f});
    Ingot* ingot = o->Owner().Get<Ingot>();
    // The handover follows the spawn within one host call, with no step between, so the client has
    // no chance to see the ingot without its receiver.
    ingot->MoveTo(hostSide);
    return ingot;
  });
  ASSERT_TRUE(StepUntil([&] {
    Ingot* copy = hc.OnClientOf(sent);
    return Collected(hostSide) == 1 && copy && copy->Delivered();
  }));
  // Another second gives a double count time to show on either peer.
  hc.StepSeconds(1.0);
  EXPECT_EQ(Collected(hostSide), 1);
  EXPECT_EQ(Collected(ClientPlayer(1)), 1);
  EXPECT_EQ(ClientPlayer(1)->ingots.size(), 1u);
}

// A client keeps no waiting list, but sees the ingots lying at the vein until someone is handed them.
TEST_F(MiningNetTest, AClientCountsTheIngotsWaitingAtAVeinUntilTheyAreHandedOver) {
  hc.hostScene.gm->MissionGoal = 100;
  hc.clientScene.gm->MissionGoal = 100;
  OreVein* hostVein = hc.OnHost([&] {
    return mining_testing::PlaceVein(*hc.host->runner, {}, {.ore = 4, .minePeriod = 0.1f, .collectRange = 3.0f});
  });
  ASSERT_TRUE(StepUntil([&] { return hc.OnClientOf(hostVein) != nullptr; }));
  OreVein* clientVein = hc.OnClientOf(hostVein);
  hc.OnHost([&] { hostVein->IsMinerPlanted = true; });  // planted with nobody left in range
  ASSERT_TRUE(StepUntil([&] { return hostVein->CurrentOreAmount.Get() == 0 && clientVein->WaitingIngotCount() == 4; }));
  EXPECT_EQ(hostVein->WaitingIngotCount(), 4);
  // The two counts differ on the client: four ingots lie at the vein, yet the host's list of mined
  // ones is empty here.
  EXPECT_EQ(clientVein->MinedIngotCount(), 0);

  Player* visitor = HostPlayer(1, {1.0f, 0.0f, 0.0f});
  ASSERT_TRUE(StepUntil([&] { return Collected(visitor) == 4; }));
  EXPECT_EQ(hostVein->WaitingIngotCount(), 0);
  EXPECT_EQ(clientVein->WaitingIngotCount(), 0);
}

}  // namespace
