// Client timing, prediction and interpolation over a loopback link with latency, jitter and loss.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "engine/layers.h"
#include "engine/physics/collider.h"
#include "engine/scene_object.h"
#include "net/movers.h"
#include "net_harness.h"
#include "walker.h"

namespace {

using engine::Vector3;
namespace layers = engine::layers;

using net_testing::WalkInput;
using net_testing::Walker;
using Steering = net_testing::WalkSteering;

void RegisterWalker(engine::World& world) {
  world.RegisterTemplate("walker", [](engine::SceneObject& root, engine::World&) {
    root.SetLayer(layers::Player);
    root.AddComponent<net::NetObject>();
    auto& mover = root.AddComponent<net::CharacterMover>();
    mover.settings.maxSpeed = 6.0f;
    root.AddComponent<Walker>();
  });
  world.Construct("floor", nullptr, [](engine::SceneObject& o) {
    o.transform.SetPosition({0, -0.5f, 0});
    o.SetLayer(layers::Ground);
    o.AddComponent<engine::Collider>().size = {400, 1, 400};
  });
}

class PredictionTest : public ::testing::Test {
 protected:
  Steering steering;  // a callback target of the client's runner: outlives it
  net_testing::Harness harness{11, RegisterWalker};
  net_testing::Peer* host = nullptr;
  net_testing::Peer* client = nullptr;

  // 100 ms round trip unless a test says otherwise.
  void Start(net::LinkSettings link = {.latency = 0.05}) {
    harness.network().SetLinkSettings(link);
    std::tie(host, client) = harness.HostAndClient();
    ASSERT_TRUE(host->runner->IsRunning() && client->runner->IsRunning());
    client->runner->AddCallbackTarget(&steering);
    harness.StepSeconds(2.0);  // the round trip is measured and the clocks settle
  }
  net::CharacterMover& SpawnWalker(net::PlayerSlot authority) {
    engine::WorldScope scope(*host->world);
    net::NetObject* o = host->runner->Spawn("walker", {0, 0, 0}, engine::IdentityRotation(), authority);
    return *o->Owner().Get<net::CharacterMover>();
  }
  net::CharacterMover* OnClient(const net::CharacterMover& m) {
    net::NetObject* o = client->runner->FindObject(m.GetNetObject()->Id());
    return o ? o->Owner().Get<net::CharacterMover>() : nullptr;
  }
  // Turns the input a quarter every half second.
  void SteerInCircles(double seconds) {
    const int frames = static_cast<int>(seconds * 60);
    for (int f = 0; f < frames; ++f) {
      const float a = static_cast<float>(f / 30) * 1.5708f;
      steering.next = {5.0f * std::cos(a), 5.0f * std::sin(a)};
      harness.Step();
    }
  }
};

TEST_F(PredictionTest, At100MillisecondsRoundTripInputArrivesInTimeAndNothingIsCorrected) {
  Start();
  const uint64_t missingBefore = host->runner->Stats().inputsMissing;
  net::CharacterMover& truth = SpawnWalker(client->runner->LocalPlayer());
  SteerInCircles(5.0);
  steering.next = {};
  harness.StepSeconds(0.5);

  net::CharacterMover* mine = OnClient(truth);
  ASSERT_NE(mine, nullptr);
  ASSERT_TRUE(mine->GetNetObject()->IsPredicted());
  const net::RunnerStats& stats = client->runner->Stats();
  EXPECT_GT(stats.resimulatedTicks, 500u);
  EXPECT_EQ(stats.predictionCorrections, 0u);
  EXPECT_EQ(stats.largestCorrection, 0.0f);
  EXPECT_EQ(host->runner->Stats().inputsMissing, missingBefore);
  EXPECT_EQ(mine->Position.Get(), truth.Position.Get());
  // Ahead of the host by the input's way there (3 ticks) and the margin, no more than a tick beyond.
  const double lead = double(client->runner->Tick()) - double(host->runner->Tick());
  const double margin = client->runner->Settings().inputLeadTicks;
  EXPECT_GE(lead, 3.0 + margin - 1.0);
  EXPECT_LE(lead, 3.0 + margin + 1.0);
}

struct BurstCase {
  const char* name;
  int inputRedundancy;
  bool corrects;  // lost input makes the host's run differ
};

class LossBurstTest : public PredictionTest, public ::testing::WithParamInterface<BurstCase> {};

TEST_P(LossBurstTest, AfterALossBurstPredictionConvergesWithin200Milliseconds) {
  const BurstCase c = GetParam();
  Start();
  client->runner->Settings().inputRedundancy = c.inputRedundancy;
  net::CharacterMover& truth = SpawnWalker(client->runner->LocalPlayer());
  SteerInCircles(1.0);
  harness.network().SetLinkSettings({.latency = 0.05, .loss = 0.1});
  SteerInCircles(3.0);
  if (c.corrects) {
    ASSERT_GT(client->runner->Stats().predictionCorrections, 0u);
  }
  harness.network().SetLinkSettings({.latency = 0.05});
  const double burstEnd = harness.network().Now();
  double lastCorrection = -1.0;
  uint64_t corrections = client->runner->Stats().predictionCorrections;
  for (int f = 0; f < 180; ++f) {
    SteerInCircles(1.0 / 60.0);
    if (client->runner->Stats().predictionCorrections != corrections) {
      corrections = client->runner->Stats().predictionCorrections;
      lastCorrection = harness.network().Now();
    }
  }
  EXPECT_LE(lastCorrection, burstEnd + 0.2) << "a correction " << lastCorrection - burstEnd << " s after the burst";
  steering.next = {};
  harness.StepSeconds(0.5);
  net::CharacterMover* mine = OnClient(truth);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->Position.Get(), truth.Position.Get());
  EXPECT_EQ(mine->GetTransform().Position(), truth.Position.Get());
}

