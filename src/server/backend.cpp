#include "server/backend.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "server/api.h"
#include "server/store.h"

namespace server {

std::string DefaultDatabaseUrl() {
  std::filesystem::path dir;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    dir = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    dir = std::filesystem::path(home) / ".local" / "share";
  } else {
    throw std::runtime_error("neither XDG_DATA_HOME nor HOME is set; pass --db");
  }
  dir /= "orebound";
  std::filesystem::create_directories(dir);
  return "sqlite:" + (dir / "backend.db").string();
}

std::shared_ptr<spdlog::logger> MakeBackendLogger(const std::string& level) {
  auto log = std::make_shared<spdlog::logger>("backend", std::make_shared<spdlog::sinks::stderr_sink_mt>());
  if (level == "error") {
    log->set_level(spdlog::level::err);
  } else if (level == "warning") {
    log->set_level(spdlog::level::warn);
  } else if (level == "debug") {
    log->set_level(spdlog::level::debug);
  } else {
    log->set_level(spdlog::level::info);
  }
  log->flush_on(spdlog::level::info);
  return log;
}

namespace {

// "postgresql://user:secret@host/db": the secret would show in the process list.
bool UrlCarriesPassword(const std::string& url) {
  const auto start = url.find("://");
  if (start == std::string::npos || url.rfind("postgres", 0) != 0) return false;
  const auto at = url.find('@', start + 3);
  if (at == std::string::npos) return false;
  return url.substr(start + 3, at - start - 3).find(':') != std::string::npos;
}

}  // namespace

Backend::Backend(BackendOptions options, std::shared_ptr<spdlog::logger> log) : _log(std::move(log)) {
  if (UrlCarriesPassword(options.db))
    _log->warn("the database URL carries a password, which other users can read from the process list; "
               "leave it out and use PGPASSWORD or ~/.pgpass");
  // A connection for every worker, so none of them waits for one; event loops never use the store.
  _store = OpenStore(options.db, WorkerCount(options.http));
  _api = std::make_unique<Api>(*_store, _log);
  _http = std::make_unique<HttpServer>(*_api, options.http, _log);
}

Backend::~Backend() {
  _http.reset();
  _api.reset();
  _store.reset();
}

uint16_t Backend::Start() { return _http->Start(); }
void Backend::Stop() { _http->Stop(); }
void Backend::Wait() { _http->Wait(); }

}  // namespace server
