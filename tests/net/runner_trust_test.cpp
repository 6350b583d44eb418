#include <gtest/gtest.h>

#include "net/wire.h"
#include "net_harness.h"

// What each side takes from the other: every field checked before it changes anything, held bytes
// bounded, only network templates made.

namespace {

using net_testing::Harness;
using net_testing::Peer;

class Counter : public net::NetComponent {
 public:
  net::Replicated<int32_t> Value{this, 0};
  void OnTick() override {
    if (HasStateAuthority()) Value = Value + 1;
  }
};

int plainsMade = 0;

class PlainPart : public engine::Component {
 public:
  PlainPart() { ++plainsMade; }
};

void SetupWorld(engine::World& world) {
  world.RegisterTemplate("Ticker", [](engine::SceneObject& root, engine::World&) {
    root.AddComponent<net::NetObject>();
    root.AddComponent<Counter>();
  });
  world.RegisterTemplate("Plain", [](engine::SceneObject& root, engine::World&) { root.AddComponent<PlainPart>(); });
}

// --- The host against a hostile client

struct HostileInput {
  const char* name;
  int64_t latestAhead;  // latestTick relative to the host's tick
  int64_t ackAhead;     // ackedSnapshot relative to the host's tick; 0: none
};

class HostileInputTest : public testing::TestWithParam<HostileInput> {};

// A refused input message moves neither the client's acknowledgements nor its newest-input marker:
// its snapshots stay deltas, and its input keeps coming in.
TEST_P(HostileInputTest, IsRefusedBeforeItChangesTheClientsStream) {
  const HostileInput& c = GetParam();
  Harness net{3, SetupWorld};
  Peer& host = net.Host();
  Peer& client = net.Client("client");
  ASSERT_NE(net.Spawn(host, "Ticker"), nullptr);
  net.StepSeconds(1.0);
  const uint64_t malformed = host.runner->Stats().malformedDropped;

  net::wire::Input m;
  const auto at = [&](int64_t ahead) {
    return static_cast<net::Tick>(std::clamp<int64_t>(int64_t{host.runner->Tick()} + ahead, 0, 0xFFFFFFFFll));
  };
  m.latestTick = at(c.latestAhead);
  m.ackedSnapshot = c.ackAhead == 0 ? 0 : at(c.ackAhead);
  std::vector<uint8_t> bytes;
  net::wire::Encode(m, bytes);
  {
    engine::WorldScope scope(*client.world);
    client.runner->SendRawForTest(net::Channel::State, bytes);
  }
  // Long enough for every frame the host keeps for this client to be replaced.
  net.StepSeconds(3.0);
  EXPECT_EQ(host.runner->Stats().malformedDropped, malformed + 1);
  const uint64_t full = host.runner->Stats().fullSnapshotsSent;
  const uint64_t missing = host.runner->Stats().inputsMissing;
  const uint64_t sent = host.runner->Stats().snapshotsSent;
  net.StepSeconds(1.0);
  EXPECT_GT(host.runner->Stats().snapshotsSent, sent);
  EXPECT_EQ(host.runner->Stats().fullSnapshotsSent, full) << "the client's acknowledgements froze";
  EXPECT_EQ(host.runner->Stats().inputsMissing, missing);
}

INSTANTIATE_TEST_SUITE_P(Trust, HostileInputTest,
                         testing::Values(HostileInput{"TickFarAhead", 100000, 0},
                                         HostileInput{"LastTick", 0xFFFFFFFFll, 0},
                                         HostileInput{"TickFarAheadWithAnAck", 100000, -10},
                                         HostileInput{"AckOfAFrameNotMade", 2, 50}),
                         [](const testing::TestParamInfo<HostileInput>& info) { return info.param.name; });

// --- A client against a hostile host

class HostileHostTest : public testing::Test {
 protected:
  Harness net{4, SetupWorld};
  Peer* host = nullptr;
  Peer* client = nullptr;

