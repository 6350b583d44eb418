/*
 * Checks a session from end to end: a host and its clients each run their own world and runner,
 * joined by a network whose delay and loss the tests set. The harness steps all peers together, so
 * a test changes state or calls on the host, steps some frames, then looks at the clients' copies.
 * SetupWorld gives the peers the same template and build list, which is what lets a scene object
 * be found under one id everywhere. The tests cover scene switches, convergence over a bad link,
 * the byte budget, refused joins, shutdown and malformed messages.
 */
#include <gtest/gtest.h>

#include "engine/random.h"
#include "engine/scene.h"
#include "net/rpc.h"
#include "net_harness.h"

namespace {

using net_testing::Harness;
using net_testing::Peer;

// The networked component on the spawned and scene-placed objects alike. Besides its replicated
// state it keeps local tallies, which are not sent, so each peer's copy shows what reached that
// peer.
class Mob : public net::NetComponent {
 public:
  net::Replicated<engine::Vector3> Position{this};
  net::Replicated<int8_t> Mood{this, &Mob::OnMood};
  net::Rpc<Mob, int32_t> RPC_Seq{this, &Mob::Seq, "RPC_Seq", net::RpcSources::StateAuthority, net::RpcTargets::All};
  // Arguments in the order the calls ran here, so a lost, repeated or reordered call gives a
  // different list.
  std::vector<int32_t> seq;
  int moodHooks = 0;
  void OnMood() { ++moodHooks; }
  void Seq(int32_t n) { seq.push_back(n); }
};

// Build list: 0 "Start" (empty), 1 "Arena" with three networked objects, 2 "Cave" with one.
void SetupWorld(engine::World& world) {
  world.RegisterTemplate("Mob", [](engine::SceneObject& root, engine::World&) {
    root.AddComponent<net::NetObject>();
    root.AddComponent<Mob>();
  });
  // Makes a scene loader. The inner lambda captures count by value because it is run long after
  // this call has returned.
  auto placed = [](int count) {
    return [count](engine::Scene&, engine::World& w) {
      // A plain object made before the networked ones. It takes no scene id: index 0 still belongs
      // to Placed0, as the first test checks.
      w.CreateObject("Decor");
      for (int i = 0; i < count; ++i) {
        auto& o = w.CreateObject("Placed" + std::to_string(i));
        o.AddComponent<net::NetObject>();
        o.AddComponent<Mob>();
      }
      return true;
    };
  };
  world.Scenes().SetBuildList({{"Start", [](engine::Scene&, engine::World&) { return true; }},
                               {"Arena", placed(3)},
                               {"Cave", placed(1)}});
}

// The object's replicated state as raw words, to compare two copies whole. Null gives an empty
// list, so a client that lacks the object fails the comparison instead of crashing the test.
std::vector<int32_t> WordsOf(net::NetObject* o) {
  std::vector<int32_t> w;
  if (o) o->StoreWords(w);
  return w;
}

TEST(SceneSwitchTest, SceneObjectsGetTheSameIdsOnEveryPeer) {
  Harness net{3, SetupWorld};
  Peer& host = net.Host();
  Peer& client = net.Client("client");
  // Only the host is told to switch. The client has to follow from what the host sends it.
  net.SetActiveScene(host, 1);
  net.StepFrames(20);
  for (Peer* p : {&host, &client}) {
    // One switch gives one finished load on the client as well as on the host; the count is
    // cumulative and reaches 2 after the next switch.
    EXPECT_EQ(p->recorder->sceneLoadsDone, 1) << p->world->Name();
    for (uint32_t i = 0; i < 3; ++i) {
      net::NetObject* o = p->runner->FindObject(net::SceneObjectId(1, i));
      // Must stop the test here, since the next line dereferences the object.
      ASSERT_NE(o, nullptr) << p->world->Name() << " " << i;
      EXPECT_EQ(o->Owner().Name(), "Placed" + std::to_string(i));
    }
  }
  // Host-written state of a scene object reaches the client's copy.
  Mob* hostMob = host.runner->FindObject(net::SceneObjectId(1, 2))->Owner().Get<Mob>();
  hostMob->Mood = 3;
  net.StepFrames(10);
  Mob* clientMob = client.runner->FindObject(net::SceneObjectId(1, 2))->Owner().Get<Mob>();
  EXPECT_EQ(clientMob->Mood, 3);
  // The value was sent once as a change, and the frames that follow must not fire the hook again
  // for the same value.
  EXPECT_EQ(clientMob->moodHooks, 1);

  // Switching on: the old scene's objects go, the new ones attach with their own ids.
  net.SetActiveScene(host, 2);
  net.StepFrames(20);
  for (Peer* p : {&host, &client}) {
    EXPECT_EQ(p->recorder->sceneLoadsDone, 2);
    EXPECT_EQ(p->runner->FindObject(net::SceneObjectId(1, 0)), nullptr);
    EXPECT_NE(p->runner->FindObject(net::SceneObjectId(2, 0)), nullptr);
    // The scene itself has to be unloaded, not merely emptied of its networked objects.
    EXPECT_EQ(p->world->Scenes().GetSceneByBuildIndex(1), nullptr);
  }
}

// A late joiner loads the active scene on its first snapshot, takes its objects' state with their
// hooks, and drops the ones the host had despawned before it came.
TEST(SceneSwitchTest, ALateJoinerLoadsTheActiveSceneWithTheHostsStateOfIt) {
  Harness net{4, SetupWorld};
  Peer& host = net.Host();
  net.SetActiveScene(host, 1);
  net.StepFrames(10);
  // Written before the late client exists, so it can only learn the value from the state it is
  // given on joining.
  host.runner->FindObject(net::SceneObjectId(1, 2))->Owner().Get<Mob>()->Mood = 2;
  {
    engine::WorldScope scope(*host.world);
    host.runner->Despawn(host.runner->FindObject(net::SceneObjectId(1, 1)));
  }
  net.StepFrames(5);
  Peer& late = net.Client("late");
  net.StepFrames(30);
  EXPECT_EQ(late.recorder->sceneLoadsDone, 1);
  ASSERT_NE(late.world->Scenes().GetSceneByBuildIndex(1), nullptr);
  EXPECT_NE(late.runner->FindObject(net::SceneObjectId(1, 0)), nullptr);
  EXPECT_EQ(late.runner->FindObject(net::SceneObjectId(1, 1)), nullptr);
  // The late client's own loader creates Placed1 along with the others, so the object itself must
  // be destroyed; having no id for it would not be enough.
  EXPECT_EQ(late.world->FindByName("Placed1"), nullptr);
  net::NetObject* o = late.runner->FindObject(net::SceneObjectId(1, 2));
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->Owner().Get<Mob>()->Mood, 2);
  // One hook for the step from the default to 2, however the joiner came by the value.
  EXPECT_EQ(o->Owner().Get<Mob>()->moodHooks, 1);
}

