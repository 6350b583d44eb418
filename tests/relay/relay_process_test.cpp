// The real orebound-relay on an ephemeral port with orebound-testpeer processes as hosts and clients.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <thread>

#include "net/relay_wire.h"
#include "net/udp_transport.h"
#include "support/child_process.h"

namespace {

using testing_support::ChildProcess;
using Args = std::vector<std::string>;

struct Relay {
  std::unique_ptr<ChildProcess> process;
  uint16_t port = 0;

  explicit Relay(Args extra = {}) {
    Args argv{OREBOUND_RELAY_BINARY, "--port", "0", "--log-level", "error"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    process = std::make_unique<ChildProcess>(argv);
    if (auto line = process->WaitForLine("listening on ", 10)) port = testing_support::ListeningPort(*line);
    EXPECT_NE(port, 0) << "the relay did not report listening";
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
};

std::unique_ptr<ChildProcess> Peer(const Relay& relay, Args args) {
  Args argv{OREBOUND_TESTPEER_BINARY, "--service", relay.Address()};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<ChildProcess>(argv);
}

constexpr double kWait = 10.0;  // seconds for an answer that should come at once
// A peer that stops answering counts as gone after the transport's time-out (5 s).
constexpr double kTimeoutWait = 15.0;

TEST(RelayBinary, AnswersHelpAndRefusesBadArguments) {
  EXPECT_EQ(testing_support::RunCommand({OREBOUND_RELAY_BINARY, "--help"}), 0);
  EXPECT_NE(testing_support::RunCommand({OREBOUND_RELAY_BINARY, "--port", "70000"}), 0);
  EXPECT_NE(testing_support::RunCommand({OREBOUND_RELAY_BINARY, "--log-level", "loud"}), 0);
  EXPECT_NE(testing_support::RunCommand({OREBOUND_RELAY_BINARY, "--max-sessions", "0"}), 0);
}

TEST(RelayBinary, StopsCleanlyOnSigintAndSigterm) {
  for (int sig : {SIGINT, SIGTERM}) {
    Relay relay;
    relay.process->Signal(sig);
    EXPECT_EQ(relay.process->Wait(), 0) << sig;
    EXPECT_TRUE(relay.process->HasLine("stats: ")) << sig;
  }
}

enum class Then { Nothing, StopHost, StopClient, KillHost, FreezeClient };

struct ProcessCase {
  const char* name;
  Args host;
  Args joiner;
  std::string joinerSees;  // after its start
  std::string hostSees;    // after the joiner's start ("" for nothing)
  Then then = Then::Nothing;
  std::string afterwards = {};  // what the remaining peer sees then
};

void PrintTo(const ProcessCase& c, std::ostream* os) { *os << c.name; }

class RelayProcessTest : public ::testing::TestWithParam<ProcessCase> {};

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
      host->Signal(SIGKILL);
      EXPECT_TRUE(joiner->WaitForLine(c.afterwards, kTimeoutWait));
      break;
    case Then::FreezeClient:
      joiner->Signal(SIGSTOP);
      EXPECT_TRUE(host->WaitForLine(c.afterwards, kTimeoutWait));
      joiner->Signal(SIGKILL);
      break;
  }
  if (c.then != Then::KillHost && c.then != Then::StopHost) {
    EXPECT_FALSE(host->HasLine("shutdown")) << "the host's session went on";
  }
}

const Args kAuto{"--mode", "auto", "--property", "custom=0"};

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

TEST(RelayBinary, APeerBeyondMaxPeersIsRefusedWithAReason) {
  Relay relay({"--max-peers", "1"});
  auto host = Peer(relay, {"--mode", "host", "--name", "cave"});
  ASSERT_TRUE(host->WaitForLine("started host", kWait));
  auto late = Peer(relay, {"--mode", "client", "--name", "cave"});
  EXPECT_TRUE(late->WaitForLine("start failed ConnectionRefused", kWait));
}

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
  host->Signal(SIGTERM);
  EXPECT_TRUE(watcher->WaitForLine("sessions 0", kWait));
}

// --- Robustness: garbage on the socket and nonsense on real connections, while a session plays.

int RawSocket() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  EXPECT_GE(fd, 0);
  return fd;
}

void SendDatagram(int fd, uint16_t port, const std::vector<uint8_t>& bytes) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// Services `udp` for `seconds`, collecting relay messages.
std::vector<std::vector<uint8_t>> Pump(net::UdpTransport& udp, double seconds, bool* disconnected = nullptr) {
  std::vector<std::vector<uint8_t>> got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  while (std::chrono::steady_clock::now() < end) {
    udp.Wait(10);
    net::TransportEvent ev;
    while (udp.Poll(ev)) {
      if (ev.kind == net::TransportEvent::Kind::Data) got.push_back(ev.data);
      if (ev.kind == net::TransportEvent::Kind::Disconnected && disconnected) *disconnected = true;
    }
  }
  return got;
}

