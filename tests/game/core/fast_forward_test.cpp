// Which sessions may play ahead of the wall clock: those no remote person is in or can still join.
#include "game/session/fast_forward.h"

#include <gtest/gtest.h>

#include "core_test_support.h"

namespace {

using Sources::Network::PlaysAheadOfWallClock;
using Sources::Network::PlayState;
using Sources::Network::SessionManager;

TEST(FastForwardTest, ASinglePlayerMatchIsAheadOnlyWhileInPlay) {
  core_testing::CoreWorld w;
  // The checks below build up one condition at a time: a session manager, the play state, then a
  // running match.
  EXPECT_FALSE(PlaysAheadOfWallClock(w.runner)) << "no session manager";
  ASSERT_NE(core_testing::SpawnSessionManager(*w.runner), nullptr);
  EXPECT_FALSE(PlaysAheadOfWallClock(w.runner)) << "in the lobby";
  SessionManager::SetState(PlayState::INGAME);
  EXPECT_TRUE(PlaysAheadOfWallClock(w.runner));
  // Ending the match stops the fast pace at once, with no change of play state made here.
  w.gm().EndMatch();
  EXPECT_FALSE(PlaysAheadOfWallClock(w.runner)) << "after the end";
  // A null runner is a valid argument and gives false.
  EXPECT_FALSE(PlaysAheadOfWallClock(nullptr));
}

TEST(FastForwardTest, AHostedMatchIsAheadOnlyWhenClosedWithBotsAlone) {
  struct Case {
    const char* name;
    bool client;  // a remote player joined before the session closed
    bool closed;
    PlayState state;
    bool ended;
    bool ahead;
  };
  // Each row below the first differs from it in one field, so a wrong result points at the
  // condition that was missed.
  const Case cases[] = {
      {"host and bots, closed, in play", false, true, PlayState::INGAME, false, true},
      {"host and bots, still open to joins", false, false, PlayState::INGAME, false, false},
      {"host and bots, registering the match", false, true, PlayState::BACKENDREGISTER, false, false},
      {"host and bots, the match ended", false, true, PlayState::INGAME, true, false},
      {"a client connected, closed, in play", true, true, PlayState::INGAME, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sources::GameManager* hostGame = nullptr;
    // The harness runs this for each peer's world and tells them apart by name. The host's manager
    // is kept because EndMatch is called on it later.
    net_testing::Harness harness(7, [&](engine::World& world) {
      const bool isHost = world.Name() == "host";
      const auto scene =
          core_testing::BuildMatchScene(world, isHost ? "u-host" : "u-client", isHost ? "Hosty" : "Clienty");
      if (isHost) hostGame = scene.gm;
    });
    net_testing::Peer& host = harness.Host();
    // The client has to join before SetSessionOpen(false) below shuts the session.
    net_testing::Peer* client = c.client ? &harness.Client("client") : nullptr;
    {
      // SessionManager::SetState is static and takes no world, so the scope makes the host's world
      // the current one for this block.
      engine::WorldScope scope(*host.world);
      ASSERT_NE(core_testing::SpawnSessionManager(*host.runner, true), nullptr);
      ASSERT_NE(core_testing::SpawnPlayer(*host.runner, net::PlayerSlot::Host()), nullptr);
      ASSERT_NE(core_testing::SpawnPlayer(*host.runner, net::PlayerSlot::None(), {2.0f, 0.0f, 0.0f}, true), nullptr);
      host.runner->SetSessionOpen(!c.closed);
      SessionManager::SetState(c.state);
      if (c.ended) hostGame->EndMatch();
    }
    // Time for the play state to travel to the client, which is checked below.
    harness.StepSeconds(0.5);
    {
      engine::WorldScope scope(*host.world);
      EXPECT_EQ(PlaysAheadOfWallClock(host.runner), c.ahead);
    }
    if (client) {
      engine::WorldScope scope(*client->world);
      // Checked first, because a client still waiting for the state would also answer false, and
      // the next check would then prove nothing.
      ASSERT_EQ(SessionManager::State(), c.state) << "the play state reached the client";
      EXPECT_FALSE(PlaysAheadOfWallClock(client->runner)) << "a client always keeps real time";
    }
  }
}

}  // namespace
