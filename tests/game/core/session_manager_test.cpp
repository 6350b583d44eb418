// The session state machine: the play state, the start of a session, and the start of play.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core_test_support.h"
#include "engine/prefs.h"
#include "game/backend/lobby_manager.h"
#include "game/backend/requests.h"
#include "game/session/player_manager.h"
#include "game/skills/experience_system.h"

namespace {

using backend_testing::ScriptedResponder;
using core_testing::CoreWorld;
using core_testing::HostAndClient;
using Sources::Player;
using Sources::Network::PlayState;
using Sources::Network::SessionManager;

// Drives the session manager through its states, from a lone runner up to a connected host and
// client. The StartSession tests put a scripted HTTP service behind the game's own request code,
// so frames advance simulated time while the exchange runs on the wall clock. Registration goes in
// order: the session closes, user ids are awaited, the match is registered, and INGAME then starts
// play. The failure tests break that chain at the wait or at the service's answer.
constexpr const char* kExperienceTemplate = "Test/Experience";

// Both peers need this template under the same name before the host spawns it, because the client
// builds its own copy. A maxLevel of 10 leaves room for the rise from 1 to 2 that is checked
// later.
void RegisterExperience(engine::World& world) {
  world.RegisterTemplate(kExperienceTemplate, [](engine::SceneObject& root, engine::World&) {
    root.AddComponent<net::NetObject>();
    auto& xp = root.AddComponent<Sources::ExperienceSystem>();
    xp.maxLevel = 10;
    xp.experienceFactor = 70;
  });
}

TEST(SessionManagerTest, StateReadsMatchmakingWithoutAValidSessionManager) {
  CoreWorld w;
  EXPECT_EQ(SessionManager::State(), PlayState::MATCHMAKING);
  // With no session manager there is nowhere to store a state, so the call has no effect and the
  // fallback is read again.
  SessionManager::SetState(PlayState::INGAME);
  EXPECT_EQ(SessionManager::State(), PlayState::MATCHMAKING);

  SessionManager* s = core_testing::SpawnSessionManager(*w.runner);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SessionManager::instance(), s);
  EXPECT_EQ(SessionManager::State(), PlayState::LOBBY);
  // The first bot time is three seconds after the spawn: a manager spawned at 2.0 gives 5.0. No
  // step is taken in between, so the clock still reads the spawn time.
  EXPECT_DOUBLE_EQ(s->NextBotTime(), w.runner->SimulationTime() + 3.0);
  SessionManager::SetState(PlayState::TRANSITION);
  EXPECT_EQ(SessionManager::State(), PlayState::TRANSITION);

  // Shutdown finishes over some frames, so up to five are stepped. The state then falls back to
  // MATCHMAKING although TRANSITION was the last one set.
  auto done = w.runner->Shutdown(net::ShutdownReason::Ok, false);
  for (int i = 0; i < 5 && !done.IsDone(); ++i) w.Step();
  EXPECT_EQ(SessionManager::State(), PlayState::MATCHMAKING);
}

TEST(SessionManagerTest, PlayStateNames) {
  const std::pair<PlayState, const char*> names[] = {{PlayState::LOBBY, "LOBBY"},
                                                     {PlayState::MATCHMAKING, "MATCHMAKING"},
                                                     {PlayState::BACKENDREGISTER, "BACKENDREGISTER"},
                                                     {PlayState::TRANSITION, "TRANSITION"},
                                                     {PlayState::INGAME, "INGAME"}};
  for (const auto& [state, name] : names) EXPECT_EQ(Sources::Network::PlayStateName(state), name);
}

