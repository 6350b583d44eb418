// The real orebound-relay on an ephemeral port with orebound-testpeer processes as hosts and clients.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <random>

#include "net/relay_wire.h"
#include "net/udp_transport.h"
#include "support/child_process.h"

namespace {

using testing_support::ChildProcess;
using Args = std::vector<std::string>;

// Guards only: answers come at once, and a peer that stops answering counts as gone after the
// transport's time-out (5 s, longer on a slow link, 30 s at most).
constexpr double kWait = 60.0;
// Used where a peer vanishes without a goodbye and the other side learns of it only by the
// transport's time-out. With that time-out at most 30 s, 90 leaves the same 60 s of slack that
// kWait gives to prompt answers.
constexpr double kTimeoutWait = 90.0;

// A relay of its own for each test. Port 0 lets the system pick a free port, so tests that run
// side by side don't collide; the port in use is read back from the relay's own output.
struct Relay {
  std::unique_ptr<ChildProcess> process;
  uint16_t port = 0;

  // Blocks until the relay reports its port, so a peer made from this object has an address to
  // connect to. `extra` goes after the fixed arguments. Without the line `port` stays 0 and the
  // test is marked as failed but runs on, because gtest's fatal assertions can't be used in a
  // constructor.
  explicit Relay(Args extra = {}) {
    Args argv{OREBOUND_RELAY_BINARY, "--port", "0", "--log-level", "error"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    process = std::make_unique<ChildProcess>(argv);
    if (auto line = process->WaitForLine("listening on ", kWait)) port = testing_support::ListeningPort(*line);
    EXPECT_NE(port, 0) << "the relay did not report listening";
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
};

// Returns without waiting for the peer to connect or start. Callers wait for one of the lines it
// prints before they rely on it, and keep the pointer for as long as the peer is needed.
std::unique_ptr<ChildProcess> Peer(const Relay& relay, Args args) {
  Args argv{OREBOUND_TESTPEER_BINARY, "--service", relay.Address()};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<ChildProcess>(argv);
}

TEST(RelayBinary, AnswersHelpAndRefusesBadArguments) {
  EXPECT_EQ(testing_support::RunCommand({OREBOUND_RELAY_BINARY, "--help"}), 0);
  // 70000 is above 65535, the highest UDP port. This and the next two calls expect a nonzero exit
  // code, so a relay that took the value and went on running would fail the test too.
  EXPECT_NE(testing_support::RunCommand({OREBOUND_RELAY_BINARY, "--port", "70000"}), 0);
  EXPECT_NE(testing_support::RunCommand({OREBOUND_RELAY_BINARY, "--log-level", "loud"}), 0);
  EXPECT_NE(testing_support::RunCommand({OREBOUND_RELAY_BINARY, "--max-sessions", "0"}), 0);
}

// Each signal gets a relay of its own, since the first one ends the process. Wait comes before the
// look for "stats: " because the relay prints its last counters on the way out, and by then its
// output is finished.
TEST(RelayBinary, StopsCleanlyOnSigintAndSigterm) {
  for (int sig : {SIGINT, SIGTERM}) {
    Relay relay;
    relay.process->Signal(sig);
    EXPECT_EQ(relay.process->Wait(), 0) << sig;
    EXPECT_TRUE(relay.process->HasLine("stats: ")) << sig;
  }
}

// What happens once both peers have shown their expected lines. The Stop values send SIGTERM,
// which the peer handles by shutting its session down; KillHost and FreezeClient give the peer no
// chance to say anything.
enum class Then { Nothing, StopHost, StopClient, KillHost, FreezeClient };

// Filled by position in the list of cases below, so the order of the fields matters. The last two
// have defaults: a case with five values ends after the start.
struct ProcessCase {
  const char* name;
  Args host;
  Args joiner;
  // Part of a line is enough: "started client" is met by "started client cave".
  std::string joinerSees;  // after its start
  std::string hostSees;    // after the joiner's start ("" for nothing)
  Then then = Then::Nothing;
  std::string afterwards = {};  // what the remaining peer sees then
};

// gtest finds this by argument lookup and uses it to show the parameter in its messages; without
// it the struct would be printed as raw bytes.
void PrintTo(const ProcessCase& c, std::ostream* os) { *os << c.name; }

class RelayProcessTest : public ::testing::TestWithParam<ProcessCase> {};

// The host must have started before the joiner is launched. Otherwise the two would race, and in
// the collision and lookup cases either one could be the first to reach the relay.
TEST_P(RelayProcessTest, Matchmaking) {
  const ProcessCase& c = GetParam();
  Relay relay;
  auto host = Peer(relay, c.host);
  ASSERT_TRUE(host->WaitForLine("started host", kWait));
  auto joiner = Peer(relay, c.joiner);
  ASSERT_TRUE(joiner->WaitForLine(c.joinerSees, kWait)) << "joiner did not see: " << c.joinerSees;
  if (!c.hostSees.empty()) {
    EXPECT_TRUE(host->WaitForLine(c.hostSees, kWait)) << "host did not see: " << c.hostSees;
  }
  switch (c.then) {
    // The refused starts end here too: the joiner's "start failed" line is the whole outcome, and
    // only the check on the host after the switch is left.
    case Then::Nothing:
      break;
    case Then::StopHost:
      host->Signal(SIGTERM);
      EXPECT_TRUE(joiner->WaitForLine(c.afterwards, kWait));
      break;
    case Then::StopClient:
      joiner->Signal(SIGTERM);
      EXPECT_TRUE(host->WaitForLine(c.afterwards, kWait));
      break;
    case Then::KillHost:
      // SIGKILL can't be caught, so the host sends no goodbye. The joiner must still report
      // HostLeft, the same reason as for an orderly stop, hence the longer wait.
      host->Signal(SIGKILL);
      EXPECT_TRUE(joiner->WaitForLine(c.afterwards, kTimeoutWait));
      break;
    case Then::FreezeClient:
      // A stopped process keeps its socket open but answers nothing, so the relay has to notice
      // the silence. The SIGKILL afterwards ends it even while stopped; a SIGTERM would stay
      // pending until the process was continued.
      joiner->Signal(SIGSTOP);
      EXPECT_TRUE(host->WaitForLine(c.afterwards, kTimeoutWait));
      joiner->Signal(SIGKILL);
      break;
  }
  // Left out for the two cases that end the host itself. In the others, the refused joiners
  // included, nothing the joiner does may bring the host's session down.
  if (c.then != Then::KillHost && c.then != Then::StopHost) {
    EXPECT_FALSE(host->HasLine("shutdown")) << "the host's session went on";
  }
}

// Both peers of AutoJoin use this: the first finds no session and hosts, the second finds one with
// equal properties and joins it. Against custom=1 the same arguments find no match, so the second
// peer hosts a session of its own.
const Args kAuto{"--mode", "auto", "--property", "custom=0"};

// The values of a case are its name, the host's arguments, the joiner's, what the joiner sees,
// what the host sees and, where something follows, the action and its result. The name becomes the
// end of the test's name, as in Cases/RelayProcessTest.Matchmaking/AutoJoin, so it must be unique
// and hold no spaces. FullSession works with a limit of 1 because the host counts as a player.
INSTANTIATE_TEST_SUITE_P(
    Cases, RelayProcessTest,
    ::testing::Values(
        ProcessCase{"AutoJoin", kAuto, kAuto, "started client", "joined 1"},
        ProcessCase{"PropertiesThatDiffer", {"--mode", "auto", "--property", "custom=1"}, kAuto, "started host", ""},
        ProcessCase{"NamedHostCollision",
                    {"--mode", "host", "--name", "cave"},
                    {"--mode", "host", "--name", "cave"},
                    "start failed ServerInRoom",
                    ""},
        ProcessCase{"UnknownName",
                    {"--mode", "host", "--name", "cave"},
                    {"--mode", "client", "--name", "pit"},
                    "start failed GameNotFound",
                    ""},
        ProcessCase{"FullSession",
                    {"--mode", "host", "--name", "cave", "--players", "1"},
                    {"--mode", "client", "--name", "cave"},
                    "start failed GameIsFull",
                    ""},
        ProcessCase{"ClosedSession",
                    {"--mode", "host", "--name", "cave", "--close"},
                    {"--mode", "client", "--name", "cave"},
                    "start failed GameClosed",
                    ""},
        ProcessCase{"InvisibleSessionJoinedByName",
                    {"--mode", "host", "--name", "cave", "--hide"},
                    {"--mode", "client", "--name", "cave"},
                    "started client",
                    "joined 1"},
        ProcessCase{"RefusedConnectRequest",
                    {"--mode", "host", "--name", "cave", "--refuse"},
                    {"--mode", "client", "--name", "cave"},
                    "start failed ConnectionRefused",
                    "connect request"},
        ProcessCase{"HostLeaving",
                    {"--mode", "host", "--name", "cave"},
                    {"--mode", "client", "--name", "cave"},
                    "started client",
                    "joined 1",
                    Then::StopHost,
                    "shutdown HostLeft"},
        ProcessCase{"ClientLeaving",
                    {"--mode", "host", "--name", "cave"},
                    {"--mode", "client", "--name", "cave"},
                    "started client",
                    "joined 1",
                    Then::StopClient,
                    "left 1"},
        ProcessCase{"HostKilled",
                    {"--mode", "host", "--name", "cave"},
                    {"--mode", "client", "--name", "cave"},
                    "started client",
                    "joined 1",
                    Then::KillHost,
                    "shutdown HostLeft"},
        ProcessCase{"ClientFrozen",
                    {"--mode", "host", "--name", "cave"},
                    {"--mode", "client", "--name", "cave"},
                    "started client",
                    "joined 1",
                    Then::FreezeClient,
                    "left 1"}),
    [](const ::testing::TestParamInfo<ProcessCase>& info) { return std::string(info.param.name); });

// The host takes the one place there is, so its start must be seen before the second peer is
// launched. That peer names a session that exists and has room, which leaves the peer limit as the
// reason for the refusal.
TEST(RelayBinary, APeerBeyondMaxPeersIsRefusedWithAReason) {
  Relay relay({"--max-peers", "1"});
  auto host = Peer(relay, {"--mode", "host", "--name", "cave"});
  ASSERT_TRUE(host->WaitForLine("started host", kWait));
  auto late = Peer(relay, {"--mode", "client", "--name", "cave"});
  EXPECT_TRUE(late->WaitForLine("start failed ConnectionRefused", kWait));
}

// The watcher only joins the lobby and never counts as a player. With the peer's default limit of
// 2 the session reads 1/2 with the host alone and 2/2 once the client is in.
TEST(RelayProcessLobbyTest, ALobbyPeerSeesSessionsComeAndGo) {
  Relay relay;
  auto watcher = Peer(relay, {"--mode", "lobby"});
  // The first list comes with the lobby join.
  ASSERT_TRUE(watcher->WaitForLine("sessions 0", kWait));
  EXPECT_TRUE(watcher->WaitForLine("lobby joined", kWait));
  auto host = Peer(relay, {"--mode", "host", "--name", "cave"});
  EXPECT_TRUE(watcher->WaitForLine("sessions 1 cave 1/2 open", kWait));
  auto client = Peer(relay, {"--mode", "client", "--name", "cave"});
  EXPECT_TRUE(watcher->WaitForLine("sessions 1 cave 2/2 open", kWait));
  // The client is still running at this point; the session has to leave the list because its host
  // goes.
  host->Signal(SIGTERM);
  EXPECT_TRUE(watcher->WaitForLine("sessions 0", kWait));
}

// --- Robustness: garbage on the socket and nonsense on real connections, while a session plays.

int RawSocket() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  EXPECT_GE(fd, 0);
  return fd;
}

// The socket is never bound, so the system gives it a source port at the first send and every
// datagram comes from that one address, without any connection behind it. Port and address go out
// in network byte order.
void SendDatagram(int fd, uint16_t port, const std::vector<uint8_t>& bytes) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// A connection of our own to the relay, serviced until what the test waits for has happened.
struct Link {
  net::UdpTransport udp;
  net::ConnectionId id = 0;
  bool connected = false;
  bool disconnected = false;
  // Payloads in order of arrival, on whatever channel; never cleared, so back() is the latest one.
  std::vector<std::vector<uint8_t>> got;