// Calls the host makes to a scene's objects as soon as it has loaded reach every client, also on a
// return to a scene loaded before (its ids come back).
class CallOnLoad : public engine::Component, public net::SessionCallbacks {
 public:
  // Counts on across loads, so four loads send 1, 2, 3 and 4.
  int32_t calls = 0;
  void OnSceneLoadDone(net::SessionRunner& runner) override {
    // Index 0 exists in both scenes that hold networked objects. In a scene without them the
    // lookup gives null and no call is made.
    if (net::NetObject* o = runner.FindObject(net::SceneObjectId(runner.ActiveScene(), 0)))
      o->Owner().Get<Mob>()->RPC_Seq(++calls);
  }
};

TEST(SceneSwitchTest, CallsToSceneObjectsRightAfterALoadArriveAlsoOnAReturn) {
  Harness net{9, SetupWorld};
  Peer& host = net.Host();
  Peer& c = net.Client("c");
  {
    engine::WorldScope scope(*host.world);
    // Nothing else registers it: being a component on the runner's object is enough for it to
    // receive the session callbacks.
    host.runnerObject->AddComponent<CallOnLoad>();
  }
  // The third and fourth switches return to scenes seen before, so their object ids are used a
  // second time.
  for (int scene : {1, 2, 1, 2}) {
    net.SetActiveScene(host, scene);
    net.StepFrames(30);
    net::NetObject* o = c.runner->FindObject(net::SceneObjectId(scene, 0));
    ASSERT_NE(o, nullptr) << scene;
    // Each load builds a new Mob with an empty list, so one entry is this load's call. None would
    // mean it was lost or went to the old object, two that it ran twice.
    EXPECT_EQ(o->Owner().Get<Mob>()->seq.size(), 1u) << "scene " << scene;
  }
}