TEST(SessionManagerTest, ConnectRequestsAreRefusedOnceTheSessionIsClosed) {
  CoreWorld w;
  SessionManager* s = core_testing::SpawnSessionManager(*w.runner);
  // The handler is called directly with a handmade request, and its verdict is read from that
  // request; no real connection is involved.
  net::ConnectRequest open(net::PlayerSlot(1));
  s->OnConnectRequest(*w.runner, open, {});
  EXPECT_FALSE(open.Refused());
  EXPECT_FALSE(w.log().Contains("Reject user"));

  w.runner->SetSessionOpen(false);
  net::ConnectRequest closed(net::PlayerSlot(2));
  s->OnConnectRequest(*w.runner, closed, {});
  EXPECT_TRUE(closed.Refused());
  EXPECT_TRUE(w.log().Contains(engine::LogLevel::Error, "Reject user"));
}

// StartSession against a scripted match service.
class StartSessionTest : public ::testing::Test {
 protected:
  // The services come up before the session manager, with requests already aimed at the scripted
  // service, so that whatever StartSession sends ends there.
  void SetUp() override {
    w.world().Construct("Services", nullptr, [&](engine::SceneObject& o) {
      auto& requests = o.AddComponent<Requests>();
      requests.baseURL = service.BaseURL();
      lobby = &o.AddComponent<LobbyManager>();
    });
    session = core_testing::SpawnSessionManager(*w.runner);
    w.Step();
  }

  // Steps frames of `dt` (0: the frame clock stands still) until `done` holds, letting the HTTP
  // exchange run on the wall clock; gives up after a minute of wall time.
  bool StepUntil(const std::function<bool()>& done, double dt = 1.0 / 60.0) {
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
      // The limit is on the wall clock because a dt of 0 never advances the frame clock. The
      // condition is tested first, so success on the last round still counts.
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(60)) return false;
      w.Step(dt);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Virtual so that a derived fixture can change the reply alone; the service asks for it on each
  // request.
  virtual std::string Answer() const {
    return ScriptedResponder::Response(
        200, "OK", R"({"ID":"m-42","UserID":"u-host","Created":"2024-01-01","Modified":"2024-01-01"})");
  }

  // Declared before the world, so it is destroyed after it: the service outlives the objects that
  // send requests to it.
  ScriptedResponder service{[this](const backend_testing::SeenRequest&) { return Answer(); }};
  CoreWorld w;
  LobbyManager* lobby = nullptr;
  SessionManager* session = nullptr;
};

TEST_F(StartSessionTest, ClosesTheSessionWaitsForEveryUserIdThenRegistersTheMatch) {
  Player* host = w.Spawn(net::PlayerSlot(0));
  Player* guest = w.Spawn(net::PlayerSlot(1));  // no id yet: its peer has not told it
  Player* bot = w.Spawn(net::PlayerSlot::None(), {}, true);
  ASSERT_TRUE(host && guest && bot);
  ASSERT_FALSE(guest->UserID.has_value());

  // The session is closed and hidden, and the state changed, within the call itself; no frame has
  // run when these are checked.
  session->StartSession();
  EXPECT_FALSE(w.runner->Session().isOpen);
  EXPECT_FALSE(w.runner->Session().isVisible);
  EXPECT_EQ(SessionManager::State(), PlayState::BACKENDREGISTER);

  // Three seconds span several one-second polls, and still nothing may be sent while the guest has
  // no id.
  w.StepSeconds(3.0);
  EXPECT_EQ(SessionManager::State(), PlayState::BACKENDREGISTER);
  EXPECT_TRUE(service.Seen().empty());

  // Set by hand in place of the remote call that a real guest's peer would make.
  guest->UserID = "u-guest";
  // The wait polls every second: by the next poll the registration is on its way. The frame clock
  // then stands still while the request reaches the service, however long that takes.
  w.StepSeconds(1.0 + 1.0 / 60.0);
  ASSERT_TRUE(StepUntil([&] { return !service.Seen().empty(); }, 0.0));
  // Back to normal frames, so that the game can take in the answer and move on.
  ASSERT_TRUE(StepUntil([] { return SessionManager::State() == PlayState::INGAME; }));
  w.StepSeconds(0.1);  // the change hook runs at the end of the next tick

  ASSERT_EQ(service.Seen().size(), 1u);
  // The host's user id is part of the path, while the ids of the whole lobby go in the body as
  // JSON text in one form field.
  EXPECT_EQ(service.Seen()[0].requestLine, "POST /match/register/u-host HTTP/1.1");
  const auto form = backend_testing::DecodeForm(service.Seen()[0].body);
  ASSERT_EQ(form.size(), 1u);
  EXPECT_EQ(form[0].first, "lobby");
  // Registry order: the bot, then the humans by slot.
  EXPECT_EQ(form[0].second, ToJsonText(std::vector<LobbyInfo>{{"BOT"}, {"u-host"}, {"u-guest"}}));
  EXPECT_EQ(w.world().Prefs().GetString("CurrentMatchID"), "m-42");
  EXPECT_TRUE(w.log().Contains(engine::LogLevel::Info, "Start Session matchID m-42"));
  EXPECT_TRUE(w.log().Contains(engine::LogLevel::Info, "Start Game"));

  // A second start does not register the match again.
  session->StartSession();
  w.StepSeconds(0.5);
  EXPECT_EQ(service.Seen().size(), 1u);
}

