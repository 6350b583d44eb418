#include "net/udp_transport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using net::Channel;
using net::ConnectionId;
using net::TransportEvent;
using net::UdpTransport;
using net::UdpTransportSettings;
using Kind = TransportEvent::Kind;
using Clock = std::chrono::steady_clock;

std::string Local(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

std::vector<uint8_t> Numbered(uint32_t index, size_t size = 8) {
  std::vector<uint8_t> bytes(std::max<size_t>(size, 4));
  std::memcpy(bytes.data(), &index, 4);
  for (size_t i = 4; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(index * 31 + i);
  return bytes;
}
uint32_t IndexOf(const std::vector<uint8_t>& bytes) {
  uint32_t index = 0;
  std::memcpy(&index, bytes.data(), 4);
  return index;
}

struct Peer {
  std::unique_ptr<UdpTransport> transport;
  std::vector<TransportEvent> seen;

  explicit Peer(UdpTransportSettings settings = {}) : transport(std::make_unique<UdpTransport>(settings)) {}
  UdpTransport* operator->() { return transport.get(); }
  void Pump() {
    if (!transport) return;
    transport->Service();
    TransportEvent e;
    while (transport->Poll(e)) seen.push_back(std::move(e));
  }
  size_t Count(Kind kind) const {
    return static_cast<size_t>(std::count_if(seen.begin(), seen.end(), [&](const auto& e) { return e.kind == kind; }));
  }
  std::vector<const TransportEvent*> Data(Channel channel) const {
    std::vector<const TransportEvent*> out;
    for (const auto& e : seen) {
      if (e.kind == Kind::Data && e.channel == channel) out.push_back(&e);
    }
    return out;
  }
};

// Services the peers until `done` holds; `seconds` of real time only guard against a hang.
constexpr double kGuardSeconds = 60.0;
bool PumpUntil(std::vector<Peer*> peers, const std::function<bool()>& done, double seconds = kGuardSeconds) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < deadline) {
    for (Peer* p : peers) p->Pump();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

void PumpFor(std::vector<Peer*> peers, double seconds) {
  PumpUntil(
      std::move(peers), [] { return false; }, seconds);
}

// A plain UDP socket on 127.0.0.1, for traffic that is not ours.
struct RawSocket {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  RawSocket() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~RawSocket() { close(fd); }
  uint16_t Port() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }
  void SendTo(uint16_t port, const std::vector<uint8_t>& bytes) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ASSERT_EQ(sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
              static_cast<ssize_t>(bytes.size()));
  }
};

class UdpTransportTest : public ::testing::Test {
 protected:
  void Start(UdpTransportSettings hostSettings = {}, UdpTransportSettings clientSettings = {}) {
    host = std::make_unique<Peer>(hostSettings);
    client = std::make_unique<Peer>(clientSettings);
    ASSERT_TRUE((*host)->Listen("127.0.0.1:0"));
    ASSERT_NE((*host)->Port(), 0);
    toHost = (*client)->Connect(Local((*host)->Port()));
    ASSERT_NE(toHost, 0u);
    ASSERT_TRUE(
        PumpUntil(Both(), [&] { return host->Count(Kind::Connected) == 1 && client->Count(Kind::Connected) == 1; }));
    toClient = host->seen.front().connection;
    host->seen.clear();
    client->seen.clear();
  }
  std::vector<Peer*> Both() { return {host.get(), client.get()}; }

  std::unique_ptr<Peer> host;
  std::unique_ptr<Peer> client;
  ConnectionId toHost = 0;
  ConnectionId toClient = 0;
};

TEST_F(UdpTransportTest, CarriesMessagesBothWaysOnEveryChannel) {
  Start();
  for (Channel channel : {Channel::Control, Channel::State, Channel::Rpc}) {
    SCOPED_TRACE(static_cast<int>(channel));
    const auto up = Numbered(10 + static_cast<uint32_t>(channel), 40);
    const auto down = Numbered(20 + static_cast<uint32_t>(channel), 900);
    (*client)->Send(toHost, channel, up);
    (*host)->Send(toClient, channel, down);
    ASSERT_TRUE(PumpUntil(Both(), [&] { return !host->Data(channel).empty() && !client->Data(channel).empty(); }));
    EXPECT_EQ(host->Data(channel).front()->data, up);
    EXPECT_EQ(host->Data(channel).front()->connection, toClient);
    EXPECT_EQ(client->Data(channel).front()->data, down);
    EXPECT_EQ(client->Data(channel).front()->connection, toHost);
  }
}

