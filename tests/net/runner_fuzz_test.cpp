#include <gtest/gtest.h>

#include "engine/random.h"
#include "net/rpc.h"
#include "net_harness.h"

namespace {

using net_testing::Harness;
using net_testing::Peer;

class Cell : public net::NetComponent {
 public:
  net::Replicated<int32_t> Value{this, &Cell::OnValue};
  net::Replicated<engine::Vector3> Where{this};
  net::Rpc<Cell, int32_t, std::string> RPC_Note{this, &Cell::Note, "RPC_Note", net::RpcSources::All,
                                                net::RpcTargets::All};
  int hooks = 0;
  void OnValue() { ++hooks; }
  void Note(int32_t, std::string) {}
};

void SetupWorld(engine::World& world) {
  world.RegisterTemplate("Cell", [](engine::SceneObject& root, engine::World&) {
    root.AddComponent<net::NetObject>();
    root.AddComponent<Cell>();
  });
}

// Flips, truncates or extends a real message; its type byte stays, so a message never turns into a
// well-formed one of another kind (a goodbye from the host, say, which would rightly end the session).
std::vector<uint8_t> Mutate(std::vector<uint8_t> m, engine::Random& rnd) {
  switch (rnd.Range(0, 4)) {
    case 0:
      for (int i = rnd.Range(1, 4); i > 0 && m.size() > 1; --i) m[static_cast<size_t>(rnd.Range(1, int(m.size())))] ^= uint8_t(1u << rnd.Range(0, 8));
      break;
    case 1:
      m.resize(static_cast<size_t>(rnd.Range(0, int(m.size()) + 1)));
      break;
    case 2:
      for (int i = rnd.Range(1, 16); i > 0; --i) m.push_back(static_cast<uint8_t>(rnd.Range(0, 256)));
      break;
    default:
      if (m.size() > 1) m[static_cast<size_t>(rnd.Range(1, int(m.size())))] = static_cast<uint8_t>(rnd.Range(0, 256));
      break;
  }
  return m;
}

// Peers that receive thousands of mutated real messages keep running and keep replicating.
class RunnerFuzzTest : public ::testing::TestWithParam<uint64_t> {};

TEST_P(RunnerFuzzTest, MutatedMessagesNeverBreakTheHostOrTheClient) {
  Harness net{GetParam(), SetupWorld};
  Peer& host = net.Host();
  Peer& client = net.Client("client");
  std::vector<net::NetObject*> cells;
  {
    engine::WorldScope scope(*host.world);
    for (int i = 0; i < 5; ++i) cells.push_back(host.runner->Spawn("Cell", {}, engine::IdentityRotation(), client.runner->LocalPlayer()));
  }
  net.StepFrames(10);

  // Real messages of each kind, as the two sides would send them.
  std::vector<std::vector<uint8_t>> toHost, toClient;
  auto encode = [](const auto& m) {
    std::vector<uint8_t> b;
    net::wire::Encode(m, b);
    return b;
  };
  net::wire::Input input;
  input.latestTick = host.runner->Tick() + 3;
  input.ackedSnapshot = 0;
  input.inputs = {std::vector<uint8_t>(8, 1), std::vector<uint8_t>(8, 2)};
  toHost.push_back(encode(input));
  net::wire::Rpc rpc;
  rpc.object = cells[0]->Id();
  net::wire::ArgWriter args;
  args.Int(5);
  args.String("x");
  rpc.args = args.Bytes();
  toHost.push_back(encode(rpc));
  toClient.push_back(encode(rpc));
  toHost.push_back(encode(net::wire::SceneLoaded{1}));
  toHost.push_back(encode(net::wire::ReliableData{-1, 0, {1, 2, 3}}));
  toClient.push_back(encode(net::wire::ReliableData{0, 1, {1, 2, 3}}));
  net::wire::SessionHeader header;
  header.name = "room";
  header.maxPlayers = 4;
  toClient.push_back(encode(header));
  net::wire::SnapshotFrame frame;
  frame.tick = host.runner->Tick() + 100;
  for (net::NetObject* o : cells) {
    net::wire::ObjectState s;
    s.id = o->Id();
    s.templateName = "Cell";
    s.inputAuthority = 1;
    o->StoreWords(s.words);
    frame.objects.push_back(s);
  }
  std::vector<uint8_t> snapshot;
  net::wire::EncodeSnapshot(frame, nullptr, nullptr, 0, snapshot);
  toClient.push_back(snapshot);

  engine::Random rnd(GetParam());
  for (int round = 0; round < 200; ++round) {
    for (int i = 0; i < 10; ++i) {
      const auto& m = toHost[static_cast<size_t>(rnd.Range(0, int(toHost.size())))];
      engine::WorldScope scope(*client.world);
      client.runner->SendRawForTest(static_cast<net::Channel>(rnd.Range(0, 3)), Mutate(m, rnd));
    }
    for (int i = 0; i < 10; ++i) {
      const auto& m = toClient[static_cast<size_t>(rnd.Range(0, int(toClient.size())))];
      engine::WorldScope scope(*host.world);
      host.runner->SendRawForTest(static_cast<net::Channel>(rnd.Range(0, 3)), Mutate(m, rnd), net::PlayerSlot(1));
    }
    net.Step();
    ASSERT_TRUE(host.runner->IsRunning());
    ASSERT_TRUE(client.runner->IsRunning());
  }
  EXPECT_GT(host.runner->Stats().malformedDropped, 100u);
  EXPECT_GT(client.runner->Stats().malformedDropped, 100u);

  // Replication works again once the noise stops (a forged snapshot tick a little ahead of the host
  // holds back real ones until the host's tick passes it).
  cells[2]->Owner().Get<Cell>()->Value = 1234;
  net.StepSeconds(2.5);
  net::NetObject* copy = client.runner->FindObject(cells[2]->Id());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Owner().Get<Cell>()->Value, 1234);
}

