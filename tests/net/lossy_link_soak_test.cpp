// Soak (about a minute of wall clock): a host and a client over real UDP through the session
// service, the client's link through a lossy proxy, 100 ms and 20 % loss each way. The client must
// get its player and the level, whose full snapshot takes many datagrams, and keep its link while
// the session plays; every wait is on a condition, with a generous cap.

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "engine/log.h"
#include "lossy_udp_proxy.h"
#include "net/service_transport.h"
#include "net/udp_transport.h"
#include "net_harness.h"
#include "relay/relay_server.h"

namespace {

using net_testing::Harness;
using net_testing::LossyUdpProxy;
using net_testing::Peer;

// A level object with a fair amount of state, so the level's full snapshot needs many datagrams.
class Crate : public net::NetComponent {
 public:
  net::Replicated<engine::Vector3> A{this}, B{this}, C{this}, D{this}, E{this}, F{this}, G{this}, H{this}, I{this},
      J{this}, K{this}, L{this};
  net::Replicated<int32_t> Counter{this};
  std::vector<int32_t> Words() {
    std::vector<int32_t> w;
    GetNetObject()->StoreWords(w);
    return w;
  }
};

class Avatar : public net::NetComponent {
 public:
  net::Replicated<int32_t> Steps{this};
};

constexpr int kCrates = 160;
constexpr double kConvergeSeconds = 30;

void SetupWorld(engine::World& world) {
  world.RegisterTemplate("Avatar", [](engine::SceneObject& root, engine::World&) {
    root.AddComponent<net::NetObject>();
    root.AddComponent<Avatar>();
  });
  world.Scenes().SetBuildList({{"Start", [](engine::Scene&, engine::World&) { return true; }},
                               {"Yard", [](engine::Scene&, engine::World& w) {
                                  for (int i = 0; i < kCrates; ++i) {
                                    auto& o = w.CreateObject("Crate" + std::to_string(i));
                                    o.AddComponent<net::NetObject>();
                                    o.AddComponent<Crate>();
                                  }
                                  return true;
                                }}});
}

engine::LogOptions QuietLog() {
  engine::LogOptions o;
  o.name = "relay";
  o.console = false;
  return o;
}

Crate* CrateOf(Peer& p, uint32_t i) {
  net::NetObject* o = p.runner->FindObject(net::SceneObjectId(1, i));
  return o ? o->Owner().Get<Crate>() : nullptr;
}

class LossyLinkSoakTest : public ::testing::Test {
 protected:
  LossyLinkSoakTest() : net(17, SetupWorld), relayLog(QuietLog()) {
    net::UdpTransportSettings s;
    s.maxMessageBytes = net::relay_wire::kMaxMessageBytes;
    relayUdp = std::make_unique<net::UdpTransport>(s);
    EXPECT_TRUE(relayUdp->Listen("127.0.0.1:0"));
    relay = std::make_unique<relay::RelayServer>(*relayUdp, relayLog, net.clock());
    net.AddStepper([this] { relay->Service(); });
    proxy = std::make_unique<LossyUdpProxy>(relayUdp->Port(), LossyUdpProxy::Leg{0.1, 0.2},
                                            LossyUdpProxy::Leg{0.1, 0.2}, 2026);
    EXPECT_NE(proxy->Port(), 0);
  }

  Peer& AddPeer(const std::string& name, uint16_t port) {
    Peer& p = net.AddPeer(name);
    p.runner->SetServiceTransport(net::MakeUdpServiceTransport("127.0.0.1:" + std::to_string(port)));
    return p;
  }

  engine::Task<net::StartResult> Begin(Peer& p, net::SessionMode mode) {
    engine::WorldScope scope(*p.world);
    net::SessionArgs args;
    args.mode = mode;
    args.sessionName = "soak";
    args.playerCount = 2;
    args.sceneManager = p.scenes;
    return p.runner->Start(args);
  }

  // Steps every world at real time until `done` or `seconds` of wall clock passed; `each` runs
  // every frame. True when `done` came.
  bool RunUntil(double seconds, const std::function<bool()>& done, const std::function<void()>& each = {}) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto last = start;
    while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(4));  // pacing only: frames of real time
      const auto now = Clock::now();
      const double dt = std::chrono::duration<double>(now - last).count();
      last = now;
      net.Step(std::min(dt, 0.1));
      if (each) each();
    }
    return done();
  }

  Harness net;
  engine::Log relayLog;
  std::unique_ptr<net::UdpTransport> relayUdp;
  std::unique_ptr<relay::RelayServer> relay;
  std::unique_ptr<LossyUdpProxy> proxy;
};