TEST_F(UdpTransportTest, ReliableBurstsArriveOnceAndInOrder) {
  Start();
  constexpr uint32_t kPerChannel = 3000;
  uint32_t next = 0;
  ASSERT_TRUE(PumpUntil(Both(), [&] {
    // Bursts of 250 a frame on both reliable channels, mixed sizes (some split into fragments).
    for (int i = 0; i < 250 && next < kPerChannel; ++i, ++next) {
      (*client)->Send(toHost, Channel::Control, Numbered(next, 8 + next % 3000));
      (*client)->Send(toHost, Channel::Rpc, Numbered(next, 8 + (next * 7) % 200));
    }
    return host->Data(Channel::Control).size() >= kPerChannel && host->Data(Channel::Rpc).size() >= kPerChannel;
  }));
  PumpFor(Both(), 0.05);
  for (Channel channel : {Channel::Control, Channel::Rpc}) {
    const auto got = host->Data(channel);
    ASSERT_EQ(got.size(), kPerChannel);
    for (uint32_t i = 0; i < kPerChannel; ++i) ASSERT_EQ(IndexOf(got[i]->data), i) << "channel " << int(channel);
  }
}

TEST_F(UdpTransportTest, BigReliableMessageArrivesWhole) {
  Start();
  std::vector<uint8_t> big(200 * 1024);
  std::mt19937 random(7);
  for (auto& b : big) b = static_cast<uint8_t>(random());
  (*host)->Send(toClient, Channel::Rpc, big);
  (*host)->Send(toClient, Channel::Rpc, Numbered(1));
  ASSERT_TRUE(PumpUntil(Both(), [&] { return client->Data(Channel::Rpc).size() == 2; }));
  EXPECT_EQ(client->Data(Channel::Rpc)[0]->data, big);
  EXPECT_EQ(client->Data(Channel::Rpc)[1]->data, Numbered(1));
}

// Small state messages are sequenced; the big ones, sent reliably apart from them, arrive whole and
// once each, though perhaps after newer small ones.
TEST_F(UdpTransportTest, StateChannelDeliversSmallMessagesInSequenceAndBigOnesWhole) {
  Start();
  // One message a frame, some bigger than a datagram.
  for (uint32_t i = 0; i < 60; ++i) {
    (*host)->Send(toClient, Channel::State, Numbered(i, i % 10 == 0 ? 6000 : 300));
    PumpFor(Both(), 0.002);
  }
  ASSERT_TRUE(PumpUntil(Both(), [&] {
    size_t big = 0;
    for (const auto* m : client->Data(Channel::State)) big += m->data.size() == 6000;
    return big == 6;
  }));
  const auto got = client->Data(Channel::State);
  EXPECT_GE(got.size(), 55u);  // a local socket loses next to nothing
  uint32_t lastSmall = 0;
  std::set<uint32_t> seen;
  for (const auto* m : got) {
    const uint32_t i = IndexOf(m->data);
    EXPECT_EQ(m->data, Numbered(i, i % 10 == 0 ? 6000 : 300));
    EXPECT_TRUE(seen.insert(i).second) << i;
    if (i % 10 != 0) {
      EXPECT_GT(i, lastSmall);
      lastSmall = i;
    }
  }
}

