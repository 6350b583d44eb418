// Runners on both sides of the session service, with the relay core in the same process over the
// loopback transport.

#include <gtest/gtest.h>

#include "engine/log.h"
#include "net/service_transport.h"
#include "net_harness.h"
#include "relay/relay_server.h"

namespace {

using net::SessionMode;
using net::ShutdownReason;
using net_testing::Harness;
using net_testing::Peer;
using Properties = std::map<std::string, int32_t>;

// One replicated value is enough to prove that state travels from a host to a client. The brace
// initialiser hands the component to its value on construction.
class Counter : public net::NetComponent {
 public:
  net::Replicated<int32_t> Value{this};
};

// Passed to the harness as the world setup, so host and client know the same "Counter" template
// and a spawn on one side can be built on the other.
void SetupWorld(engine::World& world) {
  world.RegisterTemplate("Counter", [](engine::SceneObject& root, engine::World&) {
    root.AddComponent<net::NetObject>();
    root.AddComponent<Counter>();
  });
}

// Console output is off so that the relay's log does not mix with the test output.
engine::LogOptions QuietLog(std::string name) {
  engine::LogOptions o;
  o.name = std::move(name);
  o.console = false;
  return o;
}

// Defaults let a table row give only what matters to it. Two players is room for the host and one
// client; the host takes a place itself, so a limit of 1 means full from the start.
struct StartRequest {
  SessionMode mode = SessionMode::HostOrClient;
  std::optional<std::string> name = {};
  Properties properties = {};
  int32_t players = 2;
};

// A relay and its peers on one loopback network.
class Relayed {
 public:
  // The transport must listen before a peer tries to connect. The stepper captures this, so the
  // object has to stay at its address for as long as the harness steps.
  explicit Relayed(uint64_t seed = 31) : net(seed, SetupWorld), relayLog(QuietLog("relay")) {
    relayTransport = net.network().CreateTransport("relay");
    EXPECT_TRUE(relayTransport->Listen("relay"));
    relay = std::make_unique<relay::RelayServer>(*relayTransport, relayLog, net.clock());
    net.AddStepper([this] {
      // A paused relay is merely not serviced. Its connections are not closed, so the peers notice
      // only by silence.
      if (!relayPaused) relay->Service();
    });
  }

  // The service transport wraps the peer's own transport and aims it at the relay's listening
  // name. The runner is not started here, which leaves tests free to join the lobby or change
  // settings first.
  Peer& AddPeer(const std::string& name) {
    Peer& p = net.AddPeer(name);
    p.runner->SetServiceTransport(std::make_shared<net::ServiceTransport>(p.transport, "relay"));
    return p;
  }

  // Starts with no transport given, so the runner goes through its service connection.
  engine::Task<net::StartResult> Begin(Peer& p, const StartRequest& request) {
    // The scope covers only the call. The returned task is finished by later steps of the network,
    // so callers have to keep stepping until it is done.
    engine::WorldScope scope(*p.world);
    net::SessionArgs args;
    args.mode = request.mode;
    args.sessionName = request.name;
    args.properties = request.properties;
    args.playerCount = request.players;
    args.sceneManager = p.scenes;
    return p.runner->Start(args);
  }

  // Steps one frame at a time and stops as soon as the task is done. A start that outlasts the
  // frames comes back as a failure with reason Error, so a test expecting a particular reason also
  // catches a stall.
  net::StartResult Start(Peer& p, const StartRequest& request, int frames = 60) {
    auto task = Begin(p, request);
    for (int i = 0; i < frames && !task.IsDone(); ++i) net.Step();
    return task.IsDone() ? task.Result() : net::StartResult{false, ShutdownReason::Error, "still pending"};
  }

  // Uses EXPECT because gtest's ASSERT macros only work in functions returning void. A failed
  // start is reported, but the test goes on with the peer.
  Peer& Started(const std::string& name, const StartRequest& request) {
    Peer& p = AddPeer(name);
    EXPECT_TRUE(Start(p, request).ok) << name;
    return p;
  }

  // The list is copied into a member so that the returned pointer outlives the call. It holds
  // until the next call, which replaces the list; a name that is not there gives null.
  const net::wire::SessionHeader* Listed(const std::string& name) {
    sessions = relay->Sessions();
    for (const auto& s : sessions)
      if (s.name == name) return &s;
    return nullptr;
  }