  // Only begins to connect. Events are read nowhere but in Until, so the flags and `got` stay as
  // they are until one of the waiting methods runs.
  Link(const Relay& relay, net::UdpTransportSettings settings = {}) : udp(settings) {
    id = udp.Connect(relay.Address());
  }

  // False when the guard ran out first.
  bool Until(const std::function<bool()>& done) {
    // `done` is tested before the clock, so a condition that already holds returns true at once,
    // without servicing the transport. Each round empties the event queue before testing again; a
    // last message and the disconnect that follows it can therefore both be recorded in one round.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(kWait);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      udp.Wait(10);
      net::TransportEvent ev;
      while (udp.Poll(ev)) {
        if (ev.kind == net::TransportEvent::Kind::Connected) connected = true;
        if (ev.kind == net::TransportEvent::Kind::Data) got.push_back(ev.data);
        if (ev.kind == net::TransportEvent::Kind::Disconnected) disconnected = true;
      }
    }
    return true;
  }
  // Waits for either outcome, so a connection that is turned down fails right away and not after
  // the full guard. `connected` is never reset: the answer is that the link was up at some time,
  // not that it still is.
  bool Connected() {
    return Until([&] { return connected || disconnected; }) && connected;
  }
  bool Disconnected() {
    return Until([&] { return disconnected; });
  }
};

template <class M>
std::vector<uint8_t> Encoded(const M& m) {
  std::vector<uint8_t> out;
  net::relay_wire::Encode(m, out);
  return out;
}

// A counter of a "stats: " line; -1 when the line has none.
long long Counter(const std::string& stats, const std::string& key) {
  // With key "messages_relayed" and a line holding "messages_relayed=120", the number is read from
  // 16 + 1 characters after the match, and stoll stops at the first character that is no digit.
  // The first match counts, so pass the whole key: a mere ending such as "relayed" would match as
  // well.
  const auto at = stats.find(key + "=");
  return at == std::string::npos ? -1 : std::stoll(stats.substr(at + key.size() + 1));
}

// The relayed count of the relay's next periodic counters.
long long RelayedSoFar(ChildProcess& relay) {
  // Needs a relay started with --stats-interval, or there are no periodic lines to wait for. The
  // result is -1 both when no line comes and when the line lacks the counter.
  const auto line = relay.WaitForLine("stats: ", kWait);
  return line ? Counter(*line, "messages_relayed") : -1;
}

// Reads the periodic counters until `target` messages have been relayed; the count then, or the last
// one seen when the guard ran out.
long long RelayedAtLeast(ChildProcess& relay, long long target) {
  // The clock is looked at between reads only, so a read begun just before the end may run past
  // it. A failed read leaves `relayed` at the last good count, or at -1 if there was none.
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(kWait);
  long long relayed = -1;
  while (relayed < target && std::chrono::steady_clock::now() < end) {
    const long long now = RelayedSoFar(relay);
    if (now < 0) break;
    relayed = now;
  }
  return relayed;
}

// A host and a client play from start to finish while four sources of garbage hit the same relay.
// The short stats interval lets the test compare the relayed count while the relay runs; the exact
// totals are checked on the line it prints at exit.
TEST(RelayRobustnessTest, GarbageIsDroppedAndCountedWhileASessionPlaysOn) {
  namespace rw = net::relay_wire;
  Relay relay({"--stats-interval", "0.1"});
  auto host = Peer(relay, {"--mode", "host", "--name", "cave"});
  ASSERT_TRUE(host->WaitForLine("started host", kWait));
  auto client = Peer(relay, {"--mode", "client", "--name", "cave"});
  ASSERT_TRUE(client->WaitForLine("started client", kWait));

  // Raw datagrams: random, short, oversized.
  const int fd = RawSocket();
  // The fixed seed gives the same sizes and bytes in every run, so a failure can be repeated.
  std::mt19937 random(7);
  // A hundred datagrams of each kind: 1 to 3 bytes, 1 to 200 bytes, and 1500 to 4499 bytes.
  for (int i = 0; i < 300; ++i) {
    std::vector<uint8_t> bytes(i % 3 == 0   ? 1 + random() % 3
                               : i % 3 == 1 ? 1 + random() % 200
                                            : 1500 + random() % 3000);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    SendDatagram(fd, relay.port, bytes);
  }
  close(fd);

  // A real connection with another protocol version is refused with a reason.
  {
    Link link(relay);
    ASSERT_TRUE(link.Connected());
    link.udp.Send(link.id, net::Channel::Control, Encoded(rw::Handshake{rw::kMagic, rw::kProtocolVersion + 1}));
    // Waits for the disconnect and not for the first message, so that the refusal sent ahead of it
    // is already in `got`.
    ASSERT_TRUE(link.Disconnected());
    rw::Refused refused;
    // Fatal, because back() on an empty vector is undefined.
    ASSERT_FALSE(link.got.empty());
    ASSERT_EQ(rw::Decode(link.got.back(), refused), net::wire::DecodeError::None);
    EXPECT_EQ(refused.reason, static_cast<int32_t>(net::ShutdownReason::ProtocolMismatch));
  }
  // Connects and is welcomed with a proper handshake.
  auto ready = [&](Link& link) {
    // A fatal assertion in a lambda leaves only the lambda. That is why callers wrap `ready` in
    // ASSERT_NO_FATAL_FAILURE, which then ends the test.
    ASSERT_TRUE(link.Connected());
    link.udp.Send(link.id, net::Channel::Control, Encoded(rw::Handshake{}));
    ASSERT_TRUE(link.Until([&] {
      rw::MessageType type{};
      return link.disconnected ||
             (!link.got.empty() && rw::PeekType(link.got.back(), type) == net::wire::DecodeError::None &&
              type == rw::MessageType::Ready);
    }));
    // A disconnect also ends the wait above, so a refused handshake fails here at once and not
    // when the guard runs out.
    ASSERT_FALSE(link.disconnected);
  };
  // A real connection that sends a message larger than any relay message may be is cut off.
  {
    net::UdpTransportSettings big;
    // Raised on this side only, so that its own transport lets the message out and the limit that
    // is met is the relay's.
    big.maxMessageBytes = 1024 * 1024;
    Link link(relay, big);
    ASSERT_NO_FATAL_FAILURE(ready(link));
    std::vector<uint8_t> huge(rw::kMaxMessageBytes + 1000, 0);
    // A valid type in the first byte leaves the size as the thing that is wrong.
    huge[0] = static_cast<uint8_t>(rw::MessageType::Forward);
    link.udp.Send(link.id, net::Channel::Rpc, huge);
    EXPECT_TRUE(link.Disconnected());
  }
  // A real connection that speaks nonsense after a proper handshake is cut off.
  {
    Link link(relay);
    ASSERT_NO_FATAL_FAILURE(ready(link));
    // Of the 60 messages every second one is marked as a Host message, so its random rest reaches
    // that message's decoder; the others start with any byte at all. The size is at least 1, so
    // bytes[0] exists.
    for (int i = 0; i < 60; ++i) {
      std::vector<uint8_t> bytes(1 + random() % 64);
      for (auto& b : bytes) b = static_cast<uint8_t>(random());
      if (i % 2 == 0) bytes[0] = static_cast<uint8_t>(rw::MessageType::Host);
      link.udp.Send(link.id, net::Channel::Control, bytes);
    }
    EXPECT_TRUE(link.Disconnected());
  }

  // The session played on through all of it: the relay, which has handled all of the above, still
  // lists it with both players, and their traffic goes on being relayed.
  auto watcher = Peer(relay, {"--mode", "lobby"});
  EXPECT_TRUE(watcher->WaitForLine("sessions 1 cave 2/2 open", kWait));
  // Taken after all the garbage was sent. Fifty more messages from here can come only from traffic
  // that is still flowing, not from what was relayed earlier.
  const long long relayedBefore = RelayedSoFar(*relay.process);
  ASSERT_GE(relayedBefore, 0);
  const long long relayedAfter = RelayedAtLeast(*relay.process, relayedBefore + 50);
  EXPECT_GE(relayedAfter, relayedBefore + 50) << "the session's traffic stopped";
  EXPECT_FALSE(host->HasLine("left"));
  EXPECT_FALSE(client->HasLine("shutdown"));
  client->Signal(SIGTERM);
  // The peer prints its ticks after its run loop, so this line shows that the client left in an
  // orderly way and was not cut off before.
  auto ticks = client->WaitForLine("ticks ", kWait);
  ASSERT_TRUE(ticks);
  EXPECT_TRUE(host->WaitForLine("left 1", kWait));
  EXPECT_FALSE(host->HasLine("shutdown"));

  relay.process->Signal(SIGTERM);
  EXPECT_EQ(relay.process->Wait(), 0);
  // The last counters, printed on the way out.
  std::string stats;
  // Each match overwrites the one before, so the line kept is the last, printed at exit. That is
  // why the relay is waited for first.
  for (const auto& line : relay.process->Lines())
    if (line.find("stats: ") != std::string::npos) stats = line;
  ASSERT_FALSE(stats.empty());
  auto counter = [&](const std::string& key) { return Counter(stats, key); };
  // A lower bound only, as UDP may drop some of the datagrams. The counts compared with 1 come
  // from real connections: the abuse is the link that spoke nonsense, the oversized message is the
  // one sent in the Rpc block. The wrong protocol version adds to neither.
  EXPECT_GT(counter("malformed_dropped"), 20);
  EXPECT_EQ(counter("disconnected_for_abuse"), 1);
  EXPECT_GT(counter("datagrams_refused"), 0);
  EXPECT_EQ(counter("messages_too_large"), 1);
  EXPECT_GT(counter("messages_relayed"), relayedAfter);
}

}  // namespace
