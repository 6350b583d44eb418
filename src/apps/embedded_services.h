#pragma once
// The services a run starts for itself when none is given: an HTTP backend on an ephemeral 127.0.0.1
// port, and a session service on the default address when that port is free.

#include <memory>
#include <string>

#include "apps/app_options.h"

namespace engine {
class Log;
class SteadyClock;
}  // namespace engine
namespace net {
class UdpTransport;
}
namespace relay {
class RelayServer;
}
namespace server {
class Backend;
}

namespace orebound_app {

class EmbeddedServices {
 public:
  EmbeddedServices();
  ~EmbeddedServices();
  EmbeddedServices(const EmbeddedServices&) = delete;
  EmbeddedServices& operator=(const EmbeddedServices&) = delete;

  // With --backend, uses that one; else starts the embedded backend. False with `error` on failure.
  bool StartBackend(const AppOptions& options, std::string& error);
  // With --relay, uses that one. Else serves the default address when its port is free, or uses the
  // session service already answering there; false with `error` when something else holds the port.
  bool StartRelay(const AppOptions& options, std::string& error);
  // Once a frame: the embedded session service's traffic.
  void Service();
  // Stops what was started (after the world that talks to them is gone).
  void Stop();

  const std::string& BackendUrl() const { return _backendUrl; }
  bool BackendEmbedded() const { return _backend != nullptr; }
  bool RelayEmbedded() const { return _relayServer != nullptr; }

 private:
  std::string _backendUrl;
  std::unique_ptr<server::Backend> _backend;
  std::unique_ptr<engine::Log> _relayLog;
  std::shared_ptr<engine::SteadyClock> _relayClock;
  std::unique_ptr<net::UdpTransport> _relayUdp;
  std::unique_ptr<relay::RelayServer> _relayServer;
};

}  // namespace orebound_app