TEST_F(LossyLinkSoakTest, SoakAClientBehindALossyLinkGetsItsPlayerAndTheLevelAndKeepsTheLinkForAMinute) {
  Peer& host = AddPeer("host", relayUdp->Port());
  Peer& client = AddPeer("client", proxy->Port());
  host.recorder->provideInput = false;
  client.recorder->provideInput = false;

  auto hosting = Begin(host, net::SessionMode::Host);
  ASSERT_TRUE(RunUntil(20, [&] { return hosting.IsDone(); }));
  ASSERT_TRUE(hosting.Result().ok) << hosting.Result().message;
  net.SetActiveScene(host, 1);
  ASSERT_TRUE(RunUntil(20, [&] { return host.recorder->sceneLoadsDone == 1; }));
  // Every crate holds state of its own: the level's full snapshot is many datagrams.
  std::mt19937 random(5);
  std::uniform_real_distribution<float> coordinate(-2000.0f, 2000.0f);
  for (uint32_t i = 0; i < kCrates; ++i) {
    Crate* c = CrateOf(host, i);
    ASSERT_NE(c, nullptr);
    for (auto* v : {&c->A, &c->B, &c->C, &c->D, &c->E, &c->F, &c->G, &c->H, &c->I, &c->J, &c->K, &c->L})
      *v = engine::Vector3{coordinate(random), coordinate(random), coordinate(random)};
  }

  // The host spawns the client's player as soon as it joins.
  net::NetId avatar = net::kNoNetId;
  auto spawnPlayers = [&] {
    if (avatar != net::kNoNetId) return;
    for (int slot : host.recorder->joined) {
      if (slot == net::PlayerSlot::Host().id) continue;
      engine::WorldScope scope(*host.world);
      net::NetObject* o = host.runner->Spawn("Avatar", {}, engine::IdentityRotation(), net::PlayerSlot{slot});
      ASSERT_NE(o, nullptr);
      avatar = o->Id();
      return;
    }
  };
  auto joining = Begin(client, net::SessionMode::Client);
  ASSERT_TRUE(RunUntil(
      30, [&] { return joining.IsDone(); }, spawnPlayers));
  ASSERT_TRUE(joining.Result().ok) << joining.Result().message;

  auto converged = [&] {
    for (uint32_t i = 0; i < kCrates; ++i) {
      Crate* h = CrateOf(host, i);
      Crate* c = CrateOf(client, i);
      if (!c || c->Words() != h->Words()) return false;
    }
    return true;
  };
  auto hasPlayer = [&] {
    net::NetObject* o = avatar == net::kNoNetId ? nullptr : client.runner->FindObject(avatar);
    return o && o->InputAuthority() == client.runner->LocalPlayer();
  };
  ASSERT_TRUE(RunUntil(
      kConvergeSeconds, [&] { return hasPlayer() && client.recorder->sceneLoadsDone == 1 && converged(); },
      spawnPlayers))
      << "the client never got its player and the level: player " << hasPlayer() << ", level loads "
      << client.recorder->sceneLoadsDone << ", in step " << converged() << ", snapshots received "
      << client.runner->Stats().snapshotsReceived << " of " << host.runner->Stats().snapshotsSent << " ("
      << host.runner->Stats().snapshotBytesSent << " bytes)";
  // The first snapshot the client got was the whole level.
  EXPECT_GT(host.runner->Stats().snapshotBytesSent, 12u * 1200u) << "the level's snapshot should take many datagrams";

  // A minute of play: the host changes a crate every frame and the player's state now and then.
  int frame = 0;
  RunUntil(
      60, [&] { return !client.runner->IsRunning() || !host.runner->IsRunning(); },
      [&] {
        ++frame;
        CrateOf(host, frame % kCrates)->Counter = frame;
        if (frame % 30 == 0) host.runner->FindObject(avatar)->Owner().Get<Avatar>()->Steps = frame;
      });
  EXPECT_TRUE(client.runner->IsRunning());
  EXPECT_TRUE(host.runner->IsRunning());
  EXPECT_TRUE(client.recorder->shutdowns.empty())
      << "the client's session ended: " << net::ShutdownReasonName(client.recorder->shutdowns.front()) << " after "
      << frame << " frames";
  EXPECT_EQ(client.recorder->disconnected, 0);
  EXPECT_TRUE(host.recorder->left.empty());
  // Still in step: once the host stops changing things the client catches up.
  EXPECT_TRUE(RunUntil(30, [&] {
    return converged() && hasPlayer() &&
           client.runner->FindObject(avatar)->Owner().Get<Avatar>()->Steps ==
               host.runner->FindObject(avatar)->Owner().Get<Avatar>()->Steps;
  }));
  EXPECT_GT(proxy->Dropped(), 100u);
}

}  // namespace