  // Declaration order matters: members are destroyed in reverse, so the relay goes before the
  // transport, the log and the harness clock it was built on.
  Harness net;
  engine::Log relayLog;
  std::unique_ptr<net::LoopbackTransport> relayTransport;
  std::unique_ptr<relay::RelayServer> relay;
  std::vector<net::wire::SessionHeader> sessions;
  bool relayPaused = false;
};

// The two sets differ only in the value of one property, 0 against 1, which is enough to keep an
// unnamed request from matching.
const Properties kQuick{{"custom", 0}};
const Properties kNamed{{"custom", 1}};

// Rows are filled by position, so a field added or moved here shifts every row below. The trailing
// defaults describe a joiner that gets in as a client, leaving one session on the relay.
struct MatchCase {
  const char* name;
  StartRequest host;
  // What the host does once it runs.
  bool closeSession = false;
  // Hiding keeps a session out of unnamed matching only; a request with its name still gets in.
  bool hideSession = false;
  bool refuseRequests = false;
  StartRequest joiner;
  // Outcome for the joiner.
  bool ok = true;
  // The joiner found nothing to join and became the server of a session of its own, so these rows
  // also expect two sessions.
  bool joinerHosts = false;
  ShutdownReason reason = ShutdownReason::Ok;
  // None means that no connect failure may be reported at all. A host whose name is taken fails
  // with ServerInRoom, yet it was never connecting to a host.
  net::ConnectFailReason connectFail = net::ConnectFailReason::None;
  int sessionsAfter = 1;
};

TEST(RelaySessionTest, Matchmaking) {
  Relayed t;
  using M = SessionMode;
  // An unnamed request passes over full, closed and hidden sessions and hosts instead, while a
  // named one gets the reason for its failure. A name also outweighs properties: a joiner asking
  // for "cave" with custom 0 enters the session that has custom 1.
  const MatchCase cases[] = {
      {"auto join", {M::HostOrClient, {}, kQuick}, false, false, false, {M::HostOrClient, {}, kQuick}},
      {"properties that differ host anew",
       {M::HostOrClient, {}, kNamed},
       false,
       false,
       false,
       {M::HostOrClient, {}, kQuick},
       true,
       true,
       ShutdownReason::Ok,
       net::ConnectFailReason::None,
       2},
      {"named host-or-client joins", {M::Host, "cave", kNamed}, false, false, false, {M::HostOrClient, "cave", kQuick}},
      {"named host-or-client hosts a missing one",
       {M::Host, "cave", kNamed},
       false,
       false,
       false,
       {M::HostOrClient, "pit", kNamed},
       true,
       true,
       ShutdownReason::Ok,
       net::ConnectFailReason::None,
       2},
      {"named host collision",
       {M::Host, "cave", kNamed},
       false,
       false,
       false,
       {M::Host, "cave", kNamed},
       false,
       false,
       ShutdownReason::ServerInRoom},
      {"unknown name",
       {M::Host, "cave", kNamed},
       false,
       false,
       false,
       {M::Client, "pit"},
       false,
       false,
       ShutdownReason::GameNotFound,
       net::ConnectFailReason::NoHost},
      {"full session",
       {M::Host, "cave", kNamed, 1},
       false,
       false,
       false,
       {M::Client, "cave"},
       false,
       false,
       ShutdownReason::GameIsFull,
       net::ConnectFailReason::ServerFull},
      {"full session is not auto-joined",
       {M::HostOrClient, {}, kQuick, 1},
       false,
       false,
       false,
       {M::HostOrClient, {}, kQuick},
       true,
       true,
       ShutdownReason::Ok,
       net::ConnectFailReason::None,
       2},
      {"closed session",
       {M::Host, "cave", kNamed},
       true,
       false,
       false,
       {M::Client, "cave"},
       false,
       false,
       ShutdownReason::GameClosed,
       net::ConnectFailReason::Refused},
      {"closed session is not auto-joined",
       {M::HostOrClient, {}, kQuick},
       true,
       false,
       false,
       {M::HostOrClient, {}, kQuick},
       true,
       true,
       ShutdownReason::Ok,
       net::ConnectFailReason::None,
       2},
      {"invisible session is not auto-joined",
       {M::HostOrClient, {}, kQuick},
       false,
       true,
       false,
       {M::HostOrClient, {}, kQuick},
       true,
       true,
       ShutdownReason::Ok,
       net::ConnectFailReason::None,
       2},
      {"invisible session is joined by name", {M::Host, "cave", kNamed}, false, true, false, {M::Client, "cave"}},
      {"refused connect request",
       {M::Host, "cave", kNamed},
       false,
       false,
       true,
       {M::Client, "cave"},
       false,
       false,
       ShutdownReason::ConnectionRefused,
       net::ConnectFailReason::Refused},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own network and relay, since a "cave" left from one row would collide with
    // the next.
    Relayed t;
    Peer& host = t.Started("host", c.host);
    ASSERT_TRUE(host.runner->IsServer());
    host.recorder->refuseConnections = c.refuseRequests;
    if (c.closeSession) host.runner->SetSessionOpen(false);
    if (c.hideSession) host.runner->SetSessionVisible(false);
    // Gives the open and visible flags time to reach the relay before the joiner's request does.
    t.net.StepFrames(3);

    Peer& joiner = t.AddPeer("joiner");
    const net::StartResult r = t.Start(joiner, c.joiner);
    // The joiner's task can finish before the host and the relay have taken note, so a few more
    // frames pass before their side is checked.
    t.net.StepFrames(10);
    EXPECT_EQ(r.ok, c.ok) << r.message;
    if (c.ok) {
      EXPECT_EQ(joiner.runner->IsServer(), c.joinerHosts);
      EXPECT_EQ(joiner.runner->IsClient(), !c.joinerHosts);
      // Slot 0 is the host's own player and slot 1 the joiner. When the joiner hosts elsewhere,
      // this host must see only itself.
      EXPECT_EQ(host.recorder->joined, c.joinerHosts ? std::vector<int>{0} : (std::vector<int>{0, 1}));
      if (!c.joinerHosts) {
        // Also holds for sessions started without a name: both sides must report the same one.
        EXPECT_EQ(joiner.runner->Session().name, host.runner->Session().name);
      }
    } else {
      EXPECT_EQ(r.reason, c.reason);
      // Comparing whole vectors checks the count as well: exactly one shutdown, with this reason.
      EXPECT_EQ(joiner.recorder->shutdowns, std::vector<ShutdownReason>{c.reason});
      const std::vector<net::ConnectFailReason> fails = c.connectFail == net::ConnectFailReason::None
                                                            ? std::vector<net::ConnectFailReason>{}
                                                            : std::vector<net::ConnectFailReason>{c.connectFail};
      EXPECT_EQ(joiner.recorder->connectFailures, fails);
      EXPECT_EQ(host.recorder->joined, std::vector<int>{0});
    }
    EXPECT_TRUE(host.runner->IsRunning());
    // The relay's own list still holds closed and hidden sessions, so those rows count them too.
    EXPECT_EQ(t.relay->Sessions().size(), static_cast<size_t>(c.sessionsAfter));
    // The host's session counts only those who are in it.
    const auto* s = t.Listed(host.runner->Session().name);
    ASSERT_NE(s, nullptr);
    // For example 2 after the auto join, but 1 when the joiner was refused or went on to host.
    EXPECT_EQ(s->playerCount, c.ok && !c.joinerHosts ? 2 : 1);
    EXPECT_EQ(t.relay->Stats().malformedDropped, 0u);
  }
}

TEST(RelaySessionTest, AJoinedClientPlaysThroughTheRelay) {
  Relayed t;
  Peer& host = t.Started("host", {SessionMode::Host, "cave", kNamed});
  Peer& client = t.Started("client", {SessionMode::Client, "cave"});
  net::NetObject* o = nullptr;
  {
    engine::WorldScope scope(*host.world);
    o = host.runner->Spawn("Counter");
  }
  ASSERT_NE(o, nullptr);
  o->Owner().Get<Counter>()->Value = 42;
  t.net.StepFrames(20);
  // Objects are matched by network id. A null here means the spawn did not arrive within the 20
  // frames.
  net::NetObject* copy = client.runner->FindObject(o->Id());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Owner().Get<Counter>()->Value, 42);
  EXPECT_EQ(client.runner->LocalPlayer(), net::PlayerSlot(1));
  EXPECT_EQ(client.recorder->connected, 1);
  // Shows that the value came by way of the relay and that more than the join itself was relayed.
  EXPECT_GT(t.relay->Stats().messagesRelayed, 10u);
  EXPECT_EQ(t.relay->Stats().forwardsRefused, 0u);
}