  void SetUp() override {
    plainsMade = 0;
    std::tie(host, client) = net.HostAndClient();
  }
  void SendToClient(net::Channel channel, const std::vector<uint8_t>& bytes) {
    engine::WorldScope scope(*host->world);
    host->runner->SendRawForTest(channel, bytes, client->runner->LocalPlayer());
  }
  // A full snapshot as the host would send it, one tick on.
  void SendFrame(std::vector<net::wire::ObjectState> objects) {
    net::wire::SnapshotFrame frame;
    frame.tick = host->runner->Tick() + 1;
    frame.playerCount = 2;
    frame.objects = std::move(objects);
    std::vector<uint8_t> bytes;
    net::wire::EncodeSnapshot(frame, nullptr, nullptr, 0, bytes);
    SendToClient(net::Channel::State, bytes);
  }
};

// Calls for objects the client does not have yet wait in a bounded number of bytes.
TEST_F(HostileHostTest, CallsWaitingForTheirObjectsAreBoundedInBytes) {
  net::wire::Rpc rpc;
  rpc.object = 9999;
  rpc.args.assign(net::wire::kMaxRpcArgBytes, 7);
  std::vector<uint8_t> bytes;
  net::wire::Encode(rpc, bytes);
  const uint64_t malformed = client->runner->Stats().malformedDropped;
  for (int i = 0; i < 300; ++i) SendToClient(net::Channel::Rpc, bytes);
  net.StepFrames(10);
  // 300 calls of 4 KiB: over half of them do not fit in the half MiB held.
  EXPECT_GE(client->runner->Stats().malformedDropped, malformed + 150);
  EXPECT_TRUE(client->log().Contains(engine::LogLevel::Warning,
                                     "Remote call for object 9999 dropped: too many calls wait for their objects"));
}

// A snapshot naming a template that makes no network object is refused, logged and counted, and the
// template is not made again under another id.
TEST_F(HostileHostTest, ASnapshotSpawnsOnlyNetworkTemplates) {
  const uint64_t malformed = client->runner->Stats().malformedDropped;
  host->paused = true;
  plainsMade = 0;  // the hello's configuration hash builds every template once
  SendFrame({{.id = 500, .templateName = "Plain", .inputAuthority = -1, .words = {}},
             {.id = 501, .templateName = "Plain", .inputAuthority = -1, .words = {}}});
  net.StepFrames(3);
  EXPECT_EQ(plainsMade, 1);
  EXPECT_EQ(client->runner->Stats().malformedDropped, malformed + 2);
  EXPECT_TRUE(client->log().Contains(engine::LogLevel::Warning,
                                     "Object 501 of Plain refused: the template is not a network object"));
  EXPECT_EQ(client->runner->ObjectCount(), 0u);
}

// A frame that fails its checks changes nothing: not the input authority of the object it names with a
// bad state, not the state of the others.
TEST_F(HostileHostTest, AFrameThatFailsItsChecksChangesNothing) {
  net::NetObject* a = net.Spawn(*host, "Ticker");
  net::NetObject* b = net.Spawn(*host, "Ticker");
  ASSERT_TRUE(a && b);
  net.StepFrames(10);
  host->paused = true;
  net.StepFrames(3);
  net::NetObject* seenA = client->runner->FindObject(a->Id());
  net::NetObject* seenB = client->runner->FindObject(b->Id());
  ASSERT_TRUE(seenA && seenB);
  const int32_t valueB = seenB->Owner().Get<Counter>()->Value;
  const uint64_t malformed = client->runner->Stats().malformedDropped;
  SendFrame({{.id = a->Id(),
              .templateName = "Ticker",
              .inputAuthority = client->runner->LocalPlayer().id,
              .words = {1, 2, 3}},
             {.id = b->Id(), .templateName = "Ticker", .inputAuthority = -1, .words = {valueB + 1000}}});
  net.StepFrames(3);
  EXPECT_EQ(client->runner->Stats().malformedDropped, malformed + 1);
  EXPECT_EQ(seenA->InputAuthority(), net::PlayerSlot::None());
  EXPECT_EQ(seenB->Owner().Get<Counter>()->Value, valueB);
}

}  // namespace