// Big state messages waiting for acknowledgement are bounded: beyond the bound they are dropped and
// counted, and once those are through the next one goes again.
TEST_F(UdpTransportTest, BigStateMessagesInFlightAreBounded) {
  Start();
  constexpr size_t kSize = 6000;
  constexpr size_t kFit = UdpTransport::kMaxLargeStateInFlight / kSize;
  for (uint32_t i = 0; i < 3 * kFit; ++i) (*host)->Send(toClient, Channel::State, Numbered(i, kSize));
  EXPECT_EQ((*host)->Counters().largeStateDropped, 2 * kFit);
  ASSERT_TRUE(PumpUntil(Both(), [&] { return client->Data(Channel::State).size() == kFit; }));
  (*host)->Send(toClient, Channel::State, Numbered(1000, kSize));
  ASSERT_TRUE(PumpUntil(Both(), [&] { return client->Data(Channel::State).size() == kFit + 1; }));
  EXPECT_EQ(IndexOf(client->Data(Channel::State).back()->data), 1000u);
  EXPECT_EQ((*host)->Counters().largeStateDropped, 2 * kFit);
  EXPECT_EQ(client->Count(Kind::Disconnected), 0u);
}

TEST_F(UdpTransportTest, DisconnectIsSeenByTheOtherSideAfterPendingMessages) {
  for (bool hostLeaves : {false, true}) {
    SCOPED_TRACE(hostLeaves ? "host disconnects" : "client disconnects");
    Start();
    Peer& leaving = hostLeaves ? *host : *client;
    Peer& staying = hostLeaves ? *client : *host;
    const ConnectionId id = hostLeaves ? toClient : toHost;
    for (uint32_t i = 0; i < 20; ++i) leaving->Send(id, Channel::Control, Numbered(i, 500));
    leaving->Disconnect(id);
    ASSERT_TRUE(PumpUntil(Both(), [&] { return staying.Count(Kind::Disconnected) == 1; }));
    EXPECT_EQ(staying.Data(Channel::Control).size(), 20u);
    EXPECT_TRUE(PumpUntil(Both(), [&] { return leaving->ConnectionCount() == 0; }));
    EXPECT_EQ(leaving.Count(Kind::Disconnected), 0u);  // the caller gets no event for its own disconnect
    EXPECT_EQ(leaving->Stats(id).bytesSent, 0u);
  }
}

TEST_F(UdpTransportTest, CloseEndsEveryConnection) {
  Start();
  Peer second;
  second->Connect(Local((*host)->Port()));
  ASSERT_TRUE(PumpUntil({host.get(), client.get(), &second}, [&] { return second.Count(Kind::Connected) == 1; }));
  (*host)->Close();
  EXPECT_TRUE(PumpUntil({host.get(), client.get(), &second}, [&] {
    return client->Count(Kind::Disconnected) == 1 && second.Count(Kind::Disconnected) == 1 &&
           (*host)->ConnectionCount() == 0;
  }));
  // A closed host accepts nobody: the attempt runs into its connect timeout.
  Peer late(UdpTransportSettings{.connectTimeoutSeconds = 0.3});
  late->Connect(Local((*host)->Port()));
  ASSERT_TRUE(PumpUntil({host.get(), &late}, [&] { return late.Count(Kind::Disconnected) == 1; }));
  EXPECT_EQ(late.Count(Kind::Connected), 0u);
  EXPECT_EQ(host->Count(Kind::Connected), 0u);
}

TEST(UdpTransportConnectTest, FailsWithinTheConnectTimeoutWhenNobodyListens) {
  uint16_t port = 0;
  {
    RawSocket probe;  // an unused port: nobody listens once the socket is closed
    port = probe.Port();
  }
  // The short timeout must fire first, and not early; the long one shows that the setting decides.
  Peer client(UdpTransportSettings{.connectTimeoutSeconds = 0.5});
  Peer patient(UdpTransportSettings{.connectTimeoutSeconds = 40.0});
  const auto started = Clock::now();
  const ConnectionId id = client->Connect(Local(port));
  ASSERT_NE(id, 0u);
  ASSERT_NE(patient->Connect(Local(port)), 0u);
  ASSERT_TRUE(PumpUntil({&client, &patient}, [&] { return client.Count(Kind::Disconnected) == 1; }));
  const double took = std::chrono::duration<double>(Clock::now() - started).count();
  EXPECT_GE(took, 0.45);
  EXPECT_EQ(patient.Count(Kind::Disconnected), 0u) << "a 40 s connect timeout fired with the 0.5 s one";
  EXPECT_EQ(client.seen.front().connection, id);
  EXPECT_EQ(client.Count(Kind::Connected), 0u);
}

