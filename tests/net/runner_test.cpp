/*
 * Checks the runner's core promises on a single networked component, Probe, which logs its hooks,
 * remote calls and tick inputs on each peer. A test spawns a Probe on the host, steps the harness,
 * finds the client's copy by its network id and compares the logs. The tests follow state from
 * spawn to despawn, who may make remote calls, inputs matched to their ticks, and prediction with
 * re-simulation. The last two need no client: they run a single-player session to check countdowns
 * and the tick rate.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "net/rpc.h"
#include "net_harness.h"

namespace {

using net_testing::Harness;
using net_testing::Peer;
using net_testing::TestInput;

// A networked component with a hooked integer, a float, a vector, a countdown and remote calls.
class Probe : public net::NetComponent {
 public:
  // Starts at 100 on every peer. That default is the baseline which decides whether a copy's hook
  // fires when its first state arrives.
  net::Replicated<int32_t> Health{this, &Probe::OnHealthChanged, 100};
  net::Replicated<float> Speed{this, 0.0f};
  net::Replicated<engine::Vector3> Target{this, &Probe::OnTargetChanged};
  net::Replicated<net::TickCountdown> Timer{this};
  // Declared before RPC_Count, and the order counts: the forged message in the remote call test
  // names this call as method 0 of component 0.
  net::Rpc<Probe, std::string> RPC_Say{this, &Probe::Say, "RPC_Say", net::RpcSources::InputAuthority,
                                       net::RpcTargets::All};
  net::Rpc<Probe, int32_t> RPC_Count{this, &Probe::Count, "RPC_Count", net::RpcSources::StateAuthority,
                                     net::RpcTargets::All};

  int healthHooks = 0, targetHooks = 0, spawns = 0, despawns = 0;
  std::vector<int> spawnsAtCount;  // spawn hooks run before each RPC_Count call
  // Health as the spawn hook found it; -1 means the hook has not run.
  int32_t healthAtSpawn = -1;
  std::vector<std::string> said;
  std::vector<int32_t> counts;
  // (host tick, tick the input was made for)
  std::vector<std::pair<uint32_t, uint32_t>> inputs;
  std::vector<uint32_t> ticksWithoutInput;
  bool setHealthOnSpawn = true;
  int sayEvery = 0;  // ticks; the input authority says the tick number

  void OnHealthChanged() { ++healthHooks; }
  void OnTargetChanged() { ++targetHooks; }
  void Say(std::string text) { said.push_back(std::move(text)); }
  void Count(int32_t n) {
    counts.push_back(n);
    spawnsAtCount.push_back(spawns);
  }

  // Health is noted before it is written, so the host sees what it had before the hook (100 by
  // default) and a client what it received. Only the state authority writes; a client gets the 90
  // through replication.
  void OnSpawn() override {
    ++spawns;
    healthAtSpawn = Health;
    if (setHealthOnSpawn && HasStateAuthority()) Health = 90;
  }
  void OnDespawn() override { ++despawns; }
  void OnTick() override {
    auto* runner = Runner();
    TestInput in;
    // Keeps the running tick beside the tick stored in the input, so an input used on the wrong
    // tick shows up as an unequal pair.
    if (TryGetInput(in))
      inputs.emplace_back(runner->Tick(), in.tick);
    else
      ticksWithoutInput.push_back(runner->Tick());
    // Testing sayEvery first also keeps the remainder from dividing by zero. With 10, the owner
    // speaks on ticks such as 120 and 130.
    if (sayEvery > 0 && HasInputAuthority() && runner->Tick() % static_cast<uint32_t>(sayEvery) == 0)
      RPC_Say(std::to_string(runner->Tick()));
  }
};

void RegisterProbe(engine::World& world) {
  world.RegisterTemplate("Probe", [](engine::SceneObject& root, engine::World&) {
    root.AddComponent<net::NetObject>();
    root.AddComponent<Probe>();
  });
}

// Passes null through, so a failed lookup reaches the test's own null check.
Probe* ProbeOf(net::NetObject* o) { return o ? o->Owner().Get<Probe>() : nullptr; }

Probe* FindProbe(Peer& peer, net::NetId id) { return ProbeOf(peer.runner->FindObject(id)); }

class RunnerTest : public ::testing::Test {
 protected:
  // The test framework builds a new fixture for each test, so no session state carries over
  // between them.
  Harness net{7, RegisterProbe};

  Peer& Host() { return net.Host(); }
  Peer& Client(const std::string& name) { return net.Client(name); }
  net::NetObject* Spawn(Peer& host, net::PlayerSlot authority = net::PlayerSlot::None()) {
    return net.Spawn(host, "Probe", authority);
  }
};

TEST_F(RunnerTest, SpawnStateAndDespawnReachTheClientWithHooksOnBothPeers) {
  Peer& host = Host();
  Peer& client = Client("client");
  EXPECT_EQ(client.runner->LocalPlayer(), net::PlayerSlot(1));
  // The host reports itself as a joined player too, in slot 0.
  EXPECT_EQ(host.recorder->joined, (std::vector<int>{0, 1}));

  net::NetObject* obj = Spawn(host);
  ASSERT_NE(obj, nullptr);
  // Copied now, because the lookups at the end need the id after the object is gone.
  const net::NetId id = obj->Id();
  Probe* onHost = ProbeOf(obj);
  EXPECT_EQ(onHost->healthAtSpawn, 100);
  net.StepFrames(10);
  Probe* onClient = FindProbe(client, id);
  ASSERT_NE(onClient, nullptr);
  // Written in OnSpawn: the hook fires once on each peer, against the default baseline.
  EXPECT_EQ(onHost->healthHooks, 1);
  EXPECT_EQ(onClient->healthHooks, 1);
  EXPECT_EQ(onClient->Health, 90);
  EXPECT_EQ(onClient->healthAtSpawn, 90);  // received state is applied before the spawn hook
  EXPECT_EQ(onClient->targetHooks, 0);     // unchanged from the default: no hook

  onHost->Health = 40;
  // State is kept in thousandths: 1234.49 rounds to 1234, read back as 1.234. In the vector below,
  // -2000.6 rounds to -2001, read back as -2.001.
  onHost->Speed = 1.23449f;
  onHost->Target = engine::Vector3{1.0004f, -2.0006f, 0.0f};
  net.StepFrames(10);
  EXPECT_EQ(onClient->Health, 40);
  EXPECT_FLOAT_EQ(onClient->Speed, 1.234f);
  EXPECT_FLOAT_EQ(onHost->Speed, 1.234f);  // reads return the quantised value everywhere
  EXPECT_FLOAT_EQ(onClient->Target->y, -2.001f);
  EXPECT_EQ(onHost->healthHooks, 2);
  EXPECT_EQ(onClient->healthHooks, 2);
  // One hook for the vector as a whole, though two of its parts changed.
  EXPECT_EQ(onClient->targetHooks, 1);

  // A client's own write is local and the next snapshot puts the host's value back.
  onClient->Health = 5;
  net.StepFrames(6);
  EXPECT_EQ(onClient->Health, 40);

  {
    engine::WorldScope scope(*host.world);
    host.runner->Despawn(obj);
  }
  net.StepFrames(10);
  EXPECT_EQ(client.runner->FindObject(id), nullptr);
  EXPECT_EQ(host.runner->FindObject(id), nullptr);
  // The copy's scene object has to leave the client's world, not just the runner's table of ids.
  EXPECT_EQ(client.world->FindFirst<Probe>(true), nullptr);
}

TEST_F(RunnerTest, LateJoinerGetsFullStateAndItsHooks) {
  Peer& host = Host();
  net::NetObject* a = Spawn(host);
  net::NetObject* b = Spawn(host);
  // The host has now held 100, 90 and 7 in turn. The late joiner must see only the step from its
  // default to 7, hence the single hook expected below.
  ProbeOf(a)->Health = 7;
  ProbeOf(b)->Target = engine::Vector3{3, 0, 0};
  // Lets the writes become old news, so the joiner can't be living off changes that were still
  // being sent.
  net.StepFrames(30);
  Peer& late = Client("late");
  net.StepFrames(10);
  Probe* la = FindProbe(late, a->Id());
  Probe* lb = FindProbe(late, b->Id());
  ASSERT_NE(la, nullptr);
  ASSERT_NE(lb, nullptr);
  EXPECT_EQ(la->Health, 7);
  EXPECT_EQ(la->healthHooks, 1);
  EXPECT_EQ(lb->Health, 90);
  // The target was written just once and differs from the default, so its hook is due on the
  // joiner as well.
  EXPECT_EQ(lb->targetHooks, 1);
  EXPECT_EQ(lb->Target->x, 3.0f);
}

class Brain : public engine::Component {};

TEST_F(RunnerTest, BeforeSpawnRunsFirstAndAPlainComponentAddedThereStaysOffTheWire) {
  Peer& host = Host();
  Peer& client = Client("client");
  net::NetObject* obj;
  {
    engine::WorldScope scope(*host.world);
    // The callback runs before OnSpawn: the hook finds the 55 set here and then overwrites it with
    // 90, which is the value the client gets.
    obj = host.runner->Spawn("Probe", {}, engine::IdentityRotation(), net::PlayerSlot::None(),
                             [](net::SessionRunner&, net::NetObject& o) {
                               o.Owner().AddComponent<Brain>();
                               o.Owner().Get<Probe>()->Health = 55;
                             });
  }
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(ProbeOf(obj)->healthAtSpawn, 55);
  net.StepFrames(10);
  net::NetObject* copy = client.runner->FindObject(obj->Id());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Owner().Get<Brain>(), nullptr);
  EXPECT_EQ(ProbeOf(copy)->Health, 90);
  // A remote call names its component by number, so the lists must match on both peers. The plain
  // component added on the host must not shift them.
  EXPECT_EQ(copy->NetComponents().size(), obj->NetComponents().size());
}

TEST_F(RunnerTest, RemoteCallsCheckTheSenderAndRunOnceOnEveryTarget) {
  Peer& host = Host();
  Peer& owner = Client("owner");
  Peer& other = Client("other");
  // The owner is player 1 and holds the input authority; the other client is player 2, the number
  // in the warning expected below.
  net::NetObject* obj = Spawn(host, owner.runner->LocalPlayer());
  const net::NetId id = obj->Id();
  net.StepFrames(10);
  Probe* atOwner = FindProbe(owner, id);
  Probe* atOther = FindProbe(other, id);
  ASSERT_TRUE(atOwner && atOther);
  EXPECT_TRUE(atOwner->HasInputAuthority());

  {
    engine::WorldScope scope(*owner.world);
    atOwner->RPC_Say("hello");
    // The sender is a target: its body ran at once.
    EXPECT_EQ(atOwner->said, (std::vector<std::string>{"hello"}));
  }
  {
    engine::WorldScope scope(*other.world);
    atOther->RPC_Say("not mine");  // refused before sending
    EXPECT_TRUE(atOther->said.empty());
    EXPECT_EQ(other.runner->Stats().rpcRefused, 1u);
  }
  // A forged call from a peer without input authority reaches the host and is dropped there.
  {
    // Built by hand and sent raw, which skips the check on the sending side and leaves the host's
    // own check to catch it.
    net::wire::Rpc forged;
    forged.object = id;
    forged.component = 0;
    forged.method = 0;
    net::wire::ArgWriter w;
    // A well-formed argument, so that the missing authority is the reason for the drop.
    w.String("forged");
    forged.args = w.Bytes();
    std::vector<uint8_t> bytes;
    net::wire::Encode(forged, bytes);
    engine::WorldScope scope(*other.world);
    other.runner->SendRawForTest(net::Channel::Rpc, bytes);
  }
  net.StepFrames(10);
  Probe* atHost = ProbeOf(obj);
  EXPECT_EQ(atHost->said, (std::vector<std::string>{"hello"}));
  // Still one entry: the owner ran the body when it made the call, and the host does not send the
  // call back to it.
  EXPECT_EQ(atOwner->said, (std::vector<std::string>{"hello"}));
  EXPECT_EQ(atOther->said, (std::vector<std::string>{"hello"}));
  // Only the forged call counts here. The one refused at its sender never reached the host.
  EXPECT_EQ(host.runner->Stats().rpcRefused, 1u);
  EXPECT_TRUE(host.log().Contains(engine::LogLevel::Warning,
                                  "RPC RPC_Say from player 2 dropped: it lacks the input authority over object " +
                                      std::to_string(id)));

  // State-authority calls from the host reach every client once, in order.
  {
    engine::WorldScope scope(*host.world);
    for (int i = 0; i < 5; ++i) atHost->RPC_Count(i);
  }
  net.StepFrames(10);
  EXPECT_EQ(atOwner->counts, (std::vector<int32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(atOther->counts, (std::vector<int32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(atHost->counts, (std::vector<int32_t>{0, 1, 2, 3, 4}));
}

TEST_F(RunnerTest, ACallMadeRightAfterTheSpawnRunsOnClientsAfterTheirSpawnHook) {
  Peer& host = Host();
  Peer& client = Client("client");
  net::NetObject* obj;
  {
    engine::WorldScope scope(*host.world);
    obj = Spawn(host);
    ProbeOf(obj)->RPC_Count(7);  // reliable, and sent before the next snapshot carries the spawn
  }
  net.StepFrames(10);
  Probe* copy = FindProbe(client, obj->Id());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->counts, (std::vector<int32_t>{7}));
  // The entry is the number of spawn hooks run before the call; 0 would mean that the call
  // overtook the spawn.
  EXPECT_EQ(copy->spawnsAtCount, (std::vector<int>{1}));
}

TEST_F(RunnerTest, TickInputReachesTheHostForItsTickAndIsNeverInvented) {
  net.network().SetLinkSettings({.latency = 0.05});
  Peer& host = Host();
  Peer& client = Client("client");
  net::NetObject* obj = Spawn(host, client.runner->LocalPlayer());
  Probe* atHost = ProbeOf(obj);
  net.StepSeconds(2.0);
  // Two seconds hold about 120 ticks; the margin leaves room for the client's first inputs to
  // arrive.
  ASSERT_GT(atHost->inputs.size(), 60u);
  for (auto [hostTick, inputTick] : atHost->inputs) ASSERT_EQ(hostTick, inputTick);

  // With a fifth of the datagrams lost, the repeats still bring almost every tick's input.
  net.network().SetLinkSettings({.latency = 0.05, .loss = 0.2});
  // Both logs only grow, so the sizes taken here mark where the lossy stretch begins.
  const size_t had = atHost->inputs.size(), missed = atHost->ticksWithoutInput.size();
  net.StepSeconds(3.0);
  const double got = double(atHost->inputs.size() - had);
  // Out of about 180 ticks this allows three without input. If each input were sent just once, a
  // loss of 0.2 would leave about 80 percent.
  EXPECT_GT(got / (got + double(atHost->ticksWithoutInput.size() - missed)), 0.98);
  for (auto [hostTick, inputTick] : atHost->inputs) ASSERT_EQ(hostTick, inputTick);

  // Input stops arriving: the host's ticks find none.
  net.network().SetLinkSettings({.latency = 0.05, .loss = 1.0});
  const size_t before = atHost->inputs.size();
  const size_t missingBefore = atHost->ticksWithoutInput.size();
  net.StepSeconds(1.0);
  EXPECT_LE(atHost->inputs.size(), before + 12);  // what was already in flight
  // Of the second's 60 or so ticks at most 12 still find input, which leaves about 48 without. An
  // old input must not be used again to fill them.
  EXPECT_GT(atHost->ticksWithoutInput.size(), missingBefore + 40);
  EXPECT_GT(host.runner->Stats().inputsMissing, 40u);
  for (auto [hostTick, inputTick] : atHost->inputs) ASSERT_EQ(hostTick, inputTick);
}

TEST_F(RunnerTest, PredictedObjectsResimulateWithoutResendingRemoteCalls) {
  net.network().SetLinkSettings({.latency = 0.05, .jitter = 0.01});
  Peer& host = Host();
  Peer& client = Client("client");
  net::NetObject* obj = Spawn(host, client.runner->LocalPlayer());
  const net::NetId id = obj->Id();
  net.StepFrames(20);
  Probe* atClient = FindProbe(client, id);
  ASSERT_NE(atClient, nullptr);
  // Set on the client's copy alone. The field is not replicated, so the host's Probe never starts
  // a call of its own.
  atClient->sayEvery = 10;
  net.StepSeconds(3.0);
  atClient->sayEvery = 0;
  // Time for the last calls to reach the host before the two lists are compared.
  net.StepSeconds(0.5);
  // Shows that re-simulation did happen often; without it, finding no repeated label would prove
  // nothing.
  EXPECT_GT(client.runner->Stats().resimulatedTicks, 100u);
  // Every label was said once by the forward tick; re-simulated ticks sent nothing.
  Probe* atHost = ProbeOf(obj);
  ASSERT_FALSE(atHost->said.empty());
  // Sorting a copy brings equal labels together for the search, while the original keeps the order
  // of arrival for the last check.
  std::vector<std::string> sorted = atHost->said;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  EXPECT_EQ(atHost->said, atClient->said);
}

TEST(TickCountdownTest, ExpiresExactlyCeilSecondsOverDeltaTicksLater) {
  Harness net;
  Peer& p = net.AddPeer("solo");
  ASSERT_TRUE(net.Start(p, net::SessionMode::SinglePlayer).ok);
  net.StepFrames(3);
  struct Case {
    double seconds;
    uint32_t ticks;
  };
  // At 60 ticks a second 0.26 s is 15.6 ticks and becomes 16, and 0.01 s is 0.6 and becomes 1. A
  // whole number must not be rounded up by floating-point error: 0.1 s is 6 ticks, not 7.
  for (const Case c : {Case{0.5, 30}, Case{1.0 / 60.0, 1}, Case{0.1, 6}, Case{1.0, 60}, Case{0.01, 1}, Case{0.26, 16}}) {
    engine::WorldScope scope(*p.world);
    const uint32_t start = p.runner->Tick();
    const auto timer = net::TickCountdown::FromSeconds(*p.runner, c.seconds);
    EXPECT_TRUE(timer.Running(*p.runner));
    // Zero stands for not expired yet. The 100 steps cover the longest case of 60 ticks; a timer
    // that never ran out would leave the zero and fail the comparison.
    uint32_t expiredAt = 0;
    for (int i = 0; i < 100 && !expiredAt; ++i) {
      net.Step();
      if (timer.Expired(*p.runner)) expiredAt = p.runner->Tick();
    }
    EXPECT_EQ(expiredAt - start, c.ticks) << c.seconds << " s";
    EXPECT_FALSE(timer.Running(*p.runner));
  }
  // A countdown that was never started is idle: it passes the combined test but has not expired.
  EXPECT_TRUE(net::TickCountdown{}.ExpiredOrIdle(*p.runner));
  EXPECT_FALSE(net::TickCountdown{}.Expired(*p.runner));
}

TEST(RunnerTimingTest, TicksAtSixtyHertzAndCapsALongFrame) {
  Harness net;
  Peer& p = net.AddPeer("solo");
  ASSERT_TRUE(net.Start(p, net::SessionMode::SinglePlayer).ok);
  const uint32_t t0 = p.runner->Tick();
  // 120 frames of half a tick each make one second, so 60 ticks, give or take one for the fraction
  // carried over at the ends.
  net.StepFrames(120, 1.0 / 120.0);
  EXPECT_NEAR(static_cast<double>(p.runner->Tick() - t0), 60.0, 1.0);
  const uint32_t t1 = p.runner->Tick();
  net.Step(1.0);  // a one-second hitch runs at most the cap
  EXPECT_EQ(p.runner->Tick() - t1, static_cast<uint32_t>(p.runner->Settings().maxTicksPerFrame));
  // Simulation time follows the tick count, so the part of the long frame beyond the cap does not
  // enter it.
  EXPECT_NEAR(p.runner->SimulationTime(), p.runner->Tick() / 60.0, 1e-9);
  // A single-player session has the server's role and is no client, so code that asks for the
  // server runs there too.
  EXPECT_TRUE(p.runner->IsServer());
  EXPECT_FALSE(p.runner->IsClient());
}

}  // namespace
