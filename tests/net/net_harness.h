/*
 * Runs several engine worlds in one process for networking tests, each with its own runner,
 * recorder and loopback transport. AddPeer builds a world, Start drives the runner's start task by
 * stepping everything, and Step then moves the unpaused worlds on frame by frame. Time is manual:
 * the network has one clock that Step advances, while a peer's world is given a clock of its own.
 * The recorder turns session callbacks into plain lists and counters for tests to read afterwards.
 * Harness calls into a single world are made inside a WorldScope for it.
 */
#pragma once
// Host and client worlds in one process over the loopback transport, stepped frame by frame.

#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/scene_object.h"
#include "engine/time.h"
#include "engine/world.h"
#include "net/loopback_transport.h"
#include "net/runner.h"
#include "net/scene_manager.h"
#include "support/test_world.h"

#include <gtest/gtest.h>

namespace net_testing {

struct TestInput {
  uint32_t tick = 0;
  float x = 0.0f;
};

// Records what the runner reports and supplies tick input.
class Recorder : public engine::Component, public net::SessionCallbacks {
 public:
  std::vector<int> joined, left;
  std::vector<net::ShutdownReason> shutdowns;
  std::vector<net::ConnectFailReason> connectFailures;
  std::vector<std::vector<uint8_t>> tokens;  // connection tokens of connect requests
  std::vector<std::vector<net::SessionInfo>> sessionLists;
  int connected = 0, disconnected = 0, sceneLoadStarts = 0, sceneLoadsDone = 0, connectRequests = 0;
  bool refuseConnections = false;
  bool provideInput = true;
  float inputX = 1.0f;

  void OnPlayerJoined(net::SessionRunner&, net::PlayerSlot p) override { joined.push_back(p.id); }
  void OnPlayerLeft(net::SessionRunner&, net::PlayerSlot p) override { left.push_back(p.id); }
  // Stamps the input with the runner's tick at the time of the callback. With provideInput off
  // nothing is set here, which leaves the input to another callback target.
  void OnInput(net::SessionRunner& runner, net::NetworkInput& input) override {
    if (provideInput) input.Set(TestInput{runner.Tick(), inputX});
  }
  void OnShutdown(net::SessionRunner&, net::ShutdownReason r) override { shutdowns.push_back(r); }
  void OnConnectedToServer(net::SessionRunner&) override { ++connected; }
  void OnDisconnectedFromServer(net::SessionRunner&) override { ++disconnected; }
  void OnConnectRequest(net::SessionRunner&, net::ConnectRequest& request, std::span<const uint8_t> token) override {
    ++connectRequests;
    // Copies the bytes, because the span only borrows them for the call.
    tokens.emplace_back(token.begin(), token.end());
    if (refuseConnections) request.Refuse();
  }
  void OnConnectFailed(net::SessionRunner&, net::ConnectFailReason r) override { connectFailures.push_back(r); }
  void OnSessionListUpdated(net::SessionRunner&, const std::vector<net::SessionInfo>& sessions) override {
    sessionLists.push_back(sessions);
  }
  void OnSceneLoadStart(net::SessionRunner&) override { ++sceneLoadStarts; }
  void OnSceneLoadDone(net::SessionRunner&) override { ++sceneLoadsDone; }
};

// The raw pointers refer to objects that live in `world` and are valid only as long as it is.
// Members are destroyed in reverse order, so the transport reference goes first, then the world,
// then the clock.
struct Peer {
  std::shared_ptr<engine::ManualClock> clock;
  std::unique_ptr<engine::World> world;
  engine::SceneObject* runnerObject = nullptr;
  net::SessionRunner* runner = nullptr;
  Recorder* recorder = nullptr;
  net::BasicSceneManager* scenes = nullptr;
  std::shared_ptr<net::LoopbackTransport> transport;
  bool paused = false;  // a paused peer's world (and so its transport) stands still

  engine::Log& log() { return world->Log(); }
};

using Setup = std::function<void(engine::World&)>;

class Harness {
 public:
  // The network's time function keeps its own reference to _netClock, so the clock has to be
  // initialised before the network; the order of the members below ensures it.
  explicit Harness(uint64_t seed = 7, Setup setup = {})
      : _netClock(std::make_shared<engine::ManualClock>()),
        _network(std::make_shared<net::LoopbackNetwork>(seed, [c = _netClock] { return c->Now(); })),
        _setup(std::move(setup)) {}

  net::LoopbackNetwork& network() { return *_network; }
  const std::shared_ptr<engine::ManualClock>& clock() const { return _netClock; }
  // Runs on every step, after the peers' worlds (a relay in the same process, say).
  void AddStepper(std::function<void()> stepper) { _steppers.push_back(std::move(stepper)); }

