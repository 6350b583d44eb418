/*
 * Tests a UDP relay that adds delay, jitter and loss, first with bare loopback sockets and then
 * beneath a pair of ENet-based transports. In the raw tests, datagrams pass between an inner
 * socket and a remote through a per-remote route port and the outer socket, and the stamps they
 * carry give the one-way delay. The transport tests connect a host and a client, pump both from
 * the test thread and judge the events collected. Waits run until a condition holds, with a time
 * limit as backstop.
 */
#include "net/udp_conditioner.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/udp_transport.h"

namespace {

using net::Channel;
using net::ConnectionId;
using net::NetConditions;
using net::TransportEvent;
using net::UdpConditioner;
using net::UdpTransport;
using net::UdpTransportSettings;
using Direction = UdpConditioner::Direction;
using Kind = TransportEvent::Kind;
using Clock = std::chrono::steady_clock;

constexpr double kGuardSeconds = 60.0;  // only against a hang

// Sender and receiver share this process and its monotonic clock, so a one-way delay is a plain
// subtraction.
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

struct Socket {
  // Non-blocking, so the read loops end once the queue is empty instead of hanging the test.
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  Socket() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at zero, so the system picks a free one; Port() asks for it afterwards.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const int buffer = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  }
  ~Socket() {
    if (fd >= 0) close(fd);
  }
  // Hands the descriptor to the caller and leaves -1, so the destructor does not close it a second
  // time. Port() has to be called before this.
  int Release() { return std::exchange(fd, -1); }
  uint16_t Port() const {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
  }
  void SendTo(uint16_t port, const void* data, size_t size) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
};

struct Stamp {
  uint32_t index;
  int64_t sentNs;
};

// What one side of the raw path heard.
struct Heard {
  size_t count = 0;
  double delaySumMs = 0.0;
  uint16_t fromPort = 0;
  bool fromOthers = false;  // a datagram from another port than the first one's

  void Read(const Socket& s) {
    Stamp stamp;
    sockaddr_in from{};
    socklen_t n = sizeof from;
    // Drains everything queued. An empty queue returns -1 and ends the loop, as does a datagram of
    // any size other than a Stamp.
    while (recvfrom(s.fd, &stamp, sizeof stamp, 0, reinterpret_cast<sockaddr*>(&from), &n) ==
           static_cast<ssize_t>(sizeof stamp)) {
      const int64_t now = NowNs();
      ++count;
      delaySumMs += static_cast<double>(now - stamp.sentNs) / 1e6;
      if (fromPort == 0) fromPort = ntohs(from.sin_port);
      fromOthers = fromOthers || ntohs(from.sin_port) != fromPort;
    }
  }
};