// A session that cannot become a match gives up after a bounded wait instead of staying in
// BACKENDREGISTER (in the game, matchmaking then starts again).
TEST_F(StartSessionTest, GivesUpWhenAUserIdNeverArrives) {
  ASSERT_TRUE(w.Spawn(net::PlayerSlot(0)));
  Player* guest = w.Spawn(net::PlayerSlot(1));
  // With the limit at 5 s, the wait is still on at 4.0 and given up by 6.5. The spare 1.5 s leaves
  // room for the one-second poll to notice.
  session->registerTimeoutSeconds = 5.0;
  session->StartSession();
  w.StepSeconds(4.0);
  EXPECT_EQ(SessionManager::State(), PlayState::BACKENDREGISTER);
  EXPECT_FALSE(session->RegistrationAbandoned());
  w.StepSeconds(2.5);
  EXPECT_TRUE(session->RegistrationAbandoned());
  EXPECT_TRUE(w.log().Contains(engine::LogLevel::Warning,
                               "Match registration abandoned: a player's user id did not arrive; matchmaking again"));
  // An id that comes after that registers nothing.
  guest->UserID = "u-late";
  // Longer than one poll interval, so a wait that was still alive would have seen the late id and
  // sent a request.
  w.StepSeconds(2.0);
  EXPECT_TRUE(service.Seen().empty());
  EXPECT_NE(SessionManager::State(), PlayState::INGAME);
}

// Keeps the whole set-up and changes only the reply, to a 500 whose Detail text should turn up in
// the log.
class RefusedRegistrationTest : public StartSessionTest {
 protected:
  std::string Answer() const override {
    return ScriptedResponder::Response(500, "Internal Server Error", R"({"Code":500,"Detail":"store down"})");
  }
};

TEST_F(RefusedRegistrationTest, GivesUpWhenTheMatchServiceRefuses) {
  // The host has its id from the spawn, so the wait for ids ends by itself and the failure can
  // only come from the service.
  w.Spawn(net::PlayerSlot(0));
  session->StartSession();
  ASSERT_TRUE(StepUntil([&] { return session->RegistrationAbandoned(); }));
  EXPECT_EQ(service.Seen().size(), 1u);
  const auto& lines = w.log().Lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const engine::LogLine& l) {
    // Only the start of the line is compared; it must carry the "store down" from the reply's
    // Detail field.
    return l.text.starts_with("Match registration abandoned: the match registration failed: store down");
  }));
  w.StepSeconds(0.5);
  EXPECT_NE(SessionManager::State(), PlayState::INGAME);
}