TEST(ConvergenceTest, UnderLossLatencyAndJitterClientsConvergeOnceLossStops) {
  Harness net{11, SetupWorld};
  // Set before the peers start, so the joins too have to get through loss, duplicates and
  // reordering.
  net.network().SetLinkSettings({.latency = 0.1, .jitter = 0.03, .loss = 0.2, .duplicate = 0.05, .reorder = 0.05});
  Peer& host = net.Host();
  Peer& a = net.AddPeer("a");
  Peer& b = net.AddPeer("b");
  ASSERT_TRUE(net.Start(a, net::SessionMode::Client, "room", 120).ok);
  ASSERT_TRUE(net.Start(b, net::SessionMode::Client, "room", 120).ok);

  // The host's own objects. None is despawned in this test, so the pointers stay good to the end.
  std::vector<net::NetObject*> mobs;
  {
    engine::WorldScope scope(*host.world);
    for (int i = 0; i < 30; ++i) mobs.push_back(host.runner->Spawn("Mob", {float(i), 0, 0}));
  }
  int32_t sent = 0;
  engine::Random& rnd = host.world->Random();
  for (int frame = 0; frame < 300; ++frame) {
    engine::WorldScope scope(*host.world);
    for (net::NetObject* o : mobs) {
      Mob* m = o->Owner().Get<Mob>();
      // Positions change each frame while moods change now and then. A rare change whose datagram
      // is lost has to be sent again, as no later change may come to cover it.
      m->Position = m->Position.Get() + engine::Vector3{rnd.Range(-0.1f, 0.1f), 0, rnd.Range(-0.1f, 0.1f)};
      if (rnd.Range(0, 20) == 0) m->Mood = static_cast<int8_t>(rnd.Range(0, 5));
    }
    // Frames 0, 3, up to 297 make 100 calls, numbered 0 to 99.
    if (frame % 3 == 0) mobs[0]->Owner().Get<Mob>()->RPC_Seq(sent++);
    net.Step();
  }
  // Loss stops; within a second every client equals the host.
  net.network().SetLinkSettings({.latency = 0.1, .jitter = 0.03});
  // Latency and jitter are still on, so the second has to cover the delay as well as whatever is
  // still to be sent again.
  net.StepSeconds(1.0);
  for (Peer* c : {&a, &b}) {
    // The loop below looks only at the host's objects, so an extra one on the client would show up
    // just in this count.
    ASSERT_EQ(c->runner->ObjectCount(), mobs.size()) << c->world->Name();
    for (net::NetObject* o : mobs) EXPECT_EQ(WordsOf(c->runner->FindObject(o->Id())), WordsOf(o)) << o->Id();
    // The full run of numbers from 0 to sent - 1: comparing whole lists rules out a gap, a repeat
    // and a change of order at once.
    std::vector<int32_t> expected(static_cast<size_t>(sent));
    for (int32_t i = 0; i < sent; ++i) expected[static_cast<size_t>(i)] = i;
    EXPECT_EQ(c->runner->FindObject(mobs[0]->Id())->Owner().Get<Mob>()->seq, expected) << c->world->Name();
  }
  // Duplicated and late datagrams are ordinary traffic on such a link and must not be counted as
  // malformed.
  EXPECT_EQ(a.runner->Stats().malformedDropped, 0u);
  // Every baseline and previous frame the host named was one the client still held.
  for (Peer* c : {&a, &b}) {
    for (const engine::LogLine& line : c->log().Lines())
      EXPECT_EQ(line.text.find("no longer kept"), std::string::npos) << c->world->Name() << ": " << line.text;
  }
}

TEST(BudgetTest, AClientsStateStreamStaysWithinItsByteBudgetAndStillConverges) {
  Harness net{13, SetupWorld};
  net.network().SetLinkSettings({.latency = 0.03});
  Peer& host = net.Host();
  // At the usual 30 snapshots a second this leaves 100 bytes for each, or 2.5 for each of the 40
  // objects, all of which move every frame. The budget is therefore what limits the stream.
  host.runner->Settings().maxStateBytesPerSecond = 3000;
  Peer& client = net.Client("client");
  std::vector<net::NetObject*> mobs;
  for (int i = 0; i < 40; ++i) mobs.push_back(net.Spawn(host, "Mob"));
  engine::Random& rnd = host.world->Random();
  auto wander = [&](int frames) {
    for (int f = 0; f < frames; ++f) {
      for (net::NetObject* o : mobs) {
        Mob* m = o->Owner().Get<Mob>();
        m->Position = m->Position.Get() + engine::Vector3{rnd.Range(-0.2f, 0.2f), 0, rnd.Range(-0.2f, 0.2f)};
      }
      net.Step();
    }
  };
  // Lets the burst of spawns pass before measuring. The counters run from the start of the
  // session, so the checks work on differences.
  wander(60);
  const uint64_t before = host.runner->Stats().snapshotBytesSent;
  const uint64_t sentBefore = host.runner->Stats().snapshotsSent;
  wander(120);
  const uint64_t bytes = host.runner->Stats().snapshotBytesSent - before;
  // 6000 + 750 + 1500 = 8250 bytes at most.
  EXPECT_LE(bytes, uint64_t{2 * 3000 + 3000 / 4 + 1500});  // two seconds, the burst and one snapshot over
  EXPECT_LT(host.runner->Stats().snapshotsSent - sentBefore, 60u);  // fewer than the usual 30 a second
  // Movement has stopped, so the changes held back by the budget can now drain.
  net.StepSeconds(2.0);
  // Holding back must not starve an object: each of them ends up equal to the host's.
  for (net::NetObject* o : mobs) EXPECT_EQ(WordsOf(client.runner->FindObject(o->Id())), WordsOf(o));
}

