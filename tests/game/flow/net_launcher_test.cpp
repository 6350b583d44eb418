// The network launcher over the session service: session arguments, the callbacks it turns the
// runner's into, its status reports and what a shutdown leaves behind.

#include "game/session/net_launcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/world.h"
#include "flow_net.h"
#include "net/net_object.h"

namespace {

using flow_testing::FlowNet;
using Sources::Network::ConnectionStatus;
using Sources::Network::NetLauncher;

// The template carries nothing but a network object, so the object counts in these tests depend on
// spawns alone and need no game content.
void RegisterMarker(engine::World& world) {
  world.RegisterTemplate("Marker",
                         [](engine::SceneObject& root, engine::World&) { root.AddComponent<net::NetObject>(); });
}

// A launcher on its own object and what its callbacks saw.
struct Side {
  net_testing::Peer* peer = nullptr;
  // Both references become empty when their target is destroyed. Tests read an empty launcher as
  // the sign that the session has ended and cleaned up after itself.
  engine::Ref<NetLauncher> launcher;
  engine::Ref<engine::SceneObject> object;
  // World, player and leave callbacks share one list, so their order relative to each other can be
  // checked and not just their number.
  std::vector<std::string> events;
  std::vector<std::pair<ConnectionStatus, std::string>> statuses;
  int sceneLoads = 0;

  engine::World& world() { return *peer->world; }
  engine::Log& log() { return peer->world->Log(); }
  // Gives null after a shutdown has removed the launcher, as well as before a runner was created.
  net::SessionRunner* runner() { return launcher ? launcher->Runner.Get() : nullptr; }
};

class NetLauncherTest : public ::testing::Test {
 protected:
  NetLauncherTest() : net(11, RegisterMarker) {}

  Side& Make(const std::string& name) {
    // Sides are allocated one by one because the launcher callbacks keep their address; stored by
    // value they would move when the vector grows.
    auto side = std::make_unique<Side>();
    side->peer = &net.AddPeer(name);
    engine::WorldScope scope(side->world());
    engine::SceneObject& o = side->world().CreateObject("NetLauncher");
    // Without this a scene load would take the launcher down together with the scene it was
    // created in.
    side->world().KeepAcrossLoads(&o);
    side->object = &o;
    side->launcher = &o.AddComponent<NetLauncher>();
    sides.push_back(std::move(side));
    return *sides.back();
  }

  // Starts a session with callbacks that record what they are told. The world callback spawns one
  // object and each joining player one more, so a host and one client make three, the number
  // HostAndJoin waits for.
  void Create(Side& s, std::optional<std::string> lobby, net::SessionMode mode) {
    engine::WorldScope scope(s.world());
    Side* self = &s;
    s.launcher->CreateSession(
        std::move(lobby), mode, nullptr,
        [self](net::SessionRunner*, ConnectionStatus status, const std::string& message) {
          self->statuses.emplace_back(status, message);
        },
        [self](net::SessionRunner& runner) {
          self->events.push_back("world");
          // What the multiplayer manager does: the world's first object.
          runner.Spawn("Marker");
        },
        [self](net::SessionRunner& runner, net::PlayerSlot slot) {
          self->events.push_back("player " + std::to_string(slot.id));
          // The last argument hands the object's input to the slot that joined.
          runner.Spawn("Marker", {}, engine::IdentityRotation(), slot);
        },
        [self](net::SessionRunner&, net::PlayerSlot slot) {
          self->events.push_back("left " + std::to_string(slot.id));
        },
        [self] { ++self->sceneLoads; });
  }

  bool Running(Side& s) { return s.runner() && s.runner()->IsRunning(); }

  // The host of "cave" and a client in it, both running with the session's three objects.
  void HostAndJoin(Side& host, Side& client) {
    // The host has to be running first: a Client does not host by itself and would fail if it
    // found no session. An ASSERT here leaves just this helper, so callers check HasFatalFailure
    // before going on.
    Create(host, "cave", net::SessionMode::Host);
    ASSERT_TRUE(net.StepUntil([&] { return Running(host); }));
    Create(client, "cave", net::SessionMode::Client);
    ASSERT_TRUE(net.StepUntil([&] { return Running(client) && client.runner()->ObjectCount() == 3; }));
  }