// Both ways of leaving must end alike for those who stay; only the time until they notice differs.
struct LeaveCase {
  const char* name;
  bool hostLeaves;  // else the client
  bool silently;    // stops answering rather than shutting down
};

TEST(RelaySessionTest, Leaving) {
  Relayed t;
  const LeaveCase cases[] = {
      {"host shuts down", true, false},
      {"host falls silent", true, true},
      {"client shuts down", false, false},
      {"client falls silent", false, true},
  };
  for (const LeaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    Relayed t;
    Peer& host = t.Started("host", {SessionMode::Host, "cave", kNamed});
    Peer& client = t.Started("client", {SessionMode::Client, "cave"});
    t.net.StepFrames(5);
    Peer& leaving = c.hostLeaves ? host : client;
    if (c.silently) {
      // A paused peer says no goodbye, so the relay can find out only by its transport's time-out.
      leaving.paused = true;
    } else {
      engine::WorldScope scope(*leaving.world);
      leaving.runner->Shutdown(ShutdownReason::Ok, false);
    }
    // Silence counts once the transport's time-out has passed.
    t.net.StepSeconds(c.silently ? net::LoopbackTransport::kDefaultTimeout + 1.0 : 0.5);
    if (c.hostLeaves) {
      // The client hears HostLeft even when the host merely fell silent, because the relay is
      // still there to tell it. The session goes with its host.
      EXPECT_EQ(client.recorder->shutdowns, std::vector<ShutdownReason>{ShutdownReason::HostLeft});
      EXPECT_EQ(client.recorder->disconnected, 1);
      EXPECT_TRUE(t.relay->Sessions().empty());
    } else {
      // A leaving client frees its slot while the session lives on, with the host alone in it.
      EXPECT_EQ(host.recorder->left, std::vector<int>{1});
      EXPECT_TRUE(host.runner->IsRunning());
      const auto* s = t.Listed("cave");
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->playerCount, 1);
    }
  }
}