TEST(ConnectionTest, RefusedFullAndMissingSessionsEndTheClientWithAReason) {
  struct Case {
    const char* name;
    bool refuse;
    // Three clients and the host fill the four places of a session.
    int clientsBefore;
    bool noHost;
    bool closed;
    net::ShutdownReason reason;
    // Coarser than the shutdown reason: a callback's refusal and a closed session both report
    // Refused, and only the shutdown reason tells them apart.
    net::ConnectFailReason fail;
  };
  const Case cases[] = {
      {"refused by a callback", true, 0, false, false, net::ShutdownReason::ConnectionRefused,
       net::ConnectFailReason::Refused},
      {"session full", false, 3, false, false, net::ShutdownReason::GameIsFull, net::ConnectFailReason::ServerFull},
      {"nobody hosts it", false, 0, true, false, net::ShutdownReason::GameNotFound, net::ConnectFailReason::NoHost},
      {"session closed", false, 0, false, true, net::ShutdownReason::GameClosed, net::ConnectFailReason::Refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness net{5, SetupWorld};
    Peer& host = net.AddPeer("host");
    // Without a host the peer is still created but never started, so nobody answers for the room.
    if (!c.noHost) {
      ASSERT_TRUE(net.Start(host, net::SessionMode::Host).ok);
    }
    host.recorder->refuseConnections = c.refuse;
    if (c.closed) {
      engine::WorldScope scope(*host.world);
      // Closed only after the start, so the session exists and can be found, unlike in the case
      // with no host.
      host.runner->SetSessionOpen(false);
    }
    for (int i = 0; i < c.clientsBefore; ++i) {
      Peer& ok = net.AddPeer("ok" + std::to_string(i));
      ASSERT_TRUE(net.Start(ok, net::SessionMode::Client).ok);
    }
    Peer& late = net.AddPeer("late");
    const net::StartResult r = net.Start(late, net::SessionMode::Client, "room", 200);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason, c.reason);
    // Comparing whole lists also checks that the callback came exactly once.
    EXPECT_EQ(late.recorder->shutdowns, (std::vector<net::ShutdownReason>{c.reason}));
    EXPECT_EQ(late.recorder->connectFailures, (std::vector<net::ConnectFailReason>{c.fail}));
    EXPECT_TRUE(late.runner->IsShutdown());
    // Every join but one into a full session is put to the callbacks, a closed session's too.
    if (!c.noHost) {
      // The full session gives 3 + 0 = 3 requests, the refused and the closed one 0 + 1 = 1 each.
      const int putToCallbacks = c.clientsBefore + (c.reason == net::ShutdownReason::GameIsFull ? 0 : 1);
      EXPECT_EQ(host.recorder->connectRequests, putToCallbacks);
    }
  }
}

TEST(ConnectionTest, TheConnectRequestCarriesTheClientsTokenAndSlot) {
  Harness net{5, SetupWorld};
  Peer& host = net.Host();
  Peer& c = net.AddPeer("c");
  ASSERT_TRUE(net.Start(c, net::SessionMode::Client, "room", 30, {7, 8, 9}).ok);
  EXPECT_EQ(host.recorder->tokens, (std::vector<std::vector<uint8_t>>{{7, 8, 9}}));
  // The host holds slot 0, so the first client gets 1.
  EXPECT_EQ(c.runner->LocalPlayer(), net::PlayerSlot(1));
  EXPECT_EQ(c.recorder->connected, 1);
  EXPECT_EQ(c.runner->Session().name, "room");
  EXPECT_EQ(c.runner->Session().maxPlayers, 4);
}

