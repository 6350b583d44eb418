// The real orebound-relay carrying many two-peer sessions that exchange state at 60 Hz: each peer
// sends its partner a state message (unreliable) and a numbered reliable message every tick, the
// sessions' ticks spread over the tick as independent sessions' would be. Not a
// Google Benchmark: it runs for a stretch of real time and prints what the relay did:
// - reliable messages lost (any gap or shortfall in the numbers each receiver saw);
// - the relay process's CPU (user + system time over wall time, from /proc);
// - the median one-way time through the relay, of a direct pair's in the same loop, and their
//   difference: the latency the relay adds;
// - the bytes a second the relay sends, in a quiet half of the run and in a half during which one
//   more peer floods it with control messages (visibility toggles of its session, reconnecting
//   whenever it is dropped) while lobby members watch the session list.
// Usage: bench_relay [--sessions N] [--seconds S] [--lobby N]

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "net/relay_wire.h"
#include "net/udp_transport.h"
#include "support/child_process.h"

namespace {

namespace rw = net::relay_wire;
using Clock = std::chrono::steady_clock;

double Now() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

template <class M>
std::vector<uint8_t> Encoded(const M& m) {
  std::vector<uint8_t> out;
  rw::Encode(m, out);
  return out;
}

// A payload: kind byte, sequence, send time, then padding to `size`.
std::vector<uint8_t> Payload(uint8_t kind, uint32_t sequence, size_t size) {
  std::vector<uint8_t> p(size, 0x5A);
  p[0] = kind;
  std::memcpy(p.data() + 1, &sequence, 4);
  const double t = Now();
  std::memcpy(p.data() + 5, &t, 8);
  return p;
}

struct Received {
  uint32_t nextReliable = 0;
  uint64_t reliableGaps = 0;
  uint64_t states = 0;
};

void Take(std::span<const uint8_t> payload, Received& r, std::vector<double>& latencies) {
  if (payload.size() < 13) return;
  uint32_t sequence = 0;
  double sent = 0;
  std::memcpy(&sequence, payload.data() + 1, 4);
  std::memcpy(&sent, payload.data() + 5, 8);
  latencies.push_back(Now() - sent);
  if (payload[0] == 'R') {
    if (sequence != r.nextReliable) ++r.reliableGaps;
    r.nextReliable = sequence + 1;
  } else {
    ++r.states;
  }
}

struct RelayPeer {
  std::unique_ptr<net::UdpTransport> udp;
  net::ConnectionId relay = 0;
  rw::PeerId partner = 0;
  uint32_t sent = 0;
  double nextSend = 0.0;
  Received got;
};

// CPU seconds (user + system) of a process so far.
double CpuSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

void Service(net::UdpTransport& udp, const std::function<void(const net::TransportEvent&)>& on) {
  udp.Service();
  net::TransportEvent ev;
  while (udp.Poll(ev)) on(ev);
}

}  // namespace