TEST(RelaySessionTest, LosingTheServiceEndsTheSessionOnEverySide) {
  Relayed t;
  Peer& host = t.Started("host", {SessionMode::Host, "cave", kNamed});
  Peer& client = t.Started("client", {SessionMode::Client, "cave"});
  // With the relay silent nobody can report HostLeft, so host and client each run into their own
  // time-out.
  t.relayPaused = true;
  t.net.StepSeconds(net::LoopbackTransport::kDefaultTimeout + 1.0);
  for (Peer* p : {&host, &client})
    EXPECT_EQ(p->recorder->shutdowns, std::vector<ShutdownReason>{ShutdownReason::ConnectionTimeout})
        << p->world->Name();
  EXPECT_EQ(client.recorder->disconnected, 1);
}

// Frames for a change of the lobby's list to reach it: the relay pushes changes every 0.25 s at most.
constexpr int kListWait = 20;

TEST(RelaySessionTest, TheLobbyGetsTheListOnJoiningAndWheneverItChanges) {
  Relayed t;
  Peer& watcher = t.AddPeer("watcher");
  // The lambda runs at once, so the world scope ends before the network is stepped.
  engine::Task<bool> joined = [&] {
    engine::WorldScope scope(*watcher.world);
    return watcher.runner->JoinLobby();
  }();
  t.net.StepFrames(10);
  ASSERT_TRUE(joined.IsDone());
  EXPECT_TRUE(joined.Result());
  // Joining delivers the current list even when there are no sessions: one callback with an empty
  // list, rather than none.
  ASSERT_EQ(watcher.recorder->sessionLists.size(), 1u);
  EXPECT_TRUE(watcher.recorder->sessionLists.back().empty());
  EXPECT_FALSE(watcher.runner->IsRunning());

  // Looks up the last list on each call, because a reference kept across steps could dangle once
  // the recorder's vector grows.
  auto latest = [&]() -> const std::vector<net::SessionInfo>& { return watcher.recorder->sessionLists.back(); };
  Peer& host = t.Started("host", {SessionMode::Host, "cave", kNamed});
  t.net.StepFrames(kListWait);
  ASSERT_EQ(latest().size(), 1u);
  EXPECT_EQ(latest()[0].name, "cave");
  EXPECT_EQ(latest()[0].properties, kNamed);
  EXPECT_EQ(latest()[0].playerCount, 1);
  EXPECT_EQ(latest()[0].maxPlayers, 2);
  EXPECT_TRUE(latest()[0].isOpen);

  t.Started("client", {SessionMode::Client, "cave"});
  t.net.StepFrames(kListWait);
  ASSERT_EQ(latest().size(), 1u);
  EXPECT_EQ(latest()[0].playerCount, 2);

  host.runner->SetSessionOpen(false);
  t.net.StepFrames(kListWait);
  ASSERT_EQ(latest().size(), 1u);
  EXPECT_FALSE(latest()[0].isOpen);

  // Changes within one push interval make one push.
  const size_t before = watcher.recorder->sessionLists.size();
  host.runner->SetSessionOpen(true);
  host.runner->SetSessionVisible(false);
  t.net.StepFrames(kListWait);
  // Exactly one more list for two changes. It is empty because the session is hidden from the
  // lobby, though it is still hosted.
  EXPECT_EQ(watcher.recorder->sessionLists.size(), before + 1);
  EXPECT_TRUE(latest().empty());

  // A start after the lobby reuses its connection.
  const auto service = watcher.runner->ServiceConnection();
  ASSERT_TRUE(t.Start(watcher, {SessionMode::HostOrClient, {}, kQuick}).ok);
  EXPECT_EQ(watcher.runner->ServiceConnection(), service);
  EXPECT_TRUE(watcher.runner->IsServer());
  // Watcher, host and client make three. A second connection for the watcher's start would have
  // made four.
  EXPECT_EQ(t.relay->Stats().peers, 3u);
}