TEST(ConnectionTest, HostShutdownEndsClientsAndClientLeavingIsAPlayerLeft) {
  Harness net{5, SetupWorld};
  Peer& host = net.Host();
  Peer& a = net.AddPeer("a");
  Peer& b = net.AddPeer("b");
  ASSERT_TRUE(net.Start(a, net::SessionMode::Client).ok);
  ASSERT_TRUE(net.Start(b, net::SessionMode::Client).ok);
  {
    engine::WorldScope scope(*host.world);
    host.runner->Spawn("Mob");
  }
  net.StepFrames(10);
  EXPECT_EQ(a.runner->ObjectCount(), 1u);
  // The host counts as a player: one host and two clients.
  EXPECT_EQ(host.runner->Session().playerCount, 3);
  {
    engine::WorldScope scope(*b.world);
    b.runner->Shutdown(net::ShutdownReason::Ok, false);
  }
  net.StepFrames(10);
  // The slot of b, which joined second. The session carries on for a.
  EXPECT_EQ(host.recorder->left, (std::vector<int>{2}));
  EXPECT_EQ(host.runner->Session().playerCount, 2);
  EXPECT_EQ(b.recorder->shutdowns, (std::vector<net::ShutdownReason>{net::ShutdownReason::Ok}));
  // Shutting down also clears the networked objects out of the leaver's own world.
  EXPECT_EQ(b.world->FindFirst<Mob>(true), nullptr);
  {
    engine::WorldScope scope(*host.world);
    // With true the runner's object is destroyed, so host.runner must not be used after this. The
    // checks below go through the world instead.
    host.runner->Shutdown(net::ShutdownReason::Ok, true);
  }
  net.StepFrames(10);
  // The client is told why it ended: HostLeft, not the Ok that the host itself shut down with.
  EXPECT_EQ(a.recorder->shutdowns, (std::vector<net::ShutdownReason>{net::ShutdownReason::HostLeft}));
  EXPECT_EQ(a.world->FindFirst<Mob>(true), nullptr);
  EXPECT_EQ(host.world->FindFirst<net::SessionRunner>(true), nullptr);  // its object was destroyed
}

TEST(MalformedTest, TheHostDropsAndCountsBadMessagesAndCarriesOn) {
  Harness net{9, SetupWorld};
  Peer& host = net.Host();
  Peer& c = net.Client("c");
  net::NetObject* mob = net.Spawn(host, "Mob");
  net.StepFrames(5);

  // Each entry is wrong in one way of its own. They are gathered first so that the count at the
  // end can be held against the size of the list.
  std::vector<std::pair<net::Channel, std::vector<uint8_t>>> bad;
  bad.push_back({net::Channel::State, {}});                 // empty
  bad.push_back({net::Channel::State, {0xEE, 1, 2}});       // unknown type
  bad.push_back({net::Channel::State, {uint8_t(net::wire::MessageType::Input), 0xFF}});  // truncated
  {
    net::wire::Rpc r;
    r.object = 0x12345;  // no such object
    std::vector<uint8_t> bytes;
    net::wire::Encode(r, bytes);
    bad.push_back({net::Channel::Rpc, bytes});
    r.object = mob->Id();
    r.component = 9;  // no such component
    // The entry above took its own copy of the bytes, so the buffer can be used again.
    bytes.clear();
    net::wire::Encode(r, bytes);
    bad.push_back({net::Channel::Rpc, bytes});
  }
  {
    net::wire::Input in;
    in.latestTick = 5;
    in.ackedSnapshot = 1u << 30;  // a snapshot never sent
    std::vector<uint8_t> bytes;
    net::wire::Encode(in, bytes);
    bad.push_back({net::Channel::State, bytes});
  }
  {
    std::vector<uint8_t> snapshot;  // a host-only message from a client
    net::wire::EncodeSnapshot({}, nullptr, nullptr, 0, snapshot);
    bad.push_back({net::Channel::State, snapshot});
  }
  {
    std::vector<uint8_t> huge(net::wire::kMaxReliableData + 100, 0x41);
    // A valid type byte, so that the size is what is wrong with the message and not its type.
    huge[0] = uint8_t(net::wire::MessageType::ReliableData);
    bad.push_back({net::Channel::Rpc, huge});
  }
  {
    engine::WorldScope scope(*c.world);
    for (auto& [channel, bytes] : bad) c.runner->SendRawForTest(channel, bytes);
  }
  net.StepFrames(10);
  // Eight messages, eight counts: none slips through unnoticed, none is counted twice, and the
  // client's normal traffic adds nothing.
  EXPECT_EQ(host.runner->Stats().malformedDropped, bad.size());
  EXPECT_TRUE(host.runner->IsRunning());
  // The session carries on.
  mob->Owner().Get<Mob>()->Mood = 4;
  net.StepFrames(10);
  // The client that sent the bad messages is still connected and still receives state.
  EXPECT_EQ(c.runner->FindObject(mob->Id())->Owner().Get<Mob>()->Mood, 4);
}

}  // namespace