// Raw datagrams through the conditioner, measured where they arrive: the loss share and the mean
// one-way delay of each direction match what was asked.
TEST(UdpConditionerTest, DelaysAndDropsEachDirectionAsAsked) {
  const NetConditions asked{.latencyMs = 100.0, .jitterMs = 20.0, .lossPct = 10.0, .seed = 11};
  constexpr uint32_t kDatagrams = 5000;
  Socket inner, remote, outer;
  // Read now, because the next line gives the descriptor away.
  const uint16_t outerPort = outer.Port();
  auto conditioner = UdpConditioner::Start(outer.Release(), inner.Port(), asked);
  ASSERT_NE(conditioner, nullptr);
  EXPECT_EQ(conditioner->OuterPort(), outerPort);
  const uint16_t route = conditioner->Route(htonl(INADDR_LOOPBACK), remote.Port());
  ASSERT_NE(route, 0);
  EXPECT_EQ(conditioner->Route(htonl(INADDR_LOOPBACK), remote.Port()), route) << "one route per remote";

  // Paced, so that no socket buffer overflows and only the conditioner loses datagrams.
  std::thread sender([&] {
    for (uint32_t i = 0; i < kDatagrams; ++i) {
      const Stamp stamp{i, NowNs()};
      inner.SendTo(route, &stamp, sizeof stamp);
      remote.SendTo(outerPort, &stamp, sizeof stamp);
      // Eight datagrams each way per pause of at least 1 ms: 5000 take 625 pauses, so sending
      // lasts at least 0.6 s.
      if (i % 8 == 7) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  Heard atRemote, atInner;  // outgoing, incoming
  // Settled means that each datagram sent has been either forwarded or dropped, and that each
  // forwarded one has been read here. A loss outside the conditioner would keep this false until
  // the guard expires.
  auto settled = [&](Direction d, const Heard& heard) {
    return conditioner->Forwarded(d) + conditioner->Dropped(d) == kDatagrams &&
           heard.count == conditioner->Forwarded(d);
  };
  const auto guard = Clock::now() + std::chrono::duration<double>(kGuardSeconds);
  while (!(settled(Direction::Outgoing, atRemote) && settled(Direction::Incoming, atInner)) && Clock::now() < guard) {
    pollfd fds[2] = {{remote.fd, POLLIN, 0}, {inner.fd, POLLIN, 0}};
    // The 10 ms limit lets the loop look at the counters again even when the last datagrams were
    // dropped and nothing more arrives.
    poll(fds, 2, 10);
    atRemote.Read(remote);
    atInner.Read(inner);
  }
  // Joined before the assertion, since a failed ASSERT returns at once and destroying a joinable
  // thread ends the process.
  sender.join();
  ASSERT_TRUE(settled(Direction::Outgoing, atRemote) && settled(Direction::Incoming, atInner))
      << atRemote.count << " and " << atInner.count << " heard";

  // Jitter adds half its range on average: 100 + 20 / 2 = 110 ms, accepted within 11 ms. Loss is
  // accepted between 9 and 11 %, which is 450 to 550 of the 5000.
  const double expectedDelay = asked.latencyMs + asked.jitterMs / 2;
  for (const auto& [name, heard] : {std::pair{"outgoing", &atRemote}, std::pair{"incoming", &atInner}}) {
    SCOPED_TRACE(name);
    const double loss = 1.0 - static_cast<double>(heard->count) / kDatagrams;
    EXPECT_NEAR(loss, asked.lossPct / 100.0, 0.1 * asked.lossPct / 100.0);
    EXPECT_NEAR(heard->delaySumMs / static_cast<double>(heard->count), expectedDelay, 0.1 * expectedDelay);
    EXPECT_FALSE(heard->fromOthers);
  }
  EXPECT_EQ(atRemote.fromPort, outerPort) << "the remote hears the outer socket";
  EXPECT_EQ(atInner.fromPort, route) << "the inner side hears the remote from its route";
}

// A route stands for its remote to the inner side only: another local socket cannot send through
// it as this host.
TEST(UdpConditionerTest, RouteCarriesOnlyTheInnerSidesDatagrams) {
  Socket inner, remote, outer, stranger;
  auto conditioner = UdpConditioner::Start(outer.Release(), inner.Port(), NetConditions{.latencyMs = 1.0});
  ASSERT_NE(conditioner, nullptr);
  const uint16_t route = conditioner->Route(htonl(INADDR_LOOPBACK), remote.Port());
  const Stamp forged{1, NowNs()}, genuine{2, NowNs()};
  // The forged datagram goes first, so a route that forwarded both in order would have delivered
  // it before the genuine one ends the wait.
  stranger.SendTo(route, &forged, sizeof forged);
  inner.SendTo(route, &genuine, sizeof genuine);
  std::vector<uint32_t> heard;
  const auto guard = Clock::now() + std::chrono::duration<double>(kGuardSeconds);
  while ((heard.empty() || heard.back() != genuine.index) && Clock::now() < guard) {
    pollfd fd{remote.fd, POLLIN, 0};
    poll(&fd, 1, 10);
    Stamp stamp;
    while (recv(remote.fd, &stamp, sizeof stamp, 0) == static_cast<ssize_t>(sizeof stamp)) heard.push_back(stamp.index);
  }
  // Comparing the whole list also catches a forged datagram heard earlier or a genuine one
  // delivered twice.
  EXPECT_EQ(heard, std::vector<uint32_t>{genuine.index});
}

// ---- a UdpTransport pair with the conditioner on one side ----

struct Peer {
  std::unique_ptr<UdpTransport> transport;
  std::vector<TransportEvent> seen;

  explicit Peer(UdpTransportSettings settings = {}) : transport(std::make_unique<UdpTransport>(settings)) {}
  void Pump() {
    // A test may destroy the transport while keeping the peer and its recorded events.
    if (!transport) return;
    transport->Service();
    TransportEvent e;
    while (transport->Poll(e)) seen.push_back(std::move(e));
  }
  size_t Count(Kind kind) const {
    size_t n = 0;
    for (const auto& e : seen) n += e.kind == kind;
    return n;
  }
  std::vector<uint32_t> Indices(Channel channel) const {
    std::vector<uint32_t> out;
    for (const auto& e : seen) {
      if (e.kind != Kind::Data || e.channel != channel) continue;
      uint32_t index = 0;
      // Reads back the index that Numbered() put in the first four bytes; a payload must be at
      // least that long.
      std::memcpy(&index, e.data.data(), 4);
      out.push_back(index);
    }
    return out;
  }
};

// Services all given peers before each check, because acknowledgements and resends need both ends
// to run. Returns false when time runs out, leaving the caller to assert.
bool PumpUntil(std::vector<Peer*> peers, const std::function<bool()>& done, double seconds = kGuardSeconds) {
  const auto guard = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < guard) {
    for (Peer* p : peers) p->Pump();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return false;
}

// The index fills the first four bytes and its low byte the rest. `size` must be at least 4.
std::vector<uint8_t> Numbered(uint32_t index, size_t size) {
  std::vector<uint8_t> bytes(size, static_cast<uint8_t>(index));
  std::memcpy(bytes.data(), &index, 4);
  return bytes;
}

UdpTransportSettings Conditioned(NetConditions conditions) {
  UdpTransportSettings settings;
  settings.conditions = conditions;
  return settings;
}

struct Pair {
  Peer host, client;
  // Each id belongs to the transport that sends with it: `toHost` is the client's, `toClient` the
  // host's.
  ConnectionId toHost = 0, toClient = 0;

  Pair(UdpTransportSettings hostSettings, UdpTransportSettings clientSettings)
      : host(hostSettings), client(clientSettings) {}
  void Connect() {
    // Port 0 asks for any free port, so tests do not collide; the client then connects to the one
    // reported.
    ASSERT_TRUE(host.transport->Listen("127.0.0.1:0"));
    ASSERT_NE(host.transport->Port(), 0);
    toHost = client.transport->Connect("127.0.0.1:" + std::to_string(host.transport->Port()));
    ASSERT_TRUE(PumpUntil({&host, &client},
                          [&] { return host.Count(Kind::Connected) == 1 && client.Count(Kind::Connected) == 1; }));
    // The host learns its id for the client only from the Connected event, so it is taken before
    // the events are cleared. Clearing lets later counts start from zero.
    toClient = host.seen.front().connection;
    host.seen.clear();
    client.seen.clear();
  }
};

// Conditioned on the connecting side, ENet's round trip carries the latency twice; destroying
// the conditioned transport still tells the other side at once.
TEST(UdpConditionerTransportTest, RoundTripCarriesTheLatencyBothWays) {
  const NetConditions asked{.latencyMs = 50.0, .jitterMs = 0.0, .lossPct = 0.0, .seed = 3};
  UdpTransportSettings patient;
  patient.timeoutSeconds = 120.0;
  patient.maxTimeoutSeconds = 120.0;
  auto pair = std::make_unique<Pair>(patient, Conditioned(asked));
  pair->Connect();
  // One message at a time each way, each awaited before the next, so queueing does not inflate the
  // round trip and its average has 30 exchanges to settle.
  for (uint32_t i = 0; i < 30; ++i) {
    pair->client.transport->Send(pair->toHost, Channel::Rpc, Numbered(i, 16));
    ASSERT_TRUE(
        PumpUntil({&pair->host, &pair->client}, [&] { return pair->host.Indices(Channel::Rpc).size() == i + 1; }));
    pair->host.transport->Send(pair->toClient, Channel::Rpc, Numbered(i, 16));
    ASSERT_TRUE(
        PumpUntil({&pair->host, &pair->client}, [&] { return pair->client.Indices(Channel::Rpc).size() == i + 1; }));
  }
  // 2 * 50 / 1000 = 0.1 s, accepted within 10 ms on both sides, though only the client is
  // conditioned.
  const double expected = 2 * asked.latencyMs / 1000.0;
  EXPECT_NEAR(pair->client.transport->Stats(pair->toHost).rttSeconds, expected, 0.1 * expected);
  EXPECT_NEAR(pair->host.transport->Stats(pair->toClient).rttSeconds, expected, 0.1 * expected);

  // The host would notice silence only after two minutes; the notice itself comes within the latency.
  Peer& host = pair->host;
  pair->client.transport.reset();
  // Only the host is pumped, as the client has no transport left. The 30 s limit is well below the
  // 120 s timeout, so a timeout cannot make this pass.
  EXPECT_TRUE(PumpUntil(
      {&host}, [&] { return host.Count(Kind::Disconnected) == 1; }, 30.0));
}

// Conditioned on the listening side at 20 % loss each way: ENet resends what the conditioner
// drops, so every reliable message arrives once and in order, both ways.
TEST(UdpConditionerTransportTest, ReliableMessagesSurviveHeavyLossInOrder) {
  const NetConditions asked{.latencyMs = 10.0, .jitterMs = 5.0, .lossPct = 20.0, .seed = 5};
  Pair pair(Conditioned(asked), {});
  pair.Connect();
  constexpr uint32_t kMessages = 400;
  for (uint32_t i = 0; i < kMessages; ++i) {
    pair.client.transport->Send(pair.toHost, Channel::Rpc, Numbered(i, 600));
    pair.host.transport->Send(pair.toClient, Channel::Control, Numbered(i, 600));
    // Pumping after every 20 messages lets traffic flow while sending goes on, rather than
    // queueing all 400 first.
    if (i % 20 == 19) {
      pair.host.Pump();
      pair.client.Pump();
    }
  }
  // Waits for at least the full number, not exactly it, so a duplicate fails the list comparison
  // below instead of stalling here.
  ASSERT_TRUE(PumpUntil({&pair.host, &pair.client}, [&] {
    return pair.host.Indices(Channel::Rpc).size() >= kMessages &&
           pair.client.Indices(Channel::Control).size() >= kMessages;
  }));
  std::vector<uint32_t> inOrder(kMessages);
  for (uint32_t i = 0; i < kMessages; ++i) inOrder[i] = i;
  EXPECT_EQ(pair.host.Indices(Channel::Rpc), inOrder);
  EXPECT_EQ(pair.client.Indices(Channel::Control), inOrder);
  EXPECT_EQ(pair.host.Count(Kind::Disconnected) + pair.client.Count(Kind::Disconnected), 0u);
  // Even with two messages to a datagram, 800 messages make 400 datagrams, and a fifth of those is
  // 80. The bound of 40 leaves room for chance.
  EXPECT_GT(pair.host.transport->Counters().conditionerDropped, 40u) << "the link was lossy";
}

// Linux lists one directory per thread of the process here; the entries starting with a dot are
// skipped. Gives 0 if the directory cannot be opened.
size_t ThreadCount() {
  size_t n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(dir)) n += entry->d_name[0] != '.';
    closedir(dir);
  }
  return n;
}

// Only active conditions start a conditioner thread (one per conditioned transport with a socket).
TEST(UdpConditionerTransportTest, ThreadOnlyWhenConditionsAreActive) {
  struct Case {
    const char* name;
    NetConditions conditions;
    size_t extraThreads;
  };
  // Each active case sets a single condition, showing that any one of the three is enough. Two
  // threads are expected because host and client are both conditioned.
  const Case cases[] = {
      {"inactive", {}, 0},
      {"latency", {.latencyMs = 5.0}, 2},
      {"jitter", {.jitterMs = 5.0}, 2},
      {"loss", {.lossPct = 1.0}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted before the pair exists, so threads the process already had cancel out.
    const size_t before = ThreadCount();
    {
      Pair pair(Conditioned(c.conditions), Conditioned(c.conditions));
      pair.Connect();
      EXPECT_EQ(ThreadCount(), before + c.extraThreads);
    }
    // Checked straight after the pair is destroyed, with no wait: the conditioner threads must
    // have ended by the time the destructors return.
    EXPECT_EQ(ThreadCount(), before);
  }
}

}  // namespace