// Sent once, a lost input is missed by the host: the client has corrections to converge from.
INSTANTIATE_TEST_SUITE_P(Repeats, LossBurstTest,
                         ::testing::Values(BurstCase{"sent_once", 1, true}, BurstCase{"repeated", 4, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct JitterCase {
  const char* name;
  double down, up;  // jitter of snapshots to the client and of its input to the host, seconds
  double growth;    // ticks of lead it adds at least
};

class JitterTest : public PredictionTest, public ::testing::WithParamInterface<JitterCase> {
 protected:
  void SetJitter(double down, double up) {
    harness.network().SetLinkSettings(*host->transport, *client->transport, {.latency = 0.05, .jitter = down});
    harness.network().SetLinkSettings(*client->transport, *host->transport, {.latency = 0.05, .jitter = up});
  }
};

TEST_P(JitterTest, TheLeadGrowsWithJitterAndShrinksBackAfter) {
  const JitterCase c = GetParam();
  Start();
  SpawnWalker(client->runner->LocalPlayer());
  auto lead = [&] { return double(client->runner->Tick()) - double(host->runner->Tick()); };
  SteerInCircles(2.0);
  const double calm = lead();
  const double calmEstimate = client->runner->InputLeadTicks();

  SetJitter(c.down, c.up);
  SteerInCircles(4.0);
  const uint64_t missing = host->runner->Stats().inputsMissing;
  SteerInCircles(2.0);
  const double jittery = lead();
  EXPECT_GE(jittery, calm + c.growth);
  EXPECT_GT(client->runner->InputLeadTicks(), calmEstimate + c.growth / 2);
  EXPECT_LE(host->runner->Stats().inputsMissing - missing, 2u) << "once adapted, input arrives in time";

  SetJitter(0, 0);
  SteerInCircles(10.0);
  EXPECT_LT(lead(), jittery);
  EXPECT_NEAR(lead(), calm, 1.0);
}

// Jitter on the input's way only shows in the host's acknowledgements.
INSTANTIATE_TEST_SUITE_P(Links, JitterTest,
                         ::testing::Values(JitterCase{"both_ways", 0.05, 0.05, 2.0},
                                           JitterCase{"input_only", 0.0, 0.05, 1.0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct InterpolationCase {
  const char* name;
  double jitter;    // seconds, each way
  double behind;    // ticks the drawn moment trails the host's: the snapshots' way here, their gap, jitter
  int roughFrames;  // frames allowed off the steady step or off the host's path (late snapshots)
};

class InterpolationTest : public PredictionTest, public ::testing::WithParamInterface<InterpolationCase> {};

TEST_P(InterpolationTest, ARemoteMoverIsDrawnSmoothlyBetweenSnapshotsBehindTheNewestState) {
  const InterpolationCase c = GetParam();
  Start({.latency = 0.05, .jitter = c.jitter});
  net::CharacterMover& truth = SpawnWalker(net::PlayerSlot::None());
  truth.Owner().Get<Walker>()->movement = {0, 0, 5};
  std::map<net::Tick, float> hostZ;  // the host's position by tick
  auto frame = [&] {
    harness.Step();
    hostZ[host->runner->Tick()] = truth.Position->z;
  };
  for (int f = 0; f < 90; ++f) frame();  // up to speed
  net::CharacterMover* remote = OnClient(truth);
  ASSERT_NE(remote, nullptr);
  ASSERT_FALSE(remote->GetNetObject()->IsPredicted());

  const float step = 5.0f / 60.0f;
  float drawnBefore = remote->GetTransform().Position().z;
  double behindSum = 0.0;
  int frames = 0, rough = 0;
  for (int f = 0; f < 240; ++f) {
    frame();
    const float drawn = remote->GetTransform().Position().z;
    ASSERT_GE(drawn, drawnBefore) << "frame " << f << ": a step back";
    ASSERT_LE(drawn, remote->Position->z) << "frame " << f << ": beyond the newest state";
    // Drawn where the host had it at the render tick.
    const double at = client->runner->RenderTick();
    const auto t = static_cast<net::Tick>(std::floor(at));
    ASSERT_TRUE(hostZ.contains(t) && hostZ.contains(t + 1));
    const float expected = hostZ[t] + (hostZ[t + 1] - hostZ[t]) * static_cast<float>(at - std::floor(at));
    const float moved = drawn - drawnBefore;
    if (std::abs(drawn - expected) > 2e-3f || moved < 0.5f * step || moved > 1.5f * step) ++rough;
    drawnBefore = drawn;
    behindSum += double(host->runner->Tick()) - at;
    ++frames;
  }
  EXPECT_LE(rough, c.roughFrames);
  EXPECT_NEAR(behindSum / frames, c.behind, 1.0);

  // A teleport is drawn where it lands as soon as it arrives.
  const uint8_t teleports = remote->Teleports.Get();
  {
    engine::WorldScope scope(*host->world);
    truth.Teleport(truth.Position.Get() + Vector3(3, 0, 0));
  }
  for (int f = 0; f < 30 && remote->Teleports.Get() == teleports; ++f) frame();
  ASSERT_NE(remote->Teleports.Get(), teleports);
  EXPECT_EQ(remote->GetTransform().Position(), remote->Position.Get());
}

INSTANTIATE_TEST_SUITE_P(Links, InterpolationTest,
                         ::testing::Values(InterpolationCase{"steady", 0.0, 5.0, 0},
                                           InterpolationCase{"jittery", 0.02, 6.5, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// Snapshots that start coming later (a slower route, a host that stalled) move the drawn moment back
// behind the stream: remote objects wait for it there rather than being drawn backwards.
TEST_F(PredictionTest, ARemoteMoverNeverStepsBackWhenSnapshotsComeLater) {
  Start();
  net::CharacterMover& truth = SpawnWalker(net::PlayerSlot::None());
  truth.Owner().Get<Walker>()->movement = {0, 0, 5};
  harness.StepSeconds(1.5);
  net::CharacterMover* remote = OnClient(truth);
  ASSERT_NE(remote, nullptr);
  harness.network().SetLinkSettings({.latency = 0.3});
  float drawnBefore = remote->GetTransform().Position().z;
  double renderBefore = client->runner->RenderTick();
  for (int f = 0; f < 240; ++f) {
    harness.Step();
    const float drawn = remote->GetTransform().Position().z;
    ASSERT_GE(client->runner->RenderTick(), renderBefore) << "frame " << f;
    ASSERT_GE(drawn, drawnBefore) << "frame " << f << ": a step back";
    drawnBefore = drawn;
    renderBefore = client->runner->RenderTick();
  }
  harness.StepSeconds(4.0);
  // Back to a steady distance behind the stream.
  EXPECT_NEAR(double(host->runner->Tick()) - client->runner->RenderTick(), 20.0, 1.5);
}

// An object handed to this client was drawn from snapshots until then: it starts being predicted,
// it was never mispredicted.
TEST_F(PredictionTest, AMoverHandedToTheClientIsPredictedWithoutACorrection) {
  Start();
  net::CharacterMover& truth = SpawnWalker(net::PlayerSlot::None());
  truth.Owner().Get<Walker>()->movement = {0, 0, 5};
  steering.next = {0, 5};
  harness.StepSeconds(1.0);
  net::CharacterMover* mine = OnClient(truth);
  ASSERT_NE(mine, nullptr);
  ASSERT_FALSE(mine->GetNetObject()->IsPredicted());
  truth.GetNetObject()->AssignInputAuthority(client->runner->LocalPlayer());
  harness.StepSeconds(1.0);
  ASSERT_TRUE(mine->GetNetObject()->IsPredicted());
  EXPECT_EQ(client->runner->Stats().predictionCorrections, 0u);
  EXPECT_GT(client->runner->Stats().resimulatedTicks, 0u);
  steering.next = {};
  harness.StepSeconds(1.0);
  EXPECT_EQ(mine->Position.Get(), truth.Position.Get());
  EXPECT_EQ(client->runner->Stats().predictionCorrections, 0u);
}

struct CorrectionCase {
  const char* name;
  float push;     // metres the host moves the predicted character
  bool smoothed;  // blended out (else snapped)
};

class CorrectionTest : public PredictionTest, public ::testing::WithParamInterface<CorrectionCase> {};

TEST_P(CorrectionTest, AHostCorrectionIsCountedAndBlendedOutOrSnapped) {
  const CorrectionCase c = GetParam();
  Start();
  net::CharacterMover& truth = SpawnWalker(client->runner->LocalPlayer());
  harness.StepSeconds(1.0);  // at rest on the floor, predicted
  net::CharacterMover* mine = OnClient(truth);
  ASSERT_NE(mine, nullptr);
  ASSERT_EQ(client->runner->Stats().predictionCorrections, 0u);
  const float x0 = mine->Position->x;
  {
    engine::WorldScope scope(*host->world);
    truth.Teleport(truth.Position.Get() + Vector3(c.push, 0, 0));
  }
  int frame = 0;
  for (; frame < 60 && mine->Position->x == x0; ++frame) harness.Step();
  ASSERT_NE(mine->Position->x, x0) << "the correction never arrived";
  EXPECT_EQ(client->runner->Stats().predictionCorrections, 1u);
  EXPECT_NEAR(client->runner->Stats().largestCorrection, c.push, 0.01f);
  const float drawn = mine->GetTransform().Position().x;
  if (c.smoothed) {
    EXPECT_NEAR(drawn, x0, 0.01f) << "drawn where it was";
    harness.StepFrames(3);
    const float halfway = mine->GetTransform().Position().x;
    EXPECT_GT(halfway, x0 + 0.2f * c.push);
    EXPECT_LT(halfway, x0 + 0.8f * c.push);
  } else {
    EXPECT_NEAR(drawn, mine->Position->x, 1e-4f) << "shown at once";
  }
  harness.StepFrames(7);  // past the blend time
  EXPECT_EQ(mine->GetTransform().Position(), mine->Position.Get());
  EXPECT_EQ(mine->Position.Get(), truth.Position.Get());
  EXPECT_EQ(client->runner->Stats().predictionCorrections, 1u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CorrectionTest,
                         ::testing::Values(CorrectionCase{"small", 0.3f, true}, CorrectionCase{"large", 3.0f, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
