// orebound-backend: the HTTP/JSON service for accounts, the league and matches.
#include <spdlog/spdlog.h>

#include <CLI/CLI.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>

#include "server/backend.h"

// Runs the backend until SIGINT or SIGTERM. The main thread does nothing but wait for the signal,
// since the requests are served elsewhere. The status is 0 after an orderly stop and 1 when
// start-up or the run throws.
int main(int argc, char** argv) {
  CLI::App app{"Orebound backend: accounts, league and matches over HTTP/JSON"};
  server::BackendOptions options;
  std::string logLevel = "info";
  app.add_option("--bind", options.http.bind, "address to listen on")->capture_default_str();
  app.add_option("--port", options.http.port, "TCP port; 0 picks a free one")->capture_default_str();
  app.add_option("--db", options.db,
                 "sqlite:PATH or postgresql://... (default: sqlite:$XDG_DATA_HOME/orebound/backend.db)");
  app.add_option("--threads", options.http.threads, "HTTP threads")->capture_default_str()->check(CLI::Range(1, 256));
  app.add_option("--log-level", logLevel, "error, warning, info or debug")
      ->capture_default_str()
      ->check(CLI::IsMember({"error", "warning", "info", "debug"}));
  // The macro returns from main itself on --help or a refused argument, so no logger or database
  // is touched then.
  CLI11_PARSE(app, argc, argv);

  auto log = server::MakeBackendLogger(logLevel);
  try {
    if (options.db.empty()) options.db = server::DefaultDatabaseUrl();
    // Signals are taken before any thread starts, so every thread leaves them to this one.
    boost::asio::io_context signals;
    boost::asio::signal_set set(signals, SIGINT, SIGTERM);
    // Writing to a connection the client has closed would otherwise raise SIGPIPE, whose default
    // action ends the process.
    std::signal(SIGPIPE, SIG_IGN);

    server::Backend backend(options, log);
    const uint16_t port = backend.Start();
    std::printf("listening on %s:%u\n", options.http.bind.c_str(), static_cast<unsigned>(port));
    // Output to a pipe is buffered in full, so without the flush a parent process waiting to read
    // the port could wait forever.
    std::fflush(stdout);
    log->info("listening on {}:{} with {} threads", options.http.bind, port, options.http.threads);

    set.async_wait([&](const boost::system::error_code&, int signal) {
      log->info("signal {}: finishing requests in flight", signal);
      // This runs on the main thread inside signals.run(), not in signal context, so it may log
      // and take locks.
      backend.Stop();
    });
    signals.run();
    backend.Wait();
    log->info("stopped");
    return 0;
  } catch (const std::exception& e) {
    log->error("cannot run: {}", e.what());
    return 1;
  }
}