template <class M>
std::vector<uint8_t> Encoded(const M& m) {
  std::vector<uint8_t> out;
  net::relay_wire::Encode(m, out);
  return out;
}

TEST(RelayRobustnessTest, GarbageIsDroppedAndCountedWhileASessionPlaysOn) {
  namespace rw = net::relay_wire;
  Relay relay;
  auto host = Peer(relay, {"--mode", "host", "--name", "cave"});
  ASSERT_TRUE(host->WaitForLine("started host", kWait));
  auto client = Peer(relay, {"--mode", "client", "--name", "cave"});
  ASSERT_TRUE(client->WaitForLine("started client", kWait));

  // Raw datagrams: random, short, oversized.
  const int fd = RawSocket();
  std::mt19937 random(7);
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
    net::UdpTransport udp;
    const net::ConnectionId c = udp.Connect(relay.Address());
    Pump(udp, 0.3);
    udp.Send(c, net::Channel::Control, Encoded(rw::Handshake{rw::kMagic, rw::kProtocolVersion + 1}));
    bool disconnected = false;
    auto got = Pump(udp, 1.0, &disconnected);
    rw::Refused refused;
    ASSERT_FALSE(got.empty());
    ASSERT_EQ(rw::Decode(got.back(), refused), net::wire::DecodeError::None);
    EXPECT_EQ(refused.reason, static_cast<int32_t>(net::ShutdownReason::ProtocolMismatch));
    EXPECT_TRUE(disconnected);
  }
  // A real connection that sends a message larger than any relay message may be is cut off.
  {
    net::UdpTransportSettings big;
    big.maxMessageBytes = 1024 * 1024;
    net::UdpTransport udp(big);
    const net::ConnectionId c = udp.Connect(relay.Address());
    Pump(udp, 0.3);
    udp.Send(c, net::Channel::Control, Encoded(rw::Handshake{}));
    Pump(udp, 0.3);
    std::vector<uint8_t> huge(rw::kMaxMessageBytes + 1000, 0);
    huge[0] = static_cast<uint8_t>(rw::MessageType::Forward);
    udp.Send(c, net::Channel::Rpc, huge);
    bool disconnected = false;
    Pump(udp, 1.5, &disconnected);
    EXPECT_TRUE(disconnected);
  }
  // A real connection that speaks nonsense after a proper handshake is cut off.
  {
    net::UdpTransport udp;
    const net::ConnectionId c = udp.Connect(relay.Address());
    Pump(udp, 0.3);
    udp.Send(c, net::Channel::Control, Encoded(rw::Handshake{}));
    Pump(udp, 0.3);
    for (int i = 0; i < 60; ++i) {
      std::vector<uint8_t> bytes(1 + random() % 64);
      for (auto& b : bytes) b = static_cast<uint8_t>(random());
      if (i % 2 == 0) bytes[0] = static_cast<uint8_t>(rw::MessageType::Host);
      udp.Send(c, net::Channel::Control, bytes);
    }
    bool disconnected = false;
    Pump(udp, 1.5, &disconnected);
    EXPECT_TRUE(disconnected);
  }

  // The session played on through all of it.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(host->HasLine("left"));
  EXPECT_FALSE(client->HasLine("shutdown"));
  client->Signal(SIGTERM);
  auto ticks = client->WaitForLine("ticks ", kWait);
  ASSERT_TRUE(ticks);
  EXPECT_TRUE(host->WaitForLine("left 1", kWait));
  EXPECT_FALSE(host->HasLine("shutdown"));

  relay.process->Signal(SIGTERM);
  EXPECT_EQ(relay.process->Wait(), 0);
  auto stats = relay.process->WaitForLine("stats: ", 1);
  ASSERT_TRUE(stats);
  auto counter = [&](const std::string& key) {
    const auto at = stats->find(key + "=");
    return at == std::string::npos ? -1 : std::stoll(stats->substr(at + key.size() + 1));
  };
  EXPECT_GT(counter("malformed_dropped"), 20);
  EXPECT_EQ(counter("disconnected_for_abuse"), 1);
  EXPECT_GT(counter("datagrams_refused"), 0);
  EXPECT_EQ(counter("messages_too_large"), 1);
  EXPECT_GT(counter("messages_relayed"), 50);
}

}  // namespace
