/*
 * Runs loopback transports against each other over a simulated link and checks connecting, ending,
 * delivery, timing, repeatability and statistics. A Rig owns one network, one manual clock and the
 * peers on it; nothing moves until the rig steps. A step advances the clock, lets the test send,
 * then services the peers in turn and moves their events into a per-peer log, which the tests
 * search afterwards. Messages carry their index and sending time, so order, copies and delay can
 * be read from what arrived. A host has to listen before a client joins it.
 */
#include "net/loopback_transport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/time.h"
#include "net/wire.h"

namespace {

using net::Channel;
using net::ConnectionId;
using net::LinkSettings;
using net::LoopbackTransport;
using net::TransportEvent;
using Kind = TransportEvent::Kind;

constexpr double kFrame = 1.0 / 60.0;

// One event as a peer polled it. The time is the rig's clock at polling, so it can trail the
// actual arrival by up to a frame. Equality covers all fields, the exact time included, which is
// what the determinism test compares.
struct Seen {
  double at = 0.0;
  Kind kind = Kind::Data;
  ConnectionId connection = 0;
  Channel channel = Channel::Control;
  std::vector<uint8_t> data;
  friend bool operator==(const Seen&, const Seen&) = default;
};

// A message: its index and the network time it was sent at.
std::vector<uint8_t> Message(uint32_t index, double sentAt, size_t size = 12) {
  // Four bytes of index and eight of time need 12, so smaller sizes are raised to that. Larger
  // ones are padded with zeros, as in the statistics test with its 100 bytes.
  std::vector<uint8_t> bytes(std::max<size_t>(size, 12));
  std::memcpy(bytes.data(), &index, 4);
  std::memcpy(bytes.data() + 4, &sentAt, 8);
  return bytes;
}
// Expects a buffer made by Message, since it reads four bytes without looking at the size. The
// one-byte payloads in some tests must not be passed here, nor to SentAt.
uint32_t IndexOf(const std::vector<uint8_t>& bytes) {
  uint32_t index = 0;
  std::memcpy(&index, bytes.data(), 4);
  return index;
}
double SentAt(const std::vector<uint8_t>& bytes) {
  double at = 0;
  std::memcpy(&at, bytes.data() + 4, 8);
  return at;
}

// A transport with the log of what it received. The log outlives the transport: a test may reset
// the pointer to destroy one end and still read its events, but must then not use the arrow
// operator.
struct Peer {
  std::unique_ptr<LoopbackTransport> transport;
  std::vector<Seen> seen;

  LoopbackTransport* operator->() { return transport.get(); }
  // Connection 0 stands for any connection, which works because a real connection id is not 0.
  size_t Count(Kind kind, ConnectionId connection = 0) const {
    size_t n = 0;
    for (const Seen& s : seen) n += s.kind == kind && (connection == 0 || s.connection == connection);
    return n;
  }
  // The pointer leads into the log, so it is good only until the next step adds events. The same
  // holds for the list Data returns.
  const Seen* First(Kind kind) const {
    for (const Seen& s : seen) {
      if (s.kind == kind) return &s;
    }
    return nullptr;
  }
  std::vector<const Seen*> Data(Channel channel) const {
    std::vector<const Seen*> out;
    for (const Seen& s : seen) {
      if (s.kind == Kind::Data && s.channel == channel) out.push_back(&s);
    }
    return out;
  }
};

// Peers on one network and one manual clock, stepped a frame at a time.
class Rig {
 public:
  explicit Rig(uint64_t seed = 1, LinkSettings link = {}) : network(seed, clock) { network.SetLinkSettings(link); }

  // Each Peer is allocated on its own, so references handed out earlier stay valid when more peers
  // are added and the vector grows.
  Peer& Add(const std::string& name) {
    _peers.push_back(std::make_unique<Peer>());
    _peers.back()->transport = network.CreateTransport(name);
    return *_peers.back();
  }

  double Now() const { return clock->Now(); }