TEST(UdpTransportConnectTest, RefusesBadAddresses) {
  for (const char* address :
       {"", "127.0.0.1", "127.0.0.1:", ":4000", "127.0.0.1:70000", "127.0.0.1:12a", "127.0.0.1:-1", "1.2.3:4000",
        "256.1.1.1:4000", "no.such.name:4000", "[::1]:4000", "127.0.0.1:4000 "}) {
    SCOPED_TRACE(address);
    UdpTransport t;
    EXPECT_EQ(t.Connect(address), 0u);
    EXPECT_FALSE(t.Listen(address));
  }
  UdpTransport t;
  EXPECT_EQ(t.Connect("127.0.0.1:0"), 0u);  // a client needs a port
  EXPECT_TRUE(t.Listen("localhost:0"));
  EXPECT_FALSE(t.Listen("127.0.0.1:0"));  // one socket per transport
  UdpTransport other;
  EXPECT_FALSE(other.Listen(Local(t.Port())));  // in use
}

TEST_F(UdpTransportTest, PeerThatGoesAwayIsDisconnected) {
  // A destroyed transport says goodbye: with time-outs far beyond the guard, only the goodbye can end
  // the connection. One that stops servicing is silent and ends by the time-out, not before it.
  {
    SCOPED_TRACE("destroyed");
    const UdpTransportSettings patient{.timeoutSeconds = 600.0, .maxTimeoutSeconds = 600.0};
    Start(patient, patient);
    client->transport.reset();
    ASSERT_TRUE(PumpUntil({host.get()}, [&] { return host->Count(Kind::Disconnected) == 1; }));
    EXPECT_EQ(host->seen.back().connection, toClient);
    EXPECT_EQ((*host)->ConnectionCount(), 0u);
  }
  {
    SCOPED_TRACE("stops servicing");
    const UdpTransportSettings quick{.timeoutSeconds = 1.0};
    Start(quick, quick);
    const auto started = Clock::now();
    ASSERT_TRUE(PumpUntil({host.get()}, [&] { return host->Count(Kind::Disconnected) == 1; }));
    EXPECT_GE(std::chrono::duration<double>(Clock::now() - started).count(), 0.95);
    EXPECT_EQ(host->seen.back().connection, toClient);
    EXPECT_EQ((*host)->ConnectionCount(), 0u);
  }
}