  // The returned reference stays valid when more peers are added: the vector holds pointers, so
  // growing it does not move a Peer.
  Peer& AddPeer(const std::string& name) {
    auto p = std::make_unique<Peer>();
    p->clock = std::make_shared<engine::ManualClock>();
    // The second argument differs between peers: 100 for the first, 101 for the second.
    auto options = testing_support::TestWorldOptions(name, 100 + _peers.size());
    options.clock = p->clock;
    p->world = std::make_unique<engine::World>(std::move(options));
    engine::WorldScope scope(*p->world);
    // Runs before the runner is created, so templates registered by the setup are there before a
    // session can start.
    if (_setup) _setup(*p->world);
    engine::SceneObject& root = p->world->CreateObject("Launcher");
    p->world->KeepAcrossLoads(&root);
    p->runner = &root.AddComponent<net::SessionRunner>();
    p->recorder = &root.AddComponent<Recorder>();
    p->scenes = &root.AddComponent<net::BasicSceneManager>();
    p->runnerObject = &root;
    p->runner->SetProvideInput(true);
    p->transport = std::shared_ptr<net::LoopbackTransport>(_network->CreateTransport(name));
    _peers.push_back(std::move(p));
    return *_peers.back();
  }

  // Steps all peers, not just this one, until the start task is done or `frames` have passed. The
  // default of 30 frames is half a second of manual time.
  net::StartResult Start(Peer& peer, net::SessionMode mode, const std::string& session = "room", int frames = 30,
                         std::vector<uint8_t> token = {}) {
    engine::WorldScope scope(*peer.world);
    net::SessionArgs args;
    args.mode = mode;
    args.sessionName = session;
    args.playerCount = 4;
    args.sceneManager = peer.scenes;
    if (mode != net::SessionMode::SinglePlayer) args.transport = peer.transport;
    args.connectionToken = std::move(token);
    auto task = peer.runner->Start(args);
    for (int i = 0; i < frames && !task.IsDone(); ++i) Step();
    // A task still pending gives a failed result with the text "pending", so callers can check
    // `ok` without handling an unfinished task.
    return task.IsDone() ? task.Result() : net::StartResult{false, net::ShutdownReason::ConnectionTimeout, "pending"};
  }

  // A started host, or a client joined to it (the start is checked).
  Peer& Host(const std::string& name = "host") {
    Peer& p = AddPeer(name);
    // A failed EXPECT does not end the test, so the peer is returned even when its start failed.
    EXPECT_TRUE(Start(p, net::SessionMode::Host).ok) << name;
    return p;
  }
  Peer& Client(const std::string& name, int frames = 30) {
    Peer& p = AddPeer(name);
    EXPECT_TRUE(Start(p, net::SessionMode::Client, "room", frames).ok) << name;
    return p;
  }
  // "host" started and "client" joined to it (both starts checked), neither recorder giving input:
  // the test brings its own.
  std::pair<Peer*, Peer*> HostAndClient() {
    // Both worlds exist before the first start, so the client's world is also stepped while the
    // host starts.
    Peer& host = AddPeer("host");
    Peer& client = AddPeer("client");
    host.recorder->provideInput = false;
    client.recorder->provideInput = false;
    EXPECT_TRUE(Start(host, net::SessionMode::Host).ok);
    EXPECT_TRUE(Start(client, net::SessionMode::Client).ok);
    return {&host, &client};
  }
  net::NetObject* Spawn(Peer& host, const std::string& templateName,
                        net::PlayerSlot authority = net::PlayerSlot::None()) {
    engine::WorldScope scope(*host.world);
    return host.runner->Spawn(templateName, {}, engine::IdentityRotation(), authority);
  }

  void SetActiveScene(Peer& host, int buildIndex) {
    engine::WorldScope scope(*host.world);
    host.runner->SetActiveScene(buildIndex);
  }

  // One frame of every world, after the network's clock moved by the same amount.
  void Step(double dt = 1.0 / 60.0) {
    // Moves even when a peer is paused, so a paused world falls behind the network by dt a frame.
    _netClock->Advance(dt);
    for (auto& p : _peers)
      if (!p->paused) p->world->Step(dt);
    for (auto& s : _steppers) s();
  }
  void StepFrames(int n, double dt = 1.0 / 60.0) {
    for (int i = 0; i < n; ++i) Step(dt);
  }
  // Adding 0.5 rounds to the nearest frame: 2.0 s is 120 frames, even if the division comes out
  // just under 120.
  void StepSeconds(double s, double dt = 1.0 / 60.0) { StepFrames(static_cast<int>(s / dt + 0.5), dt); }

 private:
  std::shared_ptr<engine::ManualClock> _netClock;
  std::shared_ptr<net::LoopbackNetwork> _network;
  Setup _setup;
  // Declared after the network, so the peers and their transports are destroyed before the harness
  // lets go of it.
  std::vector<std::unique_ptr<Peer>> _peers;
  std::vector<std::function<void()>> _steppers;
};

}  // namespace net_testing