  FlowNet net;
  std::vector<std::unique_ptr<Side>> sides;
};

TEST(NetLauncherMessages, ShutdownReasonsBecomeUserMessages) {
  struct Case {
    int code;
    const char* message;
  };
  // Reasons are given as numbers so that values without an enumerator can be tried as well. A
  // reason with no message of its own falls back to its name, as 5 does to "GameNotFound", and an
  // unknown one to its number, as 77 does.
  const Case cases[] = {
      {0, "User terminated network session!"},
      {1, "Unknown network error!"},
      {2, "This room already exist in a different game mode!"},
      {3, "There is already a server/host in this room"},
      {4, "The Corvex server plugin terminated the network session!"},
      {NetLauncher::ShutdownReason_GameAlreadyRunning, "Game in this room already started!"},
      // Outside the table: the reason's name.
      {5, "GameNotFound"},
      {10, "HostLeft"},
      {77, "ShutdownReason(77)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NetLauncher::ShutdownMessage(static_cast<net::ShutdownReason>(c.code)), c.message) << c.code;
}

TEST(NetLauncherMessages, StatusNames) {
  EXPECT_EQ(Sources::Network::ConnectionStatusName(ConnectionStatus::Disconnected), "Disconnected");
  EXPECT_EQ(Sources::Network::ConnectionStatusName(ConnectionStatus::Loaded), "Loaded");
}

TEST_F(NetLauncherTest, SessionArgumentsForQuickMatchesAndNamedLobbies) {
  struct Case {
    std::optional<std::string> lobby;
    net::SessionMode mode;
    int custom;
  };
  const Case cases[] = {{std::nullopt, net::SessionMode::HostOrClient, 0},
                        {std::string("cave"), net::SessionMode::Host, 1},
                        {std::nullopt, net::SessionMode::SinglePlayer, 0}};
  // A new peer for each case, because a launcher whose runner has been started ignores a further
  // CreateSession. The number of sides so far keeps the names distinct.
  for (const Case& c : cases) {
    Side& s = Make("peer" + std::to_string(sides.size()));
    std::optional<net::SessionArgs> seen;
    NetLauncher::SetRunnerSetup(s.world(), [&seen](net::SessionRunner&, net::SessionArgs* args) {
      if (args) seen = *args;
    });
    Create(s, c.lobby, c.mode);
    // Nothing has been stepped since Create, so the setup must have run inside CreateSession. For
    // the same reason the status is still Connecting below, whatever the mode.
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->mode, c.mode);
    EXPECT_EQ(seen->sessionName, c.lobby);
    // The property tells the two kinds of session apart: 1 when a lobby name was given, 0 for a
    // quick match or a single-player session.
    EXPECT_EQ(seen->properties, (std::map<std::string, int32_t>{{"custom", c.custom}}));
    EXPECT_EQ(seen->playerCount, 2);
    ASSERT_FALSE(s.statuses.empty());
    EXPECT_EQ(s.statuses.front().first, ConnectionStatus::Connecting);
    EXPECT_EQ(s.launcher->Status(), ConnectionStatus::Connecting);
    // The runner lives on the launcher's own object, so the launcher gets its callbacks.
    ASSERT_NE(s.runner(), nullptr);
    EXPECT_EQ(&s.runner()->Owner(), s.object.Get());
    EXPECT_TRUE(s.runner()->ProvideInput());
  }
}

TEST_F(NetLauncherTest, WorldSpawnsOnceBeforeTheFirstPlayerAndClientsOnlyLog) {
  Side& host = Make("host");
  Side& client = Make("client");
  Create(host, "cave", net::SessionMode::Host);
  ASSERT_TRUE(net.StepUntil([&] { return Running(host); }));
  ASSERT_TRUE(net.StepUntil([&] { return host.events.size() == 2; }));
  EXPECT_TRUE(host.log().Contains(engine::LogLevel::Error, "Start Runner"));
  Create(client, "cave", net::SessionMode::Client);
  ASSERT_TRUE(net.StepUntil([&] { return host.events.size() == 3; }));
  // The world comes before the host's own player, and the later arrival of player 1 does not bring
  // it a second time.
  EXPECT_EQ(host.events, (std::vector<std::string>{"world", "player 0", "player 1"}));
  EXPECT_TRUE(host.log().Contains(engine::LogLevel::Warning, "OnPlayerJoined 0"));
  EXPECT_TRUE(host.log().Contains(engine::LogLevel::Warning, "OnPlayerJoined 1"));
  EXPECT_EQ(host.log().Count("Hosted Mode - Spawning Player"), 2u);

  ASSERT_TRUE(net.StepUntil([&] { return Running(client) && client.runner()->ObjectCount() == 3; }));
  // The client's launcher was given the same recording callbacks, but spawning is the host's task,
  // so none of the world or player callbacks may run there.
  EXPECT_TRUE(client.events.empty());
  EXPECT_FALSE(client.log().Contains("Hosted Mode - Spawning Player"));
}

TEST_F(NetLauncherTest, PlayerLeftKeepsTheStatusAndShutdownClearsEverything) {
  Side& host = Make("host");
  Side& client = Make("client");
  HostAndJoin(host, client);
  if (HasFatalFailure()) return;
  {
    engine::WorldScope scope(host.world());
    // Nothing in this fixture reports Loaded, so the status is set by hand. It must differ from
    // Disconnected for the test to show that a leaving player does not change it.
    host.launcher->SetConnectionStatus(ConnectionStatus::Loaded, "");
  }
  // Drops the reports of the start-up, so that the first entry afterwards is the one caused by the
  // client leaving.
  host.statuses.clear();

  // The client leaves: its own launcher reports the shutdown and removes every network object.
  {
    engine::WorldScope scope(client.world());
    client.runner()->Shutdown(net::ShutdownReason::Ok, false);
  }
  // One step is enough for the client's side to be cleaned up. The host has to hear of it over the
  // network first and gets a longer wait below.
  net.Step();
  EXPECT_FALSE(client.launcher);
  EXPECT_FALSE(client.object);
  EXPECT_TRUE(client.world().FindAll<net::NetObject>(true).empty());
  ASSERT_FALSE(client.statuses.empty());
  EXPECT_EQ(client.statuses.back(),
            std::make_pair(ConnectionStatus::Disconnected, std::string("User terminated network session!")));
  EXPECT_TRUE(client.log().Contains(engine::LogLevel::Info, "OnShutdown"));

  ASSERT_TRUE(net.StepUntil([&] { return !host.statuses.empty(); }));
  // The report repeats the current status with a new text: the host's session is still Loaded, now
  // with "Player Left".
  EXPECT_EQ(host.statuses.front(), std::make_pair(ConnectionStatus::Loaded, std::string("Player Left")));
  EXPECT_EQ(host.events.back(), "left 1");
  EXPECT_TRUE(host.log().Contains(engine::LogLevel::Info, "Player Left"));
}

TEST_F(NetLauncherTest, HostLeavingEndsTheClientWithTheReasonByName) {
  Side& host = Make("host");
  Side& client = Make("client");
  HostAndJoin(host, client);
  if (HasFatalFailure()) return;
  {
    engine::WorldScope scope(host.world());
    host.runner()->Shutdown(net::ShutdownReason::Ok, true);
  }
  ASSERT_TRUE(net.StepUntil([&] { return !client.launcher; }));
  ASSERT_FALSE(client.statuses.empty());
  // HostLeft has no message of its own in the launcher's table, so the user sees the reason's
  // name, unlike the client above that ended its session itself.
  EXPECT_EQ(client.statuses.back(), std::make_pair(ConnectionStatus::Disconnected, std::string("HostLeft")));
  EXPECT_TRUE(client.world().FindAll<net::NetObject>(true).empty());
}

TEST_F(NetLauncherTest, JoinSessionListsTheOpenSessions) {
  Side& host = Make("host");
  Create(host, "cave", net::SessionMode::Host);
  ASSERT_TRUE(net.StepUntil([&] { return Running(host); }));
  Side& looker = Make("looker");
  engine::Task<bool> joined;
  {
    engine::WorldScope scope(looker.world());
    joined = looker.launcher->JoinSession();
  }
  ASSERT_TRUE(net.StepUntil([&] { return joined.IsDone(); }));
  EXPECT_TRUE(joined.Result());
  ASSERT_EQ(looker.launcher->SessionInfos.size(), 1u);
  EXPECT_EQ(looker.launcher->SessionInfos[0].name, "cave");
}

TEST_F(NetLauncherTest, JoinSessionWithoutAServiceFails) {
  Side& s = Make("alone");
  // A service address nothing answers at.
  NetLauncher::SetRunnerSetup(s.world(), [this](net::SessionRunner& runner, net::SessionArgs*) {
    std::shared_ptr<net::Transport> inner(net.net.network().CreateTransport("alone-x"));
    runner.SetServiceTransport(std::make_shared<net::ServiceTransport>(inner, "nowhere"));
    // The connection gives up after half a second, while the wait below allows 1200 frames, or 20
    // seconds, so the task finishes through the timeout and not through the end of the wait.
    runner.Settings().connectTimeout = 0.5;
  });
  engine::Task<bool> joined;
  {
    engine::WorldScope scope(s.world());
    joined = s.launcher->JoinSession();
  }
  ASSERT_TRUE(net.StepUntil([&] { return joined.IsDone(); }, 1200));
  EXPECT_FALSE(joined.Result());
}

TEST_F(NetLauncherTest, ConnectFailedIsLoggedByReason) {
  Side& s = Make("client");
  Create(s, "nowhere", net::SessionMode::Client);
  ASSERT_TRUE(net.StepUntil([&] { return !s.launcher; }));
  EXPECT_TRUE(s.log().Contains(engine::LogLevel::Error, "OnConnectFailed NoHost"));
  // One failure under two names: the log has the connection's reason, NoHost, and the status has
  // the reason the runner shut down with, GameNotFound.
  EXPECT_EQ(s.statuses.back(), std::make_pair(ConnectionStatus::Disconnected, std::string("GameNotFound")));
}

}  // namespace

namespace {

// Refuses every connect request, as the session manager does once bots took the last seats.
class Doorman : public engine::Component, public net::SessionCallbacks {
 public:
  void OnConnectRequest(net::SessionRunner&, net::ConnectRequest& request, std::span<const uint8_t>) override {
    request.Refuse();
  }
};

// A client turned away from a session whose seats were taken learns it was refused and why: at the
// service once the session is closed there, or by the host before the service heard of it.
TEST_F(NetLauncherTest, AClientTurnedAwayFromATakenSessionLearnsWhy) {
  struct Case {
    const char* name;
    bool closedAtTheService;
    const char* message;
  };
  // Both hosts stay up in the same network, so each case uses its own lobby and peer names;
  // otherwise the second client could meet the first host.
  for (const Case& c : {Case{"closed", true, "GameClosed"}, Case{"refused by the host", false, "ConnectionRefused"}}) {
    SCOPED_TRACE(c.name);
    Side& host = Make(std::string("host-") + (c.closedAtTheService ? "a" : "b"));
    const std::string lobby = c.closedAtTheService ? "cave" : "den";
    Create(host, lobby, net::SessionMode::Host);
    ASSERT_TRUE(net.StepUntil([&] { return Running(host); }));
    {
      engine::WorldScope scope(host.world());
      if (c.closedAtTheService) {
        // In this case the service itself knows that the session is closed and turns the client
        // away, so the host is not asked.
        host.runner()->SetSessionOpen(false);
        host.runner()->SetSessionVisible(false);
      } else {
        // Here the service still lists the session as open and passes the client on; the refusal
        // comes from the host's callback.
        host.runner()->AddCallbackTarget(&host.object->AddComponent<Doorman>());
      }
    }
    for (int i = 0; i < 30; ++i) net.Step();  // the service hears of the flags
    Side& client = Make(std::string("client-") + (c.closedAtTheService ? "a" : "b"));
    Create(client, lobby, net::SessionMode::Client);
    ASSERT_TRUE(net.StepUntil([&] { return !client.launcher; }));
    // The log line is the same in both cases. Only the shutdown reason in the last status tells
    // who refused: GameClosed for the service, ConnectionRefused for the host.
    EXPECT_TRUE(client.log().Contains(engine::LogLevel::Error, "OnConnectFailed Refused"));
    ASSERT_FALSE(client.statuses.empty());
    EXPECT_EQ(client.statuses.back(), std::make_pair(ConnectionStatus::Disconnected, std::string(c.message)));
  }
}

}  // namespace