TEST_F(UdpTransportTest, TooLargeMessagesAreDroppedAndCounted) {
  struct Case {
    const char* name;
    Channel channel;
    size_t size;
    bool connectionSurvives;
  };
  // The receiver takes at most 1000 bytes; the sender at most 256 kB.
  // A state message split into datagrams goes reliably, so it cannot be refused without closing.
  for (const Case& c : {Case{"state, split into datagrams", Channel::State, 20000, false},
                        Case{"state, one datagram", Channel::State, 1001, true},
                        Case{"reliable, split into datagrams", Channel::Rpc, 20000, false},
                        Case{"reliable, one datagram", Channel::Control, 1001, false}}) {
    SCOPED_TRACE(c.name);
    Start(UdpTransportSettings{}, UdpTransportSettings{.maxMessageBytes = 1000});
    (*client)->Send(toHost, Channel::Control, Numbered(1, 1000));  // the limit itself is fine
    (*host)->Send(toClient, Channel::Control, Numbered(1, 1000));
    ASSERT_TRUE(PumpUntil(Both(), [&] { return client->Data(Channel::Control).size() == 1; }));
    (*host)->Send(toClient, c.channel, Numbered(2, c.size));
    (*host)->Send(toClient, Channel::Rpc, Numbered(3));
    if (c.connectionSurvives) {
      ASSERT_TRUE(PumpUntil(Both(), [&] { return client->Data(Channel::Rpc).size() == 1; }));
      PumpFor(Both(), 0.05);
      EXPECT_EQ(client->Data(Channel::Rpc)[0]->data, Numbered(3));
      EXPECT_EQ(client->Count(Kind::Disconnected), 0u);
    } else {
      // A reliable stream that cannot carry a message is closed on both sides. What the host still
      // had on the way then reaches a closed connection and is refused, so the count that matters
      // is the one at the close.
      std::optional<uint64_t> refusedAtClose;
      ASSERT_TRUE(PumpUntil(Both(), [&] {
        if (!refusedAtClose && client->Count(Kind::Disconnected) == 1)
          refusedAtClose = (*client)->Counters().datagramsRefused;
        return client->Count(Kind::Disconnected) == 1 && host->Count(Kind::Disconnected) == 1;
      }));
      EXPECT_EQ(refusedAtClose, 0u);
      EXPECT_TRUE(client->Data(Channel::Rpc).empty());
    }
    EXPECT_EQ(client->Data(c.channel).size(), c.channel == Channel::Control ? 1u : 0u);
    EXPECT_EQ((*client)->Counters().messagesTooLarge, 1u);
    EXPECT_EQ(host->Data(Channel::Control).size(), 1u);
    if (c.connectionSurvives) {
      EXPECT_EQ((*client)->Counters().datagramsRefused, 0u);
    }
  }
  // What the sender's own limit refuses never leaves.
  Start(UdpTransportSettings{.maxMessageBytes = 1000});
  (*host)->Send(toClient, Channel::Rpc, Numbered(1, 1001));
  (*host)->Send(toClient, static_cast<Channel>(3), Numbered(2));
  EXPECT_EQ((*host)->Counters().sendsRefused, 2u);
}

TEST_F(UdpTransportTest, GarbageDatagramsAreRefusedWhileTheConnectionCarriesOn) {
  Start();
  RawSocket raw;
  std::mt19937 random(11);
  auto randomBytes = [&](size_t n) {
    std::vector<uint8_t> b(n);
    for (auto& x : b) x = static_cast<uint8_t>(random());
    return b;
  };
  // Header: peer id with the sent-time flag, sent time, checksum; then one command header.
  auto header = [](uint16_t peerId, uint8_t command) {
    const uint16_t field = htons(static_cast<uint16_t>(peerId | 0x8000));
    std::vector<uint8_t> b(12, 0);
    std::memcpy(b.data(), &field, 2);
    b[8] = command;
    return b;
  };
  std::vector<std::vector<uint8_t>> garbage = {
      {0x00},              // truncated
      {0x80, 0x00, 0x12},  // header only
      header(0x0FFE, 5),   // a peer index out of range
      header(0, 5),        // the live client's index, from another address
      header(0x0FFF, 5),   // no peer and not a connect request
      header(0x0FFF, 2),   // a connect request cut short
  };
  for (size_t n : {5, 13, 64, 500, 1400}) {
    for (int i = 0; i < 20; ++i) garbage.push_back(randomBytes(n));
  }
  std::vector<std::vector<uint8_t>> huge = {randomBytes(4000), randomBytes(9000), randomBytes(65000)};

  const uint64_t refusedBefore = (*host)->Counters().datagramsRefused;
  for (const auto& d : garbage) raw.SendTo((*host)->Port(), d);
  for (const auto& d : huge) raw.SendTo((*host)->Port(), d);
  // ENet skips an empty datagram without a word when others are queued before it: it is counted only
  // when it is first in the socket's queue.
  raw.SendTo((*host)->Port(), {});
  // A client does not listen: a well-shaped connect request to it is refused too.
  raw.SendTo((*client)->Port(), header(0x0FFF, 2));

  for (uint32_t i = 0; i < 50; ++i) {
    (*client)->Send(toHost, Channel::Control, Numbered(i));
    (*host)->Send(toClient, Channel::Rpc, Numbered(i));
  }
  ASSERT_TRUE(PumpUntil(
      Both(), [&] { return host->Data(Channel::Control).size() == 50 && client->Data(Channel::Rpc).size() == 50; }));
  PumpFor(Both(), 0.05);
  // Random bytes can pass for nothing but traffic of an unknown peer, so all count, the huge ones too.
  const uint64_t refused = (*host)->Counters().datagramsRefused - refusedBefore;
  EXPECT_GE(refused, garbage.size() + huge.size());
  EXPECT_LE(refused, garbage.size() + huge.size() + 1);
  EXPECT_EQ((*client)->Counters().datagramsRefused, 1u);
  EXPECT_EQ(host->Count(Kind::Disconnected) + client->Count(Kind::Disconnected), 0u);
  EXPECT_EQ(host->Count(Kind::Connected), 0u);
}

