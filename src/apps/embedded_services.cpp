/*
 * Provides the two services a run talks to, either by noting what the command line named or by
 * starting them inside this process. The backend gives its URL through BackendUrl(), while the
 * session service lives on the caller's thread and moves only when Service() is called each frame.
 * A null pointer means that a service is not embedded, and the queries and Stop() rest on that.
 */
#include "apps/embedded_services.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <exception>
#include <thread>

#include "engine/log.h"
#include "engine/time.h"
#include "net/relay_wire.h"
#include "net/service_transport.h"
#include "net/udp_transport.h"
#include "relay/relay_server.h"
#include "server/backend.h"

namespace orebound_app {

namespace {

using namespace std::chrono_literals;

std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

enum class RelayProbe { Answered, Silent };

// Whether a session service answers the handshake at `address` within `seconds`.
RelayProbe ProbeRelay(const std::string& address, double seconds) {
  net::UdpTransportSettings settings;
  settings.connectTimeoutSeconds = seconds;
  settings.maxMessageBytes = net::relay_wire::kMaxMessageBytes;
  auto udp = std::make_shared<net::UdpTransport>(settings);
  net::ServiceTransport service(udp, address);
  service.JoinLobby();
  engine::SteadyClock clock;
  // The half second beyond the connect timeout lets the transport report its own failure first: a
  // probe of 2.0 s gives up after 2.5 s at the latest.
  const double until = clock.Now() + seconds + 0.5;
  while (clock.Now() < until) {
    service.Service();
    net::TransportEvent event;
    while (service.Poll(event)) {
      if (event.kind == net::TransportEvent::Kind::Session) service.TakeSessionEvent();
    }
    if (service.IsReady()) return RelayProbe::Answered;
    if (service.IsLost()) return RelayProbe::Silent;
    std::this_thread::sleep_for(5ms);
  }
  return RelayProbe::Silent;
}

}  // namespace

EmbeddedServices::EmbeddedServices() = default;

EmbeddedServices::~EmbeddedServices() { Stop(); }

bool EmbeddedServices::StartBackend(const AppOptions& options, std::string& error) {
  // With a given URL _backend stays null, so BackendEmbedded() is false and Stop() has no backend
  // to end.
  if (!options.backendUrl.empty()) {
    _backendUrl = Trimmed(options.backendUrl);
    return true;
  }
  try {
    server::BackendOptions backendOptions;
    backendOptions.db = server::DefaultDatabaseUrl();
    backendOptions.http.bind = "127.0.0.1";
    // Port 0 lets the system pick a free port, so several games can run side by side. The URL is
    // built from the number Start() returns.
    backendOptions.http.port = 0;
    backendOptions.http.threads = 1;
    // spdlog's registry covers the whole process, so a "backend" logger that is already there is
    // reused with the level it has.
    auto log = spdlog::get("backend");
    if (!log) log = server::MakeBackendLogger(options.verbose ? "info" : "error");
    _backend = std::make_unique<server::Backend>(backendOptions, log);
    const uint16_t port = _backend->Start();
    _backendUrl = "http://127.0.0.1:" + std::to_string(port);
    return true;
  } catch (const std::exception& e) {
    error = std::string("cannot start the embedded backend: ") + e.what();
    return false;
  }
}

bool EmbeddedServices::StartRelay(const AppOptions& options, std::string& error) {
  if (options.relayGiven) return true;
  engine::LogOptions logOptions;
  logOptions.name = "relay";
  logOptions.keep = 0;
  logOptions.console = options.verbose;
  _relayLog = std::make_unique<engine::Log>(logOptions);
  _relayClock = std::make_shared<engine::SteadyClock>();
  net::UdpTransportSettings settings;
  settings.maxMessageBytes = net::relay_wire::kMaxMessageBytes;
  _relayUdp = std::make_unique<net::UdpTransport>(settings);
  // A free port means nothing can answer there: serve it ourselves. A taken one must be a session
  // service (another game's embedded one, or orebound-relay), else the address is unusable.
  if (_relayUdp->Listen(options.relayAddress)) {
    _relayServer = std::make_unique<relay::RelayServer>(*_relayUdp, *_relayLog, _relayClock);
    return true;
  }
  // The transport that could not listen is dropped before the probe opens one of its own. When the
  // probe is answered, _relayServer stays null and Service() does nothing.
  _relayUdp.reset();
  if (ProbeRelay(options.relayAddress, 2.0) == RelayProbe::Answered) return true;
  error = "the port of " + options.relayAddress +
          " is taken by something that is not a session service; pass --relay HOST:PORT";
  return false;
}

void EmbeddedServices::Service() {
  if (_relayServer) _relayServer->Service();
}

// The session server was built on the transport and the log, so it goes before them. Each pointer
// ends up null, so the destructor may call this again after an explicit stop.
void EmbeddedServices::Stop() {
  _relayServer.reset();
  _relayUdp.reset();
  _relayLog.reset();
  if (_backend) {
    _backend->Stop();
    _backend->Wait();
    _backend.reset();
  }
}

}  // namespace orebound_app
