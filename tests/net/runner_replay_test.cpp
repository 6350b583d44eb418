// A host's runner records what enters its simulation; a host alone, started with that stream, runs
// the same simulation again: its client is a phantom fed from the record.

#include "net/runner_replay.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "engine/layers.h"
#include "engine/physics/collider.h"
#include "engine/scene_object.h"
#include "net/movers.h"
#include "net/replicated.h"
#include "net/rpc.h"
#include "net_harness.h"
#include "walker.h"

namespace {

using net_testing::WalkInput;
using net_testing::WalkSteering;

// Moves its player from the tick's input, faster once boosted by the player's own call; on the host
// it sums the moments each player saw (the view lag granted to its inputs).
struct Sprinter : net::NetComponent {
  float boost = 1.0f;
  double viewSum = 0.0;
  net::Rpc<Sprinter, float> RPC_Boost{this, &Sprinter::OnBoost, "RPC_Boost", net::RpcSources::InputAuthority,
                                      net::RpcTargets::All};
  void OnBoost(float factor) { boost = factor; }
  void OnTick() override {
    WalkInput input;
    engine::Vector3 m{0.0f};
    if (TryGetInput(input)) m = {input.x * boost, 0, input.z * boost};
    Owner().Get<net::CharacterMover>()->Move(m);
    if (HasStateAuthority()) viewSum += GetNetObject()->Runner()->ViewTickOf(GetNetObject()->InputAuthority());
  }
};

// The host's game: a runner for each player who joins, gone when the player leaves.
struct Seats : engine::Component, net::SessionCallbacks {
  std::map<int32_t, engine::Ref<net::NetObject>> bySlot;
  void OnPlayerJoined(net::SessionRunner& runner, net::PlayerSlot slot) override {
    if (!runner.IsServer()) return;
    const float x = static_cast<float>(slot.id) * 2.0f;
    bySlot[slot.id] = engine::Ref<net::NetObject>(runner.Spawn("runner", {x, 0, 0}, engine::IdentityRotation(), slot));
  }
  void OnPlayerLeft(net::SessionRunner& runner, net::PlayerSlot slot) override {
    if (auto it = bySlot.find(slot.id); it != bySlot.end()) runner.Despawn(it->second.Get());
  }
};

void RegisterScene(engine::World& world) {
  world.RegisterTemplate("runner", [](engine::SceneObject& root, engine::World&) {
    root.SetLayer(engine::layers::Player);
    root.AddComponent<net::NetObject>();
    root.AddComponent<net::CharacterMover>().settings.maxSpeed = 6.0f;
    root.AddComponent<Sprinter>();
  });
  world.Construct("floor", nullptr, [](engine::SceneObject& o) {
    o.transform.SetPosition({0, -0.5f, 0});
    o.SetLayer(engine::layers::Ground);
    o.AddComponent<engine::Collider>().size = {400, 1, 400};
  });
}

// What the host ended with: each player's position in thousandths of a metre and the view sum.
struct EndState {
  std::map<int32_t, std::array<int32_t, 3>> positions;
  std::map<int32_t, double> viewSums;
  uint64_t inputsMissing = 0;
  friend bool operator==(const EndState&, const EndState&) = default;
};

EndState EndOf(net_testing::Peer& host) {
  EndState s;
  for (const auto& [slot, ref] : host.runnerObject->Get<Seats>()->bySlot) {
    net::NetObject* o = ref.Get();
    if (!o) continue;
    const engine::Vector3 p = o->Owner().transform.Position();
    s.positions[slot] = {net::QuantiseThousandths(p.x), net::QuantiseThousandths(p.y), net::QuantiseThousandths(p.z)};
    s.viewSums[slot] = o->Owner().Get<Sprinter>()->viewSum;
  }
  s.inputsMissing = host.runner->Stats().inputsMissing;
  return s;
}

net_testing::Peer& AddHost(net_testing::Harness& harness) {
  net_testing::Peer& host = harness.AddPeer("host");
  host.recorder->provideInput = false;
  host.runnerObject->AddComponent<Seats>();
  return host;
}

Sprinter* RunnerOf(net_testing::Peer& peer, net::PlayerSlot slot) {
  engine::WorldScope scope(*peer.world);
  for (net::NetObject* o : peer.runner->Objects())
    if (o->InputAuthority() == slot) return o->Owner().Get<Sprinter>();
  return nullptr;
}

struct Scenario {
  const char* name;
  net::LinkSettings link;
  bool clientLeaves;  // the client shuts down before the end
};

struct Recorded {
  std::shared_ptr<net::RunnerRecord> record = std::make_shared<net::RunnerRecord>();
  EndState end;
};

// A host and a client steer their runners in turns and each boosts its own once, over `link`.
Recorded RecordMatch(const Scenario& scenario) {
  Recorded out;
  // Callback targets outlive the harness, whose runners call them as they shut down.
  WalkSteering hostSteering, clientSteering;
  net_testing::Harness harness{21, RegisterScene};
  harness.network().SetLinkSettings(scenario.link);
  net_testing::Peer& host = AddHost(harness);
  host.runner->AddCallbackTarget(&hostSteering);
  host.runner->SetRecorder(out.record);
  EXPECT_TRUE(harness.Start(host, net::SessionMode::Host).ok);
  net_testing::Peer& client = harness.AddPeer("client");
  client.recorder->provideInput = false;
  client.runner->AddCallbackTarget(&clientSteering);
  EXPECT_TRUE(harness.Start(client, net::SessionMode::Client).ok);
  harness.StepSeconds(0.5);
  for (int f = 0; f < 240; ++f) {
    const float a = static_cast<float>(f / 20) * 1.1f;
    hostSteering.next = {2.0f * std::cos(a), 2.0f * std::sin(a)};
    clientSteering.next = {-2.0f * std::sin(a), 2.0f * std::cos(a)};
    if (f == 60) {
      engine::WorldScope scope(*client.world);
      if (Sprinter* r = RunnerOf(client, client.runner->LocalPlayer())) r->RPC_Boost(2.5f);
    }
    if (f == 90) {
      engine::WorldScope scope(*host.world);
      if (Sprinter* r = RunnerOf(host, net::PlayerSlot::Host())) r->RPC_Boost(1.5f);
    }
    if (f == 180 && scenario.clientLeaves) {
      engine::WorldScope scope(*client.world);
      client.runner->Shutdown();
    }
    harness.Step();
  }
  engine::WorldScope scope(*host.world);
  out.end = EndOf(host);
  return out;
}

// The host's session started as a replay of `record`.
bool StartReplay(net_testing::Peer& host, std::shared_ptr<const net::RunnerRecord> record) {
  engine::WorldScope scope(*host.world);
  net::SessionArgs args;
  args.mode = net::SessionMode::Host;
  args.sessionName = "room";
  args.playerCount = 4;
  args.sceneManager = host.scenes;
  args.replay = std::move(record);
  auto task = host.runner->Start(args);
  return task.IsDone() && task.Result().ok;
}

EndState Replay(std::shared_ptr<const net::RunnerRecord> record, bool* finished = nullptr) {
  net_testing::Harness harness{21, RegisterScene};
  net_testing::Peer& host = AddHost(harness);
  EXPECT_TRUE(StartReplay(host, record));
  for (double dt : record->FrameTimes()) harness.Step(dt);
  engine::WorldScope scope(*host.world);
  if (finished) *finished = host.runner->ReplayFinished();
  return EndOf(host);
}

class RunnerReplay : public ::testing::TestWithParam<Scenario> {};

TEST_P(RunnerReplay, TheHostAloneReachesTheRecordedEndState) {
  const Recorded recorded = RecordMatch(GetParam());
  ASSERT_EQ(recorded.end.positions.size(), GetParam().clientLeaves ? 1u : 2u);
  bool finished = false;
  const EndState replayed = Replay(recorded.record, &finished);
  EXPECT_TRUE(finished);
  EXPECT_EQ(replayed, recorded.end);
}

INSTANTIATE_TEST_SUITE_P(Links, RunnerReplay,
                         ::testing::Values(Scenario{"clean", {}, false},
                                           Scenario{"lossy", {.latency = 0.04, .jitter = 0.015, .loss = 0.08}, false},
                                           Scenario{
                                               "clientLeaves", {.latency = 0.02, .jitter = 0.01, .loss = 0.05}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The stream holds what the host took: each kind of event of a lossy two-player match is there.
TEST(RunnerReplayRecord, HoldsTheJoinsInputsAndCallsOfBothPlayers) {
  const Recorded recorded = RecordMatch({"lossy", {.latency = 0.04, .jitter = 0.015, .loss = 0.08}, false});
  std::map<net::RecordedEvent::Kind, int> kinds;
  int hostCalls = 0, clientCalls = 0, missing = 0;
  for (const auto& e : recorded.record->events) {
    ++kinds[e.kind];
    if (e.kind == net::RecordedEvent::Kind::Call) (e.afterUpdate ? hostCalls : clientCalls) += 1;
    for (const auto& in : e.inputs) missing += in.present ? 0 : 1;
  }
  EXPECT_EQ(kinds[net::RecordedEvent::Kind::Join], 2);
  EXPECT_EQ(hostCalls, 1);
  EXPECT_EQ(clientCalls, 1);
  EXPECT_GT(missing, 0);  // the lossy link lost some of the client's inputs
  EXPECT_GT(kinds[net::RecordedEvent::Kind::Tick], 200);
}

// The check can fail: an altered input, or a call taken out, gives another end state.
TEST(RunnerReplayRecord, AnAlteredRecordReachesAnotherEndState) {
  const Recorded recorded = RecordMatch({"clean", {}, false});
  struct Alteration {
    const char* what;
    std::function<void(net::RunnerRecord&)> apply;
  };
  const std::vector<Alteration> alterations = {
      {"a client input",
       [](net::RunnerRecord& r) {
         int seen = 0;
         for (auto& e : r.events)
           for (auto& in : e.inputs)
             if (in.slot == 1 && in.present && ++seen == 50) {
               WalkInput w{6.0f, 0.0f};
               in.bytes.assign(reinterpret_cast<const uint8_t*>(&w), reinterpret_cast<const uint8_t*>(&w) + sizeof w);
             }
       }},
      {"the client's call",
       [](net::RunnerRecord& r) {
         std::erase_if(r.events,
                       [](const auto& e) { return e.kind == net::RecordedEvent::Kind::Call && !e.afterUpdate; });
       }},
      {"the host's own call",
       [](net::RunnerRecord& r) {
         std::erase_if(r.events,
                       [](const auto& e) { return e.kind == net::RecordedEvent::Kind::Call && e.afterUpdate; });
       }},
  };
  for (const auto& alteration : alterations) {
    auto altered = std::make_shared<net::RunnerRecord>(*recorded.record);
    alteration.apply(*altered);
    EXPECT_NE(Replay(altered).positions, recorded.end.positions) << alteration.what;
  }
}

// Sums the frame times of the updates since the game entered play, as a countdown does.
struct PlayClock : engine::Component {
  bool inPlay = false;
  double sum = 0.0;
  int updates = 0;
  void OnUpdate() override {
    if (!inPlay) return;
    sum += GetWorld().Time().DeltaSeconds();
    ++updates;
  }
};

// Enters play where `due` says, before the runner's update, as the game's recorder does.
PlayClock& WatchPlay(net_testing::Peer& peer, std::function<bool(net::SessionRunner&)> due) {
  auto& clock = peer.runnerObject->AddComponent<PlayClock>();
  peer.world->AddFrameHook(engine::FramePhase::RunnerUpdate, [&peer, &clock, due] {
    net::SessionRunner& runner = *peer.runner;
    if (clock.inPlay || !runner.IsRunning() || !due(runner)) return;
    runner.EnterPlay();
    clock.inPlay = true;
  });
  return clock;
}

// Set-up takes its own frames in a replay; from the frame that entered play on, the replay runs on
// the recorded frame times, that one included, though it was stepped before play was known.
TEST(RunnerReplayRecord, PlayRunsOnTheRecordedFrameTimesFromTheFrameThatEnteredIt) {
  auto record = std::make_shared<net::RunnerRecord>();
  double recordedSum = 0.0;
  {
    net_testing::Harness harness{21, RegisterScene};
    net_testing::Peer& host = AddHost(harness);
    int frame = 0;
    PlayClock& clock = WatchPlay(host, [&frame](net::SessionRunner&) { return frame >= 40; });
    host.runner->SetRecorder(record);
    ASSERT_TRUE(harness.Start(host, net::SessionMode::Host).ok);
    for (; frame < 160; ++frame) harness.Step(0.011 + 0.0037 * (frame % 4));
    recordedSum = clock.sum;
    ASSERT_GT(clock.updates, 100);
  }
  net_testing::Harness harness{21, RegisterScene};
  net_testing::Peer& host = AddHost(harness);
  int frame = 0;
  PlayClock& clock = WatchPlay(host, [&frame](net::SessionRunner& r) { return r.IsReplaying() && frame >= 25; });
  ASSERT_TRUE(StartReplay(host, record));
  for (; !clock.inPlay; ++frame) harness.Step(1.0 / 60.0);
  const std::vector<double> frames = record->FrameTimes();
  for (size_t i = 1; i < frames.size(); ++i) harness.Step(frames[i]);
  EXPECT_EQ(clock.sum, recordedSum);
}

// A stream that makes no sense to this session is refused piece by piece, never trusted: players
// that cannot join, calls for objects or from players that are not there, inputs for nobody.
TEST(RunnerReplayRecord, NonsenseInTheStreamIsDroppedAndTheRestPlays) {
  using Kind = net::RecordedEvent::Kind;
  auto record = std::make_shared<net::RunnerRecord>();
  auto& ev = record->events;
  ev.push_back({.kind = Kind::Frame, .dt = 1.0 / 60.0});
  ev.push_back({.kind = Kind::Join, .slot = 0});
  for (int32_t slot : {-3, 1, 1}) ev.push_back({.kind = Kind::Join, .slot = slot});
  ev.push_back({.kind = Kind::Leave, .slot = 7});
  ev.push_back({.kind = Kind::Call, .slot = 1, .object = 9999});
  ev.push_back({.kind = Kind::Call, .slot = 5, .object = 1});
  ev.push_back({.kind = Kind::Call, .slot = 1, .object = 1, .component = 200, .method = 9});
  ev.push_back({.kind = Kind::Data, .slot = 9, .bytes = {1, 2, 3}});
  WalkInput w{1.0f, 0.0f};
  const std::vector<uint8_t> good(reinterpret_cast<const uint8_t*>(&w),
                                  reinterpret_cast<const uint8_t*>(&w) + sizeof w);
  for (int f = 0; f < 30; ++f) {
    if (f > 0) ev.push_back({.kind = Kind::Frame, .dt = 1.0 / 60.0});
    ev.push_back({.kind = Kind::Tick,
                  .inputs = {{.slot = 1, .present = true, .bytes = good},
                             {.slot = 42, .present = true, .bytes = std::vector<uint8_t>(300, 7)},
                             {.slot = 1, .present = true, .bytes = {1}, .hasViewLag = true, .viewLag = 1e9}}});
  }
  bool finished = false;
  const EndState end = Replay(record, &finished);
  EXPECT_TRUE(finished);
  // The host and the one player who could join have their runners; the last input of a tick wins,
  // and one of the wrong size moves nobody.
  ASSERT_EQ(end.positions.size(), 2u);
  EXPECT_EQ(end.positions.at(1)[0], net::QuantiseThousandths(2.0));
}

}  // namespace