TEST_F(UdpTransportTest, StatsCountTheTraffic) {
  Start();
  for (uint32_t i = 0; i < 40; ++i) {
    (*client)->Send(toHost, Channel::Rpc, Numbered(i, 100));
    (*host)->Send(toClient, Channel::State, Numbered(i, 200));
    PumpFor(Both(), 0.005);
  }
  ASSERT_TRUE(PumpUntil(Both(), [&] { return host->Data(Channel::Rpc).size() == 40; }));
  PumpFor(Both(), 0.05);
  const auto c = (*client)->Stats(toHost);
  const auto h = (*host)->Stats(toClient);
  EXPECT_GT(c.rttSeconds, 0.0);
  EXPECT_EQ(c.loss, 0.0);
  // Every message plus its protocol and UDP headers.
  EXPECT_GT(c.bytesSent, 40u * (100 + UdpTransport::kDatagramHeaderBytes));
  EXPECT_GT(h.bytesSent, 40u * (200 + UdpTransport::kDatagramHeaderBytes));
  EXPECT_GE(c.datagramsSent, 40u);
  // Both ends see the same datagrams once the handshake is left out.
  EXPECT_NEAR(double(h.bytesReceived), double(c.bytesSent), 200.0);
  EXPECT_NEAR(double(c.bytesReceived), double(h.bytesSent), 200.0);
  EXPECT_LE(c.bytesSentPerSecond, double(c.bytesSent));
  // While the traffic goes on, the round trip settles at a local link's and the rates count the last
  // second's bytes: 10 messages of 100 bytes a frame is over 4 kB/s unless frames take 250 ms.
  ASSERT_TRUE(PumpUntil(Both(), [&] {
    for (int i = 0; i < 10; ++i) {
      (*client)->Send(toHost, Channel::Rpc, Numbered(i, 100));
      (*host)->Send(toClient, Channel::Rpc, Numbered(i, 100));
    }
    const auto cs = (*client)->Stats(toHost);
    const auto hs = (*host)->Stats(toClient);
    return cs.rttSeconds < 0.05 && hs.rttSeconds < 0.05 && cs.bytesSentPerSecond > 40.0 * 100 &&
           hs.bytesReceivedPerSecond > 40.0 * 100;
  })) << "the round trip or the rates never settled";
  const auto none = (*host)->Stats(12345);
  EXPECT_EQ(none.bytesSent, 0u);
  EXPECT_EQ(none.rttSeconds, 0.0);
}

TEST_F(UdpTransportTest, WaitBlocksUntilTrafficArrives) {
  Start();
  // An idle link: the calls block rather than spin, and no event comes.
  int calls = 0;
  const auto started = Clock::now();
  while (Clock::now() - started < std::chrono::milliseconds(200)) {
    EXPECT_FALSE((*host)->Wait(50));
    ++calls;
  }
  EXPECT_LE(calls, 12);
  // Traffic ends the wait: a wait far longer than the guard returns well within it.
  (*client)->Send(toHost, Channel::Control, Numbered(5));
  client->Pump();
  const auto sent = Clock::now();
  EXPECT_TRUE((*host)->Wait(static_cast<int>(4 * kGuardSeconds * 1000)));
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - sent).count(), kGuardSeconds);
  TransportEvent e;
  ASSERT_TRUE((*host)->Poll(e));
  EXPECT_EQ(e.data, Numbered(5));
}

}  // namespace