// The change hook on both peers: only INGAME starts play; the host's first grant raises the level
// on both 5 s later.
TEST(SessionManagerNetTest, IngameStartsPlayOnEveryPeerAndTheFirstGrantRaisesTheLevel) {
  HostAndClient net;
  net.OnHost([&] {
    RegisterExperience(*net.host->world);
    return 0;
  });
  net.OnClient([&] {
    RegisterExperience(*net.client->world);
    return 0;
  });
  SessionManager* session = nullptr;
  Sources::ExperienceSystem* xp = nullptr;
  net.OnHost([&] {
    session = core_testing::SpawnSessionManager(*net.host->runner);
    xp = net.host->runner->Spawn(kExperienceTemplate)->Owner().Get<Sources::ExperienceSystem>();
    core_testing::SpawnPlayer(*net.host->runner, net::PlayerSlot(0));
    core_testing::SpawnPlayer(*net.host->runner, net::PlayerSlot(1));
    return 0;
  });
  net.StepSeconds(0.5);
  Sources::ExperienceSystem* xpOnClient = net.OnClientOf(xp);
  SessionManager* sessionOnClient = net.OnClientOf(session);
  ASSERT_TRUE(xpOnClient && sessionOnClient);

  // Each state has to reach the client, yet none of the three may start the game on either peer.
  for (PlayState s : {PlayState::TRANSITION, PlayState::MATCHMAKING, PlayState::BACKENDREGISTER}) {
    net.OnHost([&] {
      SessionManager::SetState(s);
      return 0;
    });
    net.StepSeconds(0.2);
    EXPECT_EQ(net.OnClient([] { return SessionManager::State(); }), s);
  }
  EXPECT_FALSE(net.host->log().Contains("Start Game"));
  EXPECT_FALSE(net.client->log().Contains("Start Game"));

  net.OnHost([&] {
    SessionManager::SetState(PlayState::INGAME);
    return 0;
  });
  net.StepSeconds(0.3);
  EXPECT_EQ(net.host->log().Count("Start Game"), 1u);
  EXPECT_EQ(net.client->log().Count("Start Game"), 1u);
  // Two per peer: each peer starts the session on its own copies of both players.
  EXPECT_EQ(net.host->log().Count("StartSession"), 2u);
  EXPECT_EQ(net.client->log().Count("StartSession"), 2u);

  // A client's own call changes nothing.
  net.OnClient([&] {
    // Made on the client's copy, where the grant must be ignored; otherwise the level could rise
    // without the host.
    sessionOnClient->AddFirstExperience();
    return 0;
  });
  EXPECT_EQ(xpOnClient->Level.Get(), 1);

  // Since INGAME, 0.3 + 4.5 = 4.8 s have passed, just short of the 5 s delay. The next 0.5 s makes
  // 5.3, and the grant has landed.
  net.StepSeconds(4.5);
  EXPECT_EQ(xp->Level.Get(), 1);
  net.StepSeconds(0.5);
  EXPECT_EQ(xp->Level.Get(), 2);
  // The first grant fills level 1 exactly, so level 2 begins with nothing left over.
  EXPECT_EQ(xp->Experience(), 0);
  // The client gets the new level from the host, which takes a little longer.
  net.StepSeconds(0.2);
  EXPECT_EQ(xpOnClient->Level.Get(), 2);
}

TEST(SessionManagerNetTest, AClientThatArrivesAfterTheStartLogsTheRejection) {
  HostAndClient net;
  net.OnHost([&] {
    core_testing::SpawnSessionManager(*net.host->runner);
    // Set straight after the spawn, before the steps below, so the client meets a session that is
    // already running. The notice belongs in the client's log alone.
    SessionManager::SetState(PlayState::INGAME);
    return 0;
  });
  net.StepSeconds(0.5);
  EXPECT_TRUE(net.client->log().Contains(engine::LogLevel::Info, "Rejecting Player, game is already running!"));
  EXPECT_FALSE(net.host->log().Contains("Rejecting Player, game is already running!"));
}

}  // namespace
