// orebound-relay: the session service (matchmaking, session lists and the relay between peers).
#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "engine/log.h"
#include "engine/time.h"
#include "net/relay_wire.h"
#include "net/udp_transport.h"
#include "relay/relay_server.h"

namespace {

// The type the standard lets a signal handler write; volatile makes the main loop read it anew on
// each turn.
volatile std::sig_atomic_t g_stop = 0;

// Only sets the flag: printing, logging and closing the socket are not allowed in a signal
// handler, so main does them after its loop.
void OnSignal(int) { g_stop = 1; }

// Prints one line of key=value pairs. The casts match %llu whatever the width of each counter.
// messages_too_large comes from the transport; the other figures come from the server's own
// statistics.
void PrintStats(const relay::RelayServer& server, const net::UdpTransport& udp) {
  const relay::RelayStats& s = server.Stats();
  const net::UdpCounters& c = udp.Counters();
  std::printf(
      "stats: sessions=%llu peers=%llu messages_relayed=%llu bytes_relayed=%llu malformed_dropped=%llu "
      "forwards_refused=%llu over_limit_dropped=%llu disconnected_for_abuse=%llu handshake_timeouts=%llu "
      "datagrams_refused=%llu messages_too_large=%llu list_updates_sent=%llu\n",
      static_cast<unsigned long long>(s.sessions), static_cast<unsigned long long>(s.peers),
      static_cast<unsigned long long>(s.messagesRelayed), static_cast<unsigned long long>(s.bytesRelayed),
      static_cast<unsigned long long>(s.malformedDropped), static_cast<unsigned long long>(s.forwardsRefused),
      static_cast<unsigned long long>(s.overLimitDropped), static_cast<unsigned long long>(s.peersDisconnectedForAbuse),
      static_cast<unsigned long long>(s.handshakeTimeouts), static_cast<unsigned long long>(s.datagramsRefused),
      static_cast<unsigned long long>(c.messagesTooLarge), static_cast<unsigned long long>(s.listUpdatesSent));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Orebound session service: matchmaking, session lists and the relay between peers"};
  // Loopback by default: peers on other machines can connect only when --bind names another
  // address.
  std::string bind = "127.0.0.1";
  int port = 7777;
  relay::RelaySettings settings;
  std::string logLevel = "info";
  double statsInterval = 0.0;
  app.add_option("--bind", bind, "address to listen on")->capture_default_str();
  app.add_option("--port", port, "UDP port; 0 picks a free one")->capture_default_str()->check(CLI::Range(0, 65535));
  // capture_default_str reads the field as it is now, so the help shows the defaults of
  // RelaySettings and they need no second copy here.
  app.add_option("--max-sessions", settings.maxSessions, "sessions the service keeps at once")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000000));
  app.add_option("--max-peers", settings.maxPeers, "connections the service accepts at once")
      ->capture_default_str()
      ->check(CLI::Range(1, 4095));
  app.add_option("--list-interval", settings.listInterval, "seconds between pushes of the lobby's session list changes")
      ->capture_default_str()
      ->check(CLI::Range(0.0, 60.0));
  app.add_option("--control-rate", settings.controlPerSecond,
                 "control messages a peer may send per second (0: no limit)")
      ->capture_default_str()
      ->check(CLI::Range(0.0, 1e6));
  app.add_option("--forward-rate", settings.forwardsPerSecond,
                 "forwarded messages a peer may send per second, per member a host reaches (0: no limit)")
      ->capture_default_str()
      ->check(CLI::Range(0.0, 1e7));
  app.add_option("--forward-bytes-rate", settings.forwardBytesPerSecond,
                 "forwarded bytes a peer may send per second, per member a host reaches (0: no limit)")
      ->capture_default_str()
      ->check(CLI::Range(0.0, 1e10));
  app.add_option("--burst-seconds", settings.burstSeconds, "seconds of a rate limit a peer may spend at once")
      ->capture_default_str()
      ->check(CLI::Range(0.1, 3600.0));
  app.add_option("--max-over-limit", settings.maxOverLimitPerPeer,
                 "messages over its rate limits after which a peer is disconnected")
      ->capture_default_str()
      ->check(CLI::Range(0, 1000000));
  app.add_option("--log-level", logLevel, "info, warning or error")
      ->capture_default_str()
      ->check(CLI::IsMember({"info", "warning", "error"}));
  app.add_option("--stats-interval", statsInterval, "print the counters every this many seconds (0: only on exit)")
      ->capture_default_str()
      ->check(CLI::Range(0.0, 86400.0));
  // Returns from main on --help or a bad option, before the log or the socket is opened.
  CLI11_PARSE(app, argc, argv);

  engine::LogOptions logOptions;
  logOptions.name = "relay";
  logOptions.keep = 0;
  // IsMember has already refused other names, so the last branch can only mean "info".
  logOptions.consoleLevel = logLevel == "error"     ? engine::LogLevel::Error
                            : logLevel == "warning" ? engine::LogLevel::Warning
                                                    : engine::LogLevel::Info;
  engine::Log log(logOptions);

  net::UdpTransportSettings udpSettings;
  // A few connections beyond the limit, so the ones over it hear why they are refused.
  udpSettings.maxPeers = settings.maxPeers + 8;
  udpSettings.maxMessageBytes = net::relay_wire::kMaxMessageBytes;
  net::UdpTransport udp(udpSettings);
  const std::string address = bind + ":" + std::to_string(port);
  // Binding comes before the server is built and the signals are taken over, so a port in use ends
  // the program with status 1 and no "listening" line.
  if (!udp.Listen(address)) {
    log.Error("cannot listen on {}", address);
    return 1;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  auto clock = std::make_shared<engine::SteadyClock>();
  relay::RelayServer server(udp, log, clock, settings);
  // The callback holds udp by reference. udp is declared before the server, so it is destroyed
  // after it; keep that order.
  server.SetDatagramsRefusedSource([&udp] { return udp.Counters().datagramsRefused; });
  // Prints udp.Port() and not the option: with --port 0 only the transport knows the port that was
  // picked. The flush lets a program reading the output through a pipe learn it before the loop
  // starts.
  std::printf("orebound-relay listening on %s:%u\n", bind.c_str(), static_cast<unsigned>(udp.Port()));
  std::fflush(stdout);
  log.Info("listening on {}:{}", bind, udp.Port());

  // -1 turns the periodic line off; the loop tests for a value above 0, and the counters are then
  // printed only on exit.
  double nextStats = statsInterval > 0 ? clock->Now() + statsInterval : -1.0;
  while (!g_stop) {
    udp.Wait(10);
    server.Process();
    if (nextStats > 0 && clock->Now() >= nextStats) {
      // Steps from the planned time, not from now, so delays do not add up: with an interval of 5,
      // a line printed at 5.01 is still followed by one due at 10. After a long stall the overdue
      // lines come one per turn of the loop.
      nextStats += statsInterval;
      PrintStats(server, udp);
    }
  }
  log.Info("stopping");
  udp.Close();
  // The transport gets ten more turns after Close while the server processes nothing further; the
  // final counters are read after them.
  for (int i = 0; i < 10; ++i) udp.Wait(10);
  PrintStats(server, udp);
  return 0;
}