  void Step(int frames = 1, const std::function<void()>& eachFrame = {}) {
    for (int i = 0; i < frames; ++i) {
      // Time moves first, so what eachFrame sends is stamped with the new frame's time, the same
      // time at which this step's events are logged.
      clock->Advance(kFrame);
      if (eachFrame) eachFrame();
      for (auto& peer : _peers) {
        // A peer whose transport a test has destroyed stays in the list and is passed over.
        if (!peer->transport) continue;
        peer->transport->Service();
        TransportEvent e;
        while (peer->transport->Poll(e)) peer->seen.push_back({Now(), e.kind, e.connection, e.channel, e.data});
      }
    }
  }

  // Tests the condition before each step and once more after the last, so a condition that already
  // holds costs no time and success in the final frame still counts.
  bool StepUntil(const std::function<bool()>& done, int maxFrames) {
    for (int i = 0; i < maxFrames; ++i) {
      if (done()) return true;
      Step();
    }
    return done();
  }

  // Connects `client` to `host` (listening at "host"); the connection ids as each side names them.
  std::pair<ConnectionId, ConnectionId> Join(Peer& host, Peer& client, int maxFrames = 600) {
    // The host may already have clients, so a new connection is recognised by the count rising
    // above this number.
    const size_t hostBefore = host.Count(Kind::Connected);
    const ConnectionId atClient = client->Connect("host");
    const bool done = StepUntil(
        [&] { return client.Count(Kind::Connected, atClient) == 1 && host.Count(Kind::Connected) > hostBefore; },
        maxFrames);
    // A fatal assertion cannot be used in a function that returns a value, so a failed join is
    // reported and the ids come back anyway.
    EXPECT_TRUE(done) << "no connection";
    ConnectionId atHost = 0;
    // Keeps the last Connected event, which is the newest client. This pairs the ids correctly as
    // long as clients join one after another and not at the same time.
    for (const Seen& s : host.seen) {
      if (s.kind == Kind::Connected) atHost = s.connection;
    }
    return {atHost, atClient};
  }

  // Declared before the network, which takes it in the constructor: members are initialised in
  // order of declaration, so a swap would pass on a pointer not yet made.
  std::shared_ptr<engine::ManualClock> clock = std::make_shared<engine::ManualClock>();
  net::LoopbackNetwork network;

