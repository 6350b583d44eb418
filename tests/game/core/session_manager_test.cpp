// The session state machine: the play state, the start of a session, and the start of play.
#include <gtest/gtest.h>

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

constexpr const char* kExperienceTemplate = "Test/Experience";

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
  SessionManager::SetState(PlayState::INGAME);
  EXPECT_EQ(SessionManager::State(), PlayState::MATCHMAKING);

  SessionManager* s = core_testing::SpawnSessionManager(*w.runner);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SessionManager::instance(), s);
  EXPECT_EQ(SessionManager::State(), PlayState::LOBBY);
  EXPECT_DOUBLE_EQ(s->NextBotTime(), w.runner->SimulationTime() + 3.0);
  SessionManager::SetState(PlayState::TRANSITION);
  EXPECT_EQ(SessionManager::State(), PlayState::TRANSITION);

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
  void SetUp() override {
    w.world().Construct("Services", nullptr, [&](engine::SceneObject& o) {
      auto& requests = o.AddComponent<Requests>();
      requests.baseURL = service.BaseURL();
      lobby = &o.AddComponent<LobbyManager>();
    });
    session = core_testing::SpawnSessionManager(*w.runner);
    w.Step();
  }

  // Steps frames (with a little real time for the HTTP exchange) until `done` holds.
  bool StepUntil(const std::function<bool()>& done, double seconds = 10.0) {
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
      if (std::chrono::steady_clock::now() - start > std::chrono::duration<double>(seconds)) return false;
      w.Step();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  ScriptedResponder service{ScriptedResponder::Always(ScriptedResponder::Response(
      200, "OK", R"({"ID":"m-42","UserID":"u-host","Created":"2024-01-01","Modified":"2024-01-01"})"))};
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

  session->StartSession();
  EXPECT_FALSE(w.runner->Session().isOpen);
  EXPECT_FALSE(w.runner->Session().isVisible);
  EXPECT_EQ(SessionManager::State(), PlayState::BACKENDREGISTER);

  w.StepSeconds(3.0);
  EXPECT_EQ(SessionManager::State(), PlayState::BACKENDREGISTER);
  EXPECT_TRUE(service.Seen().empty());

  guest->UserID = "u-guest";
  const double idAt = w.world().Time().RealTime();
  ASSERT_TRUE(StepUntil([] { return SessionManager::State() == PlayState::INGAME; }));
  EXPECT_LE(w.world().Time().RealTime() - idAt, 1.5);  // the next poll, within a second
  w.StepSeconds(0.1);  // the change hook runs at the end of the next tick

  ASSERT_EQ(service.Seen().size(), 1u);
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

// The change hook on both peers: only INGAME starts play; the host's first grant raises the level
// on both 5 s later.
TEST(SessionManagerNetTest, IngameStartsPlayOnEveryPeerAndTheFirstGrantRaisesTheLevel) {
  HostAndClient net;
  net.OnHost([&] { RegisterExperience(*net.host->world); return 0; });
  net.OnClient([&] { RegisterExperience(*net.client->world); return 0; });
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

  for (PlayState s : {PlayState::TRANSITION, PlayState::MATCHMAKING, PlayState::BACKENDREGISTER}) {
    net.OnHost([&] { SessionManager::SetState(s); return 0; });
    net.StepSeconds(0.2);
    EXPECT_EQ(net.OnClient([] { return SessionManager::State(); }), s);
  }
  EXPECT_FALSE(net.host->log().Contains("Start Game"));
  EXPECT_FALSE(net.client->log().Contains("Start Game"));

  net.OnHost([&] { SessionManager::SetState(PlayState::INGAME); return 0; });
  net.StepSeconds(0.3);
  EXPECT_EQ(net.host->log().Count("Start Game"), 1u);
  EXPECT_EQ(net.client->log().Count("Start Game"), 1u);
  EXPECT_EQ(net.host->log().Count("StartSession"), 2u);
  EXPECT_EQ(net.client->log().Count("StartSession"), 2u);

  // A client's own call changes nothing.
  net.OnClient([&] { sessionOnClient->AddFirstExperience(); return 0; });
  EXPECT_EQ(xpOnClient->Level.Get(), 1);

  net.StepSeconds(4.5);
  EXPECT_EQ(xp->Level.Get(), 1);
  net.StepSeconds(0.5);
  EXPECT_EQ(xp->Level.Get(), 2);
  EXPECT_EQ(xp->Experience(), 0);
  net.StepSeconds(0.2);
  EXPECT_EQ(xpOnClient->Level.Get(), 2);
}

TEST(SessionManagerNetTest, AClientThatArrivesAfterTheStartLogsTheRejection) {
  HostAndClient net;
  net.OnHost([&] {
    core_testing::SpawnSessionManager(*net.host->runner);
    SessionManager::SetState(PlayState::INGAME);
    return 0;
  });
  net.StepSeconds(0.5);
  EXPECT_TRUE(net.client->log().Contains(engine::LogLevel::Info, "Rejecting Player, game is already running!"));
  EXPECT_FALSE(net.host->log().Contains("Rejecting Player, game is already running!"));
}

}  // namespace
