#pragma once
// The whole backend in one object: store, endpoints and HTTP server. The app's main and the tests use it.

#include <memory>
#include <string>

#include "server/http_server.h"

namespace spdlog {
class logger;
}

namespace server {

class Api;
class Store;

struct BackendOptions {
  std::string db;  // "sqlite:PATH", "sqlite::memory:" (private, in memory) or "postgresql://…"
  HttpOptions http;
};

// "sqlite:" and the file under $XDG_DATA_HOME/orebound (or ~/.local/share/orebound); creates the folder.
std::string DefaultDatabaseUrl();

// A logger named "backend" on standard error.
std::shared_ptr<spdlog::logger> MakeBackendLogger(const std::string& level);

class Backend {
 public:
  // Opens the store; throws when it cannot.
  Backend(BackendOptions options, std::shared_ptr<spdlog::logger> log);
  ~Backend();

  uint16_t Start();
  void Stop();
  void Wait();
  Store& store() { return *_store; }

 private:
  std::shared_ptr<spdlog::logger> _log;
  std::unique_ptr<Store> _store;
  std::unique_ptr<Api> _api;
  std::unique_ptr<HttpServer> _http;
};

}  // namespace server
