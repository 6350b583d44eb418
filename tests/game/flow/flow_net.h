#pragma once
// Peers of the flow tests on one loopback network, with the session service (the relay core) in the
// same process. Every runner a peer's launchers create gets a fresh service connection.

#include <memory>
#include <string>

#include "engine/log.h"
#include "game/session/net_launcher.h"
#include "net/net_harness.h"
#include "net/service_transport.h"
#include "relay/relay_server.h"

namespace flow_testing {

inline engine::LogOptions QuietLog(std::string name) {
  engine::LogOptions o;
  o.name = std::move(name);
  o.console = false;
  return o;
}

class FlowNet {
 public:
  explicit FlowNet(uint64_t seed = 11, net_testing::Setup setup = {})
      : net(seed, std::move(setup)), relayLog(QuietLog("relay")) {
    relayTransport = net.network().CreateTransport("relay");
    EXPECT_TRUE(relayTransport->Listen("relay"));
    relay = std::make_unique<relay::RelayServer>(*relayTransport, relayLog, net.clock());
    net.AddStepper([this] { relay->Service(); });
  }

  // A peer whose launchers reach the session service.
  net_testing::Peer& AddPeer(const std::string& name) {
    net_testing::Peer& p = net.AddPeer(name);
    // The harness's own runner is never started; only the launchers' runners play.
    auto counter = std::make_shared<int>(0);
    net_testing::Peer* peer = &p;
    Sources::Network::NetLauncher::SetRunnerSetup(
        *p.world, [this, name, counter, peer](net::SessionRunner& runner, net::SessionArgs*) {
          if (runner.ServiceConnection()) return;
          std::shared_ptr<net::Transport> inner(net.network().CreateTransport(name + "-" + std::to_string(++*counter)));
          runner.SetServiceTransport(std::make_shared<net::ServiceTransport>(inner, "relay"));
          (void)peer;
        });
    return p;
  }

  void Step(double dt = 1.0 / 60.0) { net.Step(dt); }
  // Steps until `done` holds, at most `frames` frames.
  bool StepUntil(const std::function<bool()>& done, int frames = 600) {
    for (int i = 0; i < frames; ++i) {
      if (done()) return true;
      Step();
    }
    return done();
  }

  net_testing::Harness net;
  engine::Log relayLog;
  std::unique_ptr<net::LoopbackTransport> relayTransport;
  std::unique_ptr<relay::RelayServer> relay;
};

}  // namespace flow_testing