int main(int argc, char** argv) {
  int sessions = 100;
  double seconds = 30;
  int lobbyMembers = 100;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--sessions") == 0) sessions = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(2.0, std::atof(argv[i + 1]));
    if (std::strcmp(argv[i], "--lobby") == 0) lobbyMembers = std::max(0, std::atoi(argv[i + 1]));
  }
  testing_support::ChildProcess relay({OREBOUND_RELAY_PATH, "--port", "0", "--log-level", "error"});
  const auto listening = relay.WaitForLine("listening on ", 10);
  if (!listening) {
    std::fprintf(stderr, "the relay did not start\n");
    return 1;
  }
  const std::string address = "127.0.0.1:" + std::to_string(testing_support::ListeningPort(*listening));

  // Every peer connects and says hello; hosts host "bench-i", clients join it.
  std::vector<RelayPeer> peers(static_cast<size_t>(sessions) * 2);
  for (auto& p : peers) {
    net::UdpTransportSettings s;
    s.maxMessageBytes = rw::kMaxMessageBytes;
    p.udp = std::make_unique<net::UdpTransport>(s);
    p.relay = p.udp->Connect(address);
  }
  // One-way times, [0] in the quiet half, [1] under the flood.
  std::vector<double> viaRelay[2], direct[2];
  bool ready = false;
  {
    const double end = Now() + 20;
    while (!ready && Now() < end) {
      for (size_t i = 0; i < peers.size(); ++i) {
        RelayPeer& p = peers[i];
        Service(*p.udp, [&](const net::TransportEvent& ev) {
          if (ev.kind == net::TransportEvent::Kind::Connected)
            p.udp->Send(p.relay, net::Channel::Control, Encoded(rw::Handshake{}));
          if (ev.kind != net::TransportEvent::Kind::Data) return;
          rw::MessageType type{};
          if (rw::PeekType(ev.data, type) != net::wire::DecodeError::None) return;
          const std::string name = "bench-" + std::to_string(i / 2);
          if (type == rw::MessageType::Ready && i % 2 == 0) {
            p.udp->Send(p.relay, net::Channel::Control, Encoded(rw::Host{name, {}, 2, true, true}));
          } else if (type == rw::MessageType::Hosting) {
            RelayPeer& client = peers[i + 1];
            client.udp->Send(client.relay, net::Channel::Control, Encoded(rw::Join{name}));
          } else if (type == rw::MessageType::Joined) {
            rw::Joined m;
            if (rw::Decode(ev.data, m) == net::wire::DecodeError::None) p.partner = m.host;
          } else if (type == rw::MessageType::PeerJoined) {
            rw::PeerJoined m;
            if (rw::Decode(ev.data, m) == net::wire::DecodeError::None) p.partner = m.peer;
          }
        });
      }
      ready = std::all_of(peers.begin(), peers.end(), [](const RelayPeer& p) { return p.partner != 0; });
    }
  }
  if (!ready) {
    std::fprintf(stderr, "not every session formed within 20 s\n");
    return 1;
  }

  // Lobby members: they hear the session list and whatever changes in it.
  std::vector<RelayPeer> lobby(static_cast<size_t>(lobbyMembers));
  for (auto& p : lobby) {
    net::UdpTransportSettings s;
    s.maxMessageBytes = rw::kMaxMessageBytes;
    p.udp = std::make_unique<net::UdpTransport>(s);
    p.relay = p.udp->Connect(address);
  }
  auto serviceLobby = [&] {
    for (auto& p : lobby) {
      Service(*p.udp, [&](const net::TransportEvent& ev) {
        if (ev.kind == net::TransportEvent::Kind::Connected)
          p.udp->Send(p.relay, net::Channel::Control, Encoded(rw::Handshake{}));
        rw::MessageType type{};
        if (ev.kind == net::TransportEvent::Kind::Data && rw::PeekType(ev.data, type) == net::wire::DecodeError::None &&
            type == rw::MessageType::Ready) {
          p.udp->Send(p.relay, net::Channel::Control, Encoded(rw::JoinLobby{}));
          p.partner = 1;  // in the lobby
        }
      });
    }
  };
  {
    const double end = Now() + 20;
    while (Now() < end && !std::all_of(lobby.begin(), lobby.end(), [](const RelayPeer& p) { return p.partner != 0; }))
      serviceLobby();
  }

  // The flooder: hosts a session, then toggles its visibility as fast as it can; dropped, it comes back.
  struct Flooder {
    std::unique_ptr<net::UdpTransport> udp;
    net::ConnectionId relay = 0;
    bool hosting = false;
    uint64_t sent = 0, connections = 0;
  } flooder;
  auto connectFlooder = [&] {
    flooder.udp = std::make_unique<net::UdpTransport>();
    flooder.relay = flooder.udp->Connect(address);
    flooder.hosting = false;
    ++flooder.connections;
  };
  auto serviceFlooder = [&](bool flood) {
    if (!flooder.udp) return;
    bool lost = false;
    Service(*flooder.udp, [&](const net::TransportEvent& ev) {
      if (ev.kind == net::TransportEvent::Kind::Connected)
        flooder.udp->Send(flooder.relay, net::Channel::Control, Encoded(rw::Handshake{}));
      if (ev.kind == net::TransportEvent::Kind::Disconnected) lost = true;
      rw::MessageType type{};
      if (ev.kind != net::TransportEvent::Kind::Data || rw::PeekType(ev.data, type) != net::wire::DecodeError::None)
        return;
      if (type == rw::MessageType::Ready)
        flooder.udp->Send(flooder.relay, net::Channel::Control, Encoded(rw::Host{std::nullopt, {}, 2, true, true}));
      if (type == rw::MessageType::Hosting) flooder.hosting = true;
    });
    if (lost) return connectFlooder();
    if (!flood || !flooder.hosting) return;
    for (int i = 0; i < 20; ++i) {
      flooder.udp->Send(flooder.relay, net::Channel::Control, Encoded(rw::UpdateSession{true, flooder.sent % 2 == 0}));
      ++flooder.sent;
    }
  };
  // What the relay has sent: the bytes every peer has received from it.
  auto bytesFromRelay = [&] {
    uint64_t n = 0;
    for (const auto& p : peers) n += p.udp->Stats(p.relay).bytesReceived;
    for (const auto& p : lobby) n += p.udp->Stats(p.relay).bytesReceived;
    if (flooder.udp) n += flooder.udp->Stats(flooder.relay).bytesReceived;
    return n;
  };
  uint64_t flooderBytesBefore = 0;  // from the flooder's earlier connections, gone with them

  // A direct pair in the same loop, for the one-way time without the relay.
  net::UdpTransport directHost, directClient;
  if (!directHost.Listen("127.0.0.1:0")) return 1;
  const net::ConnectionId toHost = directClient.Connect("127.0.0.1:" + std::to_string(directHost.Port()));
  net::ConnectionId toClient = 0;
  Received directGot;
  uint32_t directSent = 0;

  const pid_t relayPid = relay.Pid();
  const double cpuStart = CpuSeconds(relayPid);
  const double start = Now();
  const double tick = 1.0 / 60.0;
  // Sessions tick independently of each other: their phases spread over the tick.
  for (size_t i = 0; i < peers.size(); ++i) peers[i].nextSend = start + tick * static_cast<double>(i / 2) / sessions;
  double nextTick = start;
  uint64_t ticks = 0;
  uint64_t sessionPeersLost = 0;
  const double quietUntil = start + seconds / 2;
  const uint64_t bytesAtStart = bytesFromRelay();
  uint64_t bytesAtFlood = 0;
  bool flooding = false;
  while (Now() - start < seconds) {
    const double now = Now();
    if (!flooding && now >= quietUntil) {
      flooding = true;
      bytesAtFlood = bytesFromRelay();
      connectFlooder();
    }
    if (flooder.udp) {
      const uint64_t before = flooder.udp->Stats(flooder.relay).bytesReceived;
      const auto* was = flooder.udp.get();
      serviceFlooder(flooding);
      if (flooder.udp.get() != was) flooderBytesBefore += before;
    }
    serviceLobby();
    if (now >= nextTick) {
      nextTick += tick;
      ++ticks;
      if (toClient) directHost.Send(toClient, net::Channel::Rpc, Payload('R', directSent++, 40));
    }
    for (auto& p : peers) {
      if (now < p.nextSend) continue;
      p.nextSend += tick;
      std::vector<uint8_t> bytes;
      rw::EncodeForward(p.partner, Payload('S', p.sent, 120), bytes);
      p.udp->Send(p.relay, net::Channel::State, bytes);
      bytes.clear();
      rw::EncodeForward(p.partner, Payload('R', p.sent++, 40), bytes);
      p.udp->Send(p.relay, net::Channel::Rpc, bytes);
    }
    for (auto& p : peers) {
      Service(*p.udp, [&](const net::TransportEvent& ev) {
        if (ev.kind == net::TransportEvent::Kind::Disconnected) {
          ++sessionPeersLost;
        }
        if (ev.kind != net::TransportEvent::Kind::Data) return;
        rw::PeerId source = 0;
        std::span<const uint8_t> payload;
        if (rw::DecodeForwarded(ev.data, source, payload) == net::wire::DecodeError::None)
          Take(payload, p.got, viaRelay[flooding]);
      });
    }
    Service(directHost, [&](const net::TransportEvent& ev) {
      if (ev.kind == net::TransportEvent::Kind::Connected) toClient = ev.connection;
    });
    Service(directClient, [&](const net::TransportEvent& ev) {
      if (ev.kind == net::TransportEvent::Kind::Data && ev.connection == toHost)
        Take(ev.data, directGot, direct[flooding]);
    });
  }
  const double wall = Now() - start;
  const double cpu = CpuSeconds(relayPid) - cpuStart;
  const uint64_t bytesAtEnd = bytesFromRelay() + flooderBytesBefore;
  const double quietRate = static_cast<double>(bytesAtFlood - bytesAtStart) / (quietUntil - start);
  const double floodRate = static_cast<double>(bytesAtEnd - bytesAtFlood) / (start + wall - quietUntil);
  // Let what is in flight arrive, then count.
  const double drainEnd = Now() + 1.0;
  while (Now() < drainEnd) {
    for (auto& p : peers) {
      Service(*p.udp, [&](const net::TransportEvent& ev) {
        if (ev.kind != net::TransportEvent::Kind::Data) return;
        rw::PeerId source = 0;
        std::span<const uint8_t> payload;
        if (rw::DecodeForwarded(ev.data, source, payload) == net::wire::DecodeError::None) {
          std::vector<double> ignored;
          Take(payload, p.got, ignored);
        }
      });
    }
  }
  uint64_t lost = 0, states = 0, expected = 0;
  for (size_t i = 0; i < peers.size(); ++i) {
    const RelayPeer& p = peers[i];
    const RelayPeer& partner = peers[i ^ 1];
    lost += p.got.reliableGaps + (partner.sent - p.got.nextReliable);
    states += p.got.states;
    expected += partner.sent;
  }
  const double relayMedian = Median(viaRelay[0]) * 1000.0;
  const double directMedian = Median(direct[0]) * 1000.0;
  const double floodAdds = (Median(viaRelay[1]) - Median(direct[1])) * 1000.0;
  std::printf("relay: %d sessions of 2 peers, %.1f s, %llu ticks at 60 Hz\n", sessions, wall,
              static_cast<unsigned long long>(ticks));
  std::printf("  reliable messages: %llu sent, %llu lost\n", static_cast<unsigned long long>(expected),
              static_cast<unsigned long long>(lost));
  std::printf("  state messages: %llu of %llu arrived\n", static_cast<unsigned long long>(states),
              static_cast<unsigned long long>(expected));
  std::printf("  relay CPU: %.3f of a core\n", cpu / wall);
  std::printf(
      "  median one-way (quiet half): %.3f ms through the relay, %.3f ms direct; the relay adds %.3f ms "
      "(%.3f ms under the flood)\n",
      relayMedian, directMedian, relayMedian - directMedian, floodAdds);
  std::printf("  session peers that lost their relay connection: %llu\n",
              static_cast<unsigned long long>(sessionPeersLost));
  std::printf("  relay sent: %.1f kB/s quiet, %.1f kB/s under the flood (%.2fx), %d lobby members\n",
              quietRate / 1000.0, floodRate / 1000.0, floodRate / quietRate, lobbyMembers);
  relay.Signal(SIGTERM);
  relay.Wait();
  const auto stats = relay.WaitForLine("stats: ", 2);
  auto counter = [&](const std::string& key) -> long long {
    const auto at = stats ? stats->find(key + "=") : std::string::npos;
    return at == std::string::npos ? -1 : std::stoll(stats->substr(at + key.size() + 1));
  };
  std::printf(
      "  flood: %llu control messages over %llu connections; the relay dropped %lld over the limits and "
      "disconnected %lld peers\n",
      static_cast<unsigned long long>(flooder.sent), static_cast<unsigned long long>(flooder.connections),
      counter("over_limit_dropped"), counter("disconnected_for_abuse"));
  bool ok = true;
  auto check = [&ok](bool met, const char* what) {
    if (!met) {
      std::printf("  above the target: %s\n", what);
      ok = false;
    }
  };
  check(lost == 0 && sessionPeersLost == 0, "no reliable message lost, no session peer dropped");
  check(cpu / wall <= 0.5, "relay CPU at most half a core");
  check(relayMedian - directMedian <= 0.2, "the relay adds at most 0.2 ms");
  check(floodRate <= 2.0 * quietRate, "the relay sends at most twice the quiet run's bytes under the flood");
  check(flooder.sent > 0, "the flood ran");
  return ok ? 0 : 1;
}