TEST(RelaySessionTest, FlagsSetWhileTheHostStartsStaySet) {
  Relayed t;
  Peer& host = t.AddPeer("host");
  auto task = t.Begin(host, {SessionMode::Host, "cave", kNamed});
  // No frame has been stepped since the start began, so there is no session on the relay yet to
  // update. The runner has to keep the flag until there is one.
  host.runner->SetSessionOpen(false);
  for (int i = 0; i < 60 && !task.IsDone(); ++i) t.net.Step();
  ASSERT_TRUE(task.IsDone() && task.Result().ok);
  EXPECT_FALSE(host.runner->Session().isOpen);
  // A later change of the other flag must not reopen it.
  host.runner->SetSessionVisible(true);
  // An update carries both flags, so changing visibility sends the open flag again, and it must be
  // sent as closed.
  t.net.StepFrames(5);
  const auto* s = t.Listed("cave");
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(s->open);
}

TEST(RelaySessionTest, AServiceThatCannotBeReachedFailsTheLobbyAndTheStart) {
  Relayed t;
  // Goes straight to the harness, because the peer needs a service address that nobody listens on
  // instead of the relay's.
  Peer& p = t.net.AddPeer("p");
  p.runner->SetServiceTransport(std::make_shared<net::ServiceTransport>(p.transport, "nowhere"));
  engine::Task<bool> joined = [&] {
    engine::WorldScope scope(*p.world);
    return p.runner->JoinLobby();
  }();
  t.net.StepSeconds(1.0);
  ASSERT_TRUE(joined.IsDone());
  EXPECT_FALSE(joined.Result());

  Peer& q = t.net.AddPeer("q");
  q.runner->SetServiceTransport(std::make_shared<net::ServiceTransport>(q.transport, "nowhere"));
  const net::StartResult r = t.Start(q, {SessionMode::HostOrClient, {}, kQuick});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.reason, ShutdownReason::ConnectionTimeout);
  EXPECT_EQ(q.recorder->connectFailures, std::vector<net::ConnectFailReason>{net::ConnectFailReason::Timeout});
  // HostOrClient must not fall back to hosting when the service is out of reach, or the session
  // would be one nobody can find.
  EXPECT_FALSE(q.runner->IsServer());
}

