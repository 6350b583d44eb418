#pragma once
// HTTP/1.1 with keep-alive on a few threads: one event loop per thread, connections spread over them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace spdlog {
class logger;
}

namespace server {

class Api;

struct HttpOptions {
  std::string bind = "127.0.0.1";
  uint16_t port = 8080;
  // Event-loop threads. Requests that need the store run on a pool of 8 x threads workers, so a loop
  // never waits for the database; a loop answers only what needs no store (cached bodies).
  int threads = 4;
  // A connection idle this long, or a request that takes longer to arrive, is closed.
  int idleSeconds = 30;
  // How long a stop waits for requests in flight before cutting them off.
  int stopGraceSeconds = 10;
};

// Workers that run the store's requests for a server with these options.
int WorkerCount(const HttpOptions& options);

class HttpServer {
 public:
  HttpServer(Api& api, HttpOptions options, std::shared_ptr<spdlog::logger> log);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds, listens and starts the threads; returns the bound port. Throws when it cannot bind.
  uint16_t Start();
  // Stops accepting, lets requests in flight finish and closes idle connections. Returns at once.
  void Stop();
  // Blocks until every thread has ended (after Stop).
  void Wait();

  struct Impl;

 private:
  std::unique_ptr<Impl> _impl;
};

}  // namespace server