 private:
  // Declared last so that the transports are destroyed before the network and the clock they run
  // on.
  std::vector<std::unique_ptr<Peer>> _peers;
};

LinkSettings Lossy() { return {.latency = 0.03, .jitter = 0.02, .loss = 0.2, .duplicate = 0.1, .reorder = 0.1}; }

// ---- Connections ----

TEST(LoopbackTransportTest, ConnectsClientsAndKeepsTheirTrafficApart) {
  Rig rig;
  Peer& host = rig.Add("host");
  Peer& a = rig.Add("a");
  Peer& b = rig.Add("b");
  ASSERT_TRUE(host->Listen("host"));
  // Listening again at the same address succeeds, but a second address for the same transport and
  // an address held by another are refused.
  EXPECT_TRUE(host->Listen("host"));
  EXPECT_FALSE(host->Listen("elsewhere"));
  EXPECT_FALSE(a->Listen("host"));
  EXPECT_FALSE(a->Listen(""));

  ConnectionId hostToA = 0, aToHost = 0;
  std::tie(hostToA, aToHost) = rig.Join(host, a);
  ConnectionId hostToB = 0, bToHost = 0;
  std::tie(hostToB, bToHost) = rig.Join(host, b);
  EXPECT_NE(hostToA, hostToB);
  EXPECT_EQ(host.Count(Kind::Connected), 2u);

  // Each message has its own byte and target, so one delivered to the wrong client would show up
  // in the data or in the counts.
  host->Send(hostToA, Channel::Rpc, std::vector<uint8_t>{1});
  host->Send(hostToB, Channel::Rpc, std::vector<uint8_t>{2});
  b->Send(bToHost, Channel::State, std::vector<uint8_t>{3});
  rig.Step(2);
  ASSERT_EQ(a.Data(Channel::Rpc).size(), 1u);
  EXPECT_EQ(a.Data(Channel::Rpc)[0]->data, std::vector<uint8_t>{1});
  ASSERT_EQ(b.Data(Channel::Rpc).size(), 1u);
  EXPECT_EQ(b.Data(Channel::Rpc)[0]->data, std::vector<uint8_t>{2});
  ASSERT_EQ(host.Data(Channel::State).size(), 1u);
  EXPECT_EQ(host.Data(Channel::State)[0]->connection, hostToB);

  // Closing ends every connection and frees the address for another host.
  host->Close();
  // The address is free at once, even before the clients have learned that the old host is gone.
  EXPECT_TRUE(a->Listen("host"));
  EXPECT_TRUE(rig.StepUntil(
      [&] { return a.Count(Kind::Disconnected, aToHost) == 1 && b.Count(Kind::Disconnected, bToHost) == 1; }, 60));
  // The side that closes is told nothing about its own connections ending.
  EXPECT_EQ(host.Count(Kind::Disconnected), 0u);
}

TEST(LoopbackTransportTest, ReliableMessagesSentWhileConnectingGoOutOnceConnected) {
  Rig rig(3, Lossy());
  Peer& host = rig.Add("host");
  Peer& client = rig.Add("client");
  ASSERT_TRUE(host->Listen("host"));
  // Join is not used here because the messages must be queued before the handshake has had a
  // single step to run.
  const ConnectionId id = client->Connect("host");
  client->Send(id, Channel::Control, Message(0, 0));
  client->Send(id, Channel::Control, Message(1, 0));
  client->Send(id, Channel::State, Message(2, 0));  // not connected yet: dropped
  ASSERT_TRUE(rig.StepUntil([&] { return host.Data(Channel::Control).size() == 2; }, 600));
  // Both messages had to wait for the connection and then cross a lossy link, and still come out
  // in the order they were sent.
  EXPECT_EQ(IndexOf(host.Data(Channel::Control)[0]->data), 0u);
  EXPECT_EQ(IndexOf(host.Data(Channel::Control)[1]->data), 1u);
  EXPECT_TRUE(host.Data(Channel::State).empty());
  // The host's Connected comes before the client's first message.
  EXPECT_EQ(host.seen.front().kind, Kind::Connected);
}

enum class Ending { ClientDisconnects, HostDisconnects, HostCloses, HostDestroyed, ClientDestroyed };

struct EndingCase {
  const char* name;
  Ending ending;
  bool hostEnds;
  // False means the test makes no claim: when the transport itself is destroyed, the message may
  // or may not get through.
  bool byeArrives;  // a reliable message sent just before the end still arrives
};

class LoopbackEndingTest : public testing::TestWithParam<EndingCase> {};

TEST_P(LoopbackEndingTest, OtherSideSeesDisconnectedAfterTheLatency) {
  const EndingCase& c = GetParam();
  // With 30% loss the farewell and the message before it may need sending more than once, so the
  // test checks that an ending survives lost datagrams.
  const LinkSettings link{.latency = 0.1, .loss = 0.3};
  Rig rig(7, link);
  Peer& host = rig.Add("host");
  Peer& client = rig.Add("client");
  ASSERT_TRUE(host->Listen("host"));
  ConnectionId atHost = 0, atClient = 0;
  std::tie(atHost, atClient) = rig.Join(host, client);
  // The checks below are written once for the side that ends and the side that is told. Each side
  // has its own id for the connection, so the ids are swapped along with the peers.
  Peer& ender = c.hostEnds ? host : client;
  Peer& other = c.hostEnds ? client : host;
  const ConnectionId endersId = c.hostEnds ? atHost : atClient;
  const ConnectionId othersId = c.hostEnds ? atClient : atHost;

  ender->Send(endersId, Channel::Control, std::vector<uint8_t>{'b', 'y', 'e'});
  // Taken after the last send and before the end, so that any later event on the ending side shows
  // as a larger log.
  const size_t enderEvents = ender.seen.size();
  const double endedAt = rig.Now();
  switch (c.ending) {
    case Ending::ClientDisconnects:
    case Ending::HostDisconnects:
      ender->Disconnect(endersId);
      break;
    case Ending::HostCloses:
      ender->Close();
      break;
    case Ending::HostDestroyed:
    case Ending::ClientDestroyed:
      // Destroys the transport without closing it first. The Peer and its log remain.
      ender.transport.reset();
      break;
  }
  ASSERT_TRUE(rig.StepUntil([&] { return other.Count(Kind::Disconnected) == 1; }, 600));
  const Seen* disconnected = other.First(Kind::Disconnected);
  EXPECT_EQ(disconnected->connection, othersId);
  // The news has to cross the link, so it cannot be seen sooner than one latency, 0.1 s, after the
  // end.
  EXPECT_GE(disconnected->at, endedAt + link.latency);
  if (c.byeArrives) {
    ASSERT_EQ(other.Data(Channel::Control).size(), 1u);
    EXPECT_EQ(other.Data(Channel::Control)[0]->data, (std::vector<uint8_t>{'b', 'y', 'e'}));
  }
  // The side that ended it sees nothing more, and the other side's late traffic goes nowhere.
  other->Send(othersId, Channel::Rpc, std::vector<uint8_t>{1});
  // A second, ten times the latency: enough for a stray reply or a second Disconnected to turn up
  // if there were one.
  rig.Step(60);
  if (ender.transport) {
    EXPECT_EQ(ender.seen.size(), enderEvents);
  }
  EXPECT_EQ(other.Count(Kind::Disconnected), 1u);
}

INSTANTIATE_TEST_SUITE_P(Endings, LoopbackEndingTest,
                         testing::Values(EndingCase{"ClientDisconnects", Ending::ClientDisconnects, false, true},
                                         EndingCase{"HostDisconnects", Ending::HostDisconnects, true, true},
                                         EndingCase{"HostCloses", Ending::HostCloses, true, true},
                                         EndingCase{"HostDestroyed", Ending::HostDestroyed, true, false},
                                         EndingCase{"ClientDestroyed", Ending::ClientDestroyed, false, false}),
                         [](const testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

TEST(LoopbackTransportTest, ConnectingToNobodyFailsAfterTheRoundTrip) {
  Rig rig(1, {.latency = 0.1});
  Peer& client = rig.Add("client");
  const double start = rig.Now();
  const ConnectionId id = client->Connect("nobody");
  EXPECT_NE(id, 0u);
  ASSERT_TRUE(rig.StepUntil([&] { return client.Count(Kind::Disconnected) == 1; }, 60));
  EXPECT_EQ(client.seen.size(), 1u);
  EXPECT_EQ(client.seen[0].connection, id);
  EXPECT_GE(client.seen[0].at, start + 0.2);
  // Out and back over 0.1 s each way is 0.2 s. Events are noticed on frame boundaries, so two
  // frames of slack are allowed on top.
  EXPECT_LT(client.seen[0].at, start + 0.2 + 2 * kFrame);
}

TEST(LoopbackTransportTest, ConnectingOverADeadLinkTimesOut) {
  Rig rig(1, {.loss = 1.0});
  Peer& host = rig.Add("host");
  Peer& client = rig.Add("client");
  ASSERT_TRUE(host->Listen("host"));
  client->SetTimeout(1.0);
  const ConnectionId id = client->Connect("host");
  ASSERT_TRUE(rig.StepUntil([&] { return client.Count(Kind::Disconnected, id) == 1; }, 120));
  // Total loss leaves the timeout as the sole way out, so the attempt must last the full second
  // set above. The loop allows 120 frames, or two seconds.
  EXPECT_GT(client.seen[0].at, 1.0);
  EXPECT_TRUE(host.seen.empty());
}

TEST(LoopbackTransportTest, SilentPeerTimesOutOnBothSidesButAnIdleOneStays) {
  Rig rig(5, {.latency = 0.05, .loss = 0.2});
  Peer& host = rig.Add("host");
  Peer& client = rig.Add("client");
  ASSERT_TRUE(host->Listen("host"));
  host->SetTimeout(1.0);
  client->SetTimeout(1.0);
  ConnectionId atHost = 0, atClient = 0;
  std::tie(atHost, atClient) = rig.Join(host, client);

  // Nothing sent by either side for a long while: pings keep it open despite the loss.
  rig.Step(600);
  EXPECT_EQ(host.Count(Kind::Disconnected), 0u);
  EXPECT_EQ(client.Count(Kind::Disconnected), 0u);

  // Changes the link under an open connection: from here on nothing gets through in either
  // direction.
  rig.network.SetLinkSettings({.loss = 1.0});
  const double cut = rig.Now();
  ASSERT_TRUE(rig.StepUntil(
      [&] { return host.Count(Kind::Disconnected, atHost) == 1 && client.Count(Kind::Disconnected, atClient) == 1; },
      120));
  // A second after the last datagram that got through: one sent shortly before the cut.
  for (const Peer* peer : {&host, &client}) {
    // The last datagram heard may have come somewhat before the cut, so the end may fall before
    // cut + 1.0. The upper limit adds a datagram still under way, 0.05 s, and two frames: about
    // 1.08 s in all.
    EXPECT_GT(peer->First(Kind::Disconnected)->at, cut + 0.5);
    EXPECT_LE(peer->First(Kind::Disconnected)->at, cut + 0.05 + 1.0 + 2 * kFrame);
  }
}

// ---- Channels ----

TEST(LoopbackTransportTest, ReliableChannelsDeliverEachMessageOnceInOrderOverABadLink) {
  Rig rig(11, Lossy());
  Peer& host = rig.Add("host");
  Peer& client = rig.Add("client");
  ASSERT_TRUE(host->Listen("host"));
  ConnectionId atHost = 0, atClient = 0;
  std::tie(atHost, atClient) = rig.Join(host, client);

  // Static, so the lambdas below can use it without capturing it.
  static constexpr uint32_t kCount = 3000;
  uint32_t sent = 0;
  // A burst first, then a steady stream for a few seconds; the client talks back on Rpc meanwhile.
  for (; sent < 500; ++sent) {
    host->Send(atHost, Channel::Control, Message(sent, rig.Now()));
    // The offset of 100000 keeps the numbers of the two channels apart, so a message that strays
    // into the other channel fails the sequence check.
    host->Send(atHost, Channel::Rpc, Message(sent + 100000, rig.Now()));
    client->Send(atClient, Channel::Rpc, Message(sent, rig.Now()));
  }
  auto stream = [&] {
    // Ten a frame for the 2500 left after the burst is 250 frames, a little over four seconds of
    // sending.
    for (int i = 0; i < 10 && sent < kCount; ++i, ++sent) {
      host->Send(atHost, Channel::Control, Message(sent, rig.Now()));
      host->Send(atHost, Channel::Rpc, Message(sent + 100000, rig.Now()));
      client->Send(atClient, Channel::Rpc, Message(sent, rig.Now()));
    }
  };
  for (int frame = 0;
       frame < 6000 && (client.Data(Channel::Control).size() < kCount || client.Data(Channel::Rpc).size() < kCount ||
                        host.Data(Channel::Rpc).size() < kCount);
       ++frame) {
    rig.Step(1, stream);
  }
  // The link did lose datagrams and the transport noticed (copies count as received: 0.8 × 1.1).
  const net::TransportStats stats = host->Stats(atHost);
  EXPECT_GT(stats.loss, 0.06);
  EXPECT_LT(stats.loss, 0.25);
  rig.Step(120);  // late copies must not show up again

  auto expectSequence = [](const std::vector<const Seen*>& got, uint32_t base, ConnectionId connection) {
    // The exact size together with the index at each place rules out gaps, copies and swaps in one
    // pass.
    ASSERT_EQ(got.size(), kCount);
    for (uint32_t i = 0; i < kCount; ++i) {
      ASSERT_EQ(IndexOf(got[i]->data), base + i) << "at " << i;
      ASSERT_EQ(got[i]->connection, connection);
    }
  };
  expectSequence(client.Data(Channel::Control), 0, atClient);
  expectSequence(client.Data(Channel::Rpc), 100000, atClient);
  expectSequence(host.Data(Channel::Rpc), 0, atHost);
  EXPECT_TRUE(host.Data(Channel::Control).empty());
  EXPECT_EQ(client.Count(Kind::Disconnected) + host.Count(Kind::Disconnected), 0u);
}

TEST(LoopbackTransportTest, StateChannelDeliversASubsetWithCopiesAndOutOfOrder) {
  Rig rig(13, {.latency = 0.02, .jitter = 0.03, .loss = 0.3, .duplicate = 0.3, .reorder = 0.3});
  Peer& host = rig.Add("host");
  Peer& client = rig.Add("client");
  ASSERT_TRUE(host->Listen("host"));
  ConnectionId atHost = 0, atClient = 0;
  std::tie(atHost, atClient) = rig.Join(host, client);

  constexpr uint32_t kCount = 2000;
  uint32_t sent = 0;
  // 200 frames of ten messages make the 2000. The further second of steps lets delayed ones arrive
  // before counting.
  rig.Step(kCount / 10, [&] {
    for (int i = 0; i < 10; ++i) host->Send(atHost, Channel::State, Message(sent++, rig.Now()));
  });
  rig.Step(60);

  const auto got = client.Data(Channel::State);
  std::multiset<uint32_t> indices;
  size_t outOfOrder = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    indices.insert(IndexOf(got[i]->data));
    // Compares neighbours, so a late copy of an older message counts as out of order too.
    if (i > 0 && IndexOf(got[i]->data) < IndexOf(got[i - 1]->data)) ++outOfOrder;
    ASSERT_LT(IndexOf(got[i]->data), kCount);
  }
  std::set<uint32_t> distinct(indices.begin(), indices.end());
  // 70% of 2000 is 1400 and the limits are 1600 and 1200, wide enough for chance but far from full
  // delivery.
  EXPECT_LT(distinct.size(), kCount * 0.8);  // about 70% arrive
  EXPECT_GT(distinct.size(), kCount * 0.6);
  EXPECT_GT(indices.size(), distinct.size());  // some twice
  EXPECT_GT(outOfOrder, 0u);
}

TEST(LoopbackTransportTest, OversizedMessagesAreRefusedAndCounted) {
  Rig rig;
  Peer& host = rig.Add("host");
  Peer& client = rig.Add("client");
  ASSERT_TRUE(host->Listen("host"));
  ConnectionId atHost = 0, atClient = 0;
  std::tie(atHost, atClient) = rig.Join(host, client);

  const std::vector<uint8_t> largest(net::wire::kMaxMessageBytes, 7);
  const std::vector<uint8_t> tooLarge(net::wire::kMaxMessageBytes + 1, 7);
  host->Send(atHost, Channel::Rpc, tooLarge);
  host->Send(atHost, Channel::State, tooLarge);
  // Sent on the same reliable channel after a refused message. Its arrival shows both that the
  // limit itself is allowed and that a refusal leaves no gap for later messages to wait on.
  host->Send(atHost, Channel::Rpc, largest);
  host->Send(atHost, static_cast<Channel>(9), std::vector<uint8_t>{1});
  host->Send(9999, Channel::Rpc, std::vector<uint8_t>{1});  // unknown connection: dropped
  rig.Step(3);
  // The two oversized messages and the unknown channel number. The send to an unknown connection
  // is dropped without being counted here.
  EXPECT_EQ(host->RefusedSends(), 3u);
  ASSERT_EQ(client.Data(Channel::Rpc).size(), 1u);
  EXPECT_EQ(client.Data(Channel::Rpc)[0]->data.size(), net::wire::kMaxMessageBytes);
  EXPECT_TRUE(client.Data(Channel::State).empty());
}

// ---- Timing ----

struct LatencyCase {
  const char* name;
  LinkSettings hostToClient;
  LinkSettings clientToHost;
};

class LoopbackLatencyTest : public testing::TestWithParam<LatencyCase> {};

TEST_P(LoopbackLatencyTest, NothingArrivesBeforeTheLinkLatency) {
  const LatencyCase& c = GetParam();
  Rig rig(17);
  Peer& host = rig.Add("host");
  Peer& client = rig.Add("client");
  // Each direction has its own settings, given as sender and then receiver, so a link can be slow
  // one way and instant the other.
  rig.network.SetLinkSettings(*host.transport, *client.transport, c.hostToClient);
  rig.network.SetLinkSettings(*client.transport, *host.transport, c.clientToHost);
  ASSERT_TRUE(host->Listen("host"));
  const double start = rig.Now();
  ConnectionId atHost = 0, atClient = 0;
  std::tie(atHost, atClient) = rig.Join(host, client);
  // Connecting takes a request and an answer, so both directions add up: in the OneWaySlow case 0
  // + 0.2 s.
  EXPECT_GE(client.First(Kind::Connected)->at, start + c.clientToHost.latency + c.hostToClient.latency);

  uint32_t sent = 0;
  rig.Step(120, [&] {
    host->Send(atHost, Channel::State, Message(sent, rig.Now()));
    host->Send(atHost, Channel::Rpc, Message(sent, rig.Now()));
    client->Send(atClient, Channel::State, Message(sent, rig.Now()));
    client->Send(atClient, Channel::Control, Message(sent, rig.Now()));
    ++sent;
  });
  rig.Step(60);
  auto check = [](const std::vector<const Seen*>& got, const LinkSettings& link) {
    ASSERT_FALSE(got.empty());
    for (const Seen* s : got) {
      const double took = s->at - SentAt(s->data);
      // The small tolerance absorbs rounding in the sums of frame times.
      ASSERT_GE(took, link.latency - 1e-9);
      // An upper limit makes sense only on a link that neither loses nor reorders, since a resend
      // or a message held back takes longer. For the Jitter case it is 0.05 + 0.05 + one frame,
      // about 0.117 s.
      if (link.reorder == 0.0 && link.loss == 0.0) {
        ASSERT_LE(took, link.latency + link.jitter + kFrame + 1e-9);
      }
    }
  };
  check(client.Data(Channel::State), c.hostToClient);
  check(client.Data(Channel::Rpc), c.hostToClient);
  check(host.Data(Channel::State), c.clientToHost);
  check(host.Data(Channel::Control), c.clientToHost);
}

INSTANTIATE_TEST_SUITE_P(
    Links, LoopbackLatencyTest,
    testing::Values(LatencyCase{"Fixed", {.latency = 0.1}, {.latency = 0.1}},
                    LatencyCase{"Jitter", {.latency = 0.05, .jitter = 0.05}, {.latency = 0.05, .jitter = 0.05}},
                    LatencyCase{"OneWaySlow", {.latency = 0.2}, {}},
                    LatencyCase{"LossyAndReordered",
                                {.latency = 0.08, .jitter = 0.02, .loss = 0.2, .duplicate = 0.1, .reorder = 0.2},
                                {.latency = 0.04, .loss = 0.2, .reorder = 0.2}}),
    [](const testing::TestParamInfo<LatencyCase>& info) { return std::string(info.param.name); });

// ---- Determinism ----

std::vector<Seen> Scenario(uint64_t seed) {
  Rig rig(seed, Lossy());
  Peer& host = rig.Add("host");
  Peer& client = rig.Add("client");
  EXPECT_TRUE(host->Listen("host"));
  ConnectionId atHost = 0, atClient = 0;
  std::tie(atHost, atClient) = rig.Join(host, client);
  uint32_t sent = 0;
  rig.Step(300, [&] {
    host->Send(atHost, Channel::State, Message(sent, rig.Now()));
    host->Send(atHost, Channel::Rpc, Message(sent, rig.Now()));
    client->Send(atClient, Channel::State, Message(sent, rig.Now()));
    ++sent;
  });
  // Ending the connection brings the Disconnected event, and the time it is seen, into the
  // comparison too.
  client->Disconnect(atClient);
  rig.Step(120);
  std::vector<Seen> all = host.seen;
  all.insert(all.end(), client.seen.begin(), client.seen.end());
  return all;
}

TEST(LoopbackTransportTest, SameSeedGivesTheSameEventsAndAnotherSeedDoesNot) {
  const std::vector<Seen> first = Scenario(42);
  // Holds only if nothing outside the seed and the manual clock, such as real time, affects the
  // transport.
  EXPECT_EQ(Scenario(42), first);
  EXPECT_NE(Scenario(43), first);
}

// ---- Stats ----

TEST(LoopbackTransportTest, StatsCountBytesWithHeadersAndRate) {
  Rig rig(19, {.latency = 0.05});
  Peer& host = rig.Add("host");
  Peer& client = rig.Add("client");
  ASSERT_TRUE(host->Listen("host"));
  ConnectionId atHost = 0, atClient = 0;
  std::tie(atHost, atClient) = rig.Join(host, client);
  // Subtracted below so that the bytes and datagrams of the handshake do not count towards the
  // test's own traffic.
  const net::TransportStats before = host->Stats(atHost);

  constexpr size_t kSize = 100;
  constexpr int kFrames = 120;
  uint32_t sent = 0;
  rig.Step(kFrames, [&] { host->Send(atHost, Channel::State, Message(sent++, rig.Now(), kSize)); });
  const net::TransportStats host1 = host->Stats(atHost);
  const net::TransportStats client1 = client->Stats(atClient);

  constexpr size_t kPerDatagram = kSize + LoopbackTransport::kDatagramHeaderBytes;
  EXPECT_GE(host1.bytesSent - before.bytesSent, kFrames * kPerDatagram);
  // The 16 bytes spare per message leave room for what the transport sends on its own account,
  // without letting it grow unnoticed.
  EXPECT_LE(host1.bytesSent - before.bytesSent, kFrames * (kPerDatagram + 16));
  EXPECT_GE(host1.datagramsSent - before.datagramsSent, static_cast<uint64_t>(kFrames));
  // At 50 ms the messages of the last three frames are still under way when the figures are read.
  // Six leaves a margin.
  EXPECT_GE(client1.bytesReceived, (kFrames - 6) * kPerDatagram);
  EXPECT_GE(client1.datagramsReceived, static_cast<uint64_t>(kFrames - 6));
  // About 60 messages in the last second.
  EXPECT_GE(host1.bytesSentPerSecond, 59.0 * kPerDatagram);
  EXPECT_LE(host1.bytesSentPerSecond, 61.0 * (kPerDatagram + 16));
  EXPECT_GE(client1.bytesReceivedPerSecond, 56.0 * kPerDatagram);
  // Two crossings of 0.05 s are the least a round trip can take. Up to two frames come on top
  // because each end acts once a frame.
  EXPECT_GE(host1.rttSeconds, 0.1);
  EXPECT_LE(host1.rttSeconds, 0.1 + 2 * kFrame + 1e-9);
  EXPECT_LT(host1.loss, 0.01);
  // The rate falls back once the traffic stops; unknown connections read zero.
  rig.Step(90);
  // 90 frames are a second and a half, longer than the second the rate looks back on, so the
  // stream has dropped out of it and what remains must be far below the earlier 60 messages a
  // second.
  EXPECT_LT(host->Stats(atHost).bytesSentPerSecond, 10.0 * kPerDatagram);
  EXPECT_EQ(host->Stats(12345).bytesSent, 0u);
}

}  // namespace