TEST(RelaySessionTest, NothingTicksBeforeHostOrClientIsResolved) {
  Relayed t;
  // The relay answers nothing: the start waits, neither host nor client, then times out.
  Peer& p = t.net.AddPeer("p");
  // This transport listens but nothing services it, so the start stays pending instead of failing
  // at once.
  auto silent = t.net.network().CreateTransport("silent");
  ASSERT_TRUE(silent->Listen("silent"));
  p.runner->SetServiceTransport(std::make_shared<net::ServiceTransport>(p.transport, "silent"));
  auto task = t.Begin(p, {SessionMode::HostOrClient, {}, kQuick});
  t.net.StepSeconds(1.0);
  EXPECT_FALSE(task.IsDone());
  EXPECT_FALSE(p.runner->IsServer());
  EXPECT_FALSE(p.runner->IsClient());
  // Until the answer comes the runner has no role, and a tick counted now would belong to neither.
  EXPECT_EQ(p.runner->Tick(), 0u);
  // One second has already passed, so this carries the start beyond its connect time-out.
  t.net.StepSeconds(p.runner->Settings().connectTimeout);
  ASSERT_TRUE(task.IsDone());
  EXPECT_EQ(task.Result().reason, ShutdownReason::ConnectionTimeout);
}

// Host and client reach each other over both legs, host to relay and relay to client: the round trip
// each side steers by must be the sum, not its own leg.
TEST(RelaySessionTest, ARoundTripThroughTheRelayCountsBothLegs) {
  Relayed t;
  Peer& host = t.AddPeer("host");
  Peer& client = t.AddPeer("client");
  auto link = [&](const net::LoopbackTransport& peer, double oneWay) {
    // Link settings go one way, so both directions are set.
    t.net.network().SetLinkSettings(peer, *t.relayTransport, {oneWay});
    t.net.network().SetLinkSettings(*t.relayTransport, peer, {oneWay});
  };
  link(*host.transport, 0.040);
  link(*client.transport, 0.010);
  ASSERT_TRUE(t.Start(host, {SessionMode::Host, "cave", kNamed}, 120).ok);
  ASSERT_TRUE(t.Start(client, {SessionMode::Client, "cave"}, 120).ok);
  // Fine steps, so that a frame's wait adds little to the round trips the transports measure.
  t.net.StepSeconds(5.0, 0.001);
  // One way is 40 + 10 = 50 ms, so the round trip is 100 ms. The client's own leg would give 20 ms
  // and the host's 80 ms, both outside the 15 ms tolerance.
  EXPECT_NEAR(client.runner->ConnectionStats().rttSeconds, 0.100, 0.015);
  EXPECT_NEAR(host.runner->ConnectionStats(net::PlayerSlot(1)).rttSeconds, 0.100, 0.015);
}

TEST(RelaySessionTest, AnInvalidRequestFailsBeforeTheServiceIsAsked) {
  Relayed t;
  // In turn: a control character in the name, a client without a name, one player above the limit,
  // and a NUL in a property name. The explicit length of 7 keeps the NUL, where a plain literal
  // would end at "cus".
  const StartRequest cases[] = {
      {SessionMode::Host, "line\nbreak", kNamed},
      {SessionMode::Client, {}, {}},
      {SessionMode::HostOrClient, {}, kQuick, net::relay_wire::kMaxPlayerLimit + 1},
      {SessionMode::HostOrClient, {}, {{std::string("cus\0tom", 7), 0}}},
  };
  for (const StartRequest& request : cases) {
    Peer& p = t.AddPeer("p");
    // Two frames are plenty, as the answer must come from the runner's own check and not from the
    // relay.
    const net::StartResult r = t.Start(p, request, 2);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason, ShutdownReason::InvalidArguments) << r.message;
  }
  // Together with the empty session list this shows that no bad request was sent for the relay to
  // drop.
  EXPECT_EQ(t.relay->Stats().malformedDropped, 0u);
  EXPECT_TRUE(t.relay->Sessions().empty());
}

}  // namespace