// A forged full snapshot a little ahead of the host is taken, but the host's next delta against that
// tick fails the baseline check: the client asks for a full snapshot and is the host's copy again.
TEST(RunnerResyncTest, AForgedBaselineIsDetectedAndReplacedByAFullSnapshot) {
  Harness net{5, SetupWorld};
  Peer& host = net.Host();
  host.runner->Settings().idleSnapshotInterval = 1;  // the host sends (and keeps) the forged tick's frame too
  Peer& client = net.Client("client");
  net::NetObject* cell = net.Spawn(host, "Cell");
  cell->Owner().Get<Cell>()->Value = 5;
  net.StepFrames(10);
  net::wire::SnapshotFrame forged;
  forged.tick = host.runner->Tick() + 10;  // even, as the host's own snapshot ticks are
  forged.tick += forged.tick % 2;
  net::wire::ObjectState s;
  s.id = cell->Id();
  s.templateName = "Cell";
  cell->StoreWords(s.words);
  s.words[0] = 999;
  forged.objects.push_back(s);
  std::vector<uint8_t> bytes;
  net::wire::EncodeSnapshot(forged, nullptr, nullptr, 0, bytes);
  {
    engine::WorldScope scope(*host.world);
    host.runner->SendRawForTest(net::Channel::State, bytes, net::PlayerSlot(1));
  }
  net.StepFrames(2);
  Cell* copy = client.runner->FindObject(cell->Id())->Owner().Get<Cell>();
  EXPECT_EQ(copy->Value, 999);
  net.StepSeconds(1.0);
  EXPECT_EQ(copy->Value, 5);
  cell->Owner().Get<Cell>()->Value = 6;
  net.StepFrames(10);
  EXPECT_EQ(copy->Value, 6);
  EXPECT_TRUE(client.log().Contains(engine::LogLevel::Warning, "Dropped a malformed snapshot (BaselineMismatch); 1 dropped so far"));
}

INSTANTIATE_TEST_SUITE_P(Seeds, RunnerFuzzTest, ::testing::Values(21u, 22u, 23u, 24u, 25u, 26u, 27u, 28u));

}  // namespace
