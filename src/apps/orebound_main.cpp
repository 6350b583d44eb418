// orebound: the game. Headless for now; see --help.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "apps/game_app.h"

#ifndef OREBOUND_CONTENT_DIR
#error "OREBOUND_CONTENT_DIR must name the content folder"
#endif

namespace {

CLI::Validator Check(std::string (*check)(const std::string&), const char* name) {
  return CLI::Validator([check](std::string& value) { return check(value); }, "", name);
}

}  // namespace

int main(int argc, char** argv) {
  using orebound_app::AppOptions;
  AppOptions options;
  options.contentDir = OREBOUND_CONTENT_DIR;
  std::string contentDir = options.contentDir.string();
  uint64_t seed = 0;

  CLI::App app{
      "Orebound: a cooperative mining action game.\n"
      "The windowed client is not built yet: run with --headless (without it the program says so and exits "
      "with status 1)."};
  app.add_flag("--headless", options.headless, "run without a window (required for now)");
  app.add_option("--backend", options.backendUrl,
                 "backend base URL, http(s)://HOST[:PORT][/PATH] (default: an embedded backend on an ephemeral "
                 "127.0.0.1 port, SQLite under the user's data directory)")
      ->check(Check(orebound_app::CheckBackendUrl, "URL"));
  auto* relay = app.add_option("--relay", options.relayAddress,
                               "session service, a.b.c.d:PORT or localhost:PORT (default 127.0.0.1:7777; when the "
                               "default port is free an embedded session service is started on it)")
                    ->check(Check(orebound_app::CheckRelayAddress, "HOST:PORT"));
  app.add_option("--profile", options.profile,
                 "profile name (1-32 letters, digits, '_', '-'): its own preferences and device identifier, so two "
                 "processes on one machine are two players")
      ->capture_default_str()
      ->check(Check(orebound_app::CheckProfileName, "NAME"));
  app.add_flag("--autopilot", options.autopilot,
               "play by itself: wander with the joystick, start matchmaking, close the skill choice, claim the result");
  app.add_option("--matches", options.matches, "exit 0 after this many matches (default: run until stopped)")
      ->check(CLI::Range(1, 1000000));
  app.add_option("--content", contentDir, "content folder (settings.json, levels/)")
      ->capture_default_str()
      ->check(CLI::ExistingDirectory);
  app.add_flag("--realtime", options.realtime,
               "play single-player matches at real time too (headless runs play them as fast as they can)");
  app.add_option("--match-time-limit", options.matchTimeLimit,
                 "game seconds a match may take from launch to lobby before the run fails (default: the oxygen "
                 "time plus 120)")
      ->check(CLI::Range(1.0, 86400.0));
  app.add_flag("--verbose", options.verbose, "print every log line of the game on standard error");
  std::string reportFile;
  app.add_option("--report", reportFile,
                 "append one JSON line per match to FILE: level, outcome, stones, duration, team level and the "
                 "network's figures");
  app.add_option("--bot-wait", options.botWaitSeconds,
                 "game seconds a hosted quick match waits for a second player before bots fill the empty seats")
      ->capture_default_str()
      ->check(CLI::Range(0.0, 86400.0));
  auto* seedOption = app.add_option("--seed", seed, "seed of the world's random source (default: random)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;
  }
  options.relayGiven = relay->count() > 0;
  options.contentDir = contentDir;
  options.reportFile = reportFile;
  if (seedOption->count() > 0) options.seed = seed;

  if (!options.headless) {
    std::fprintf(stderr, "orebound: the windowed client is not built yet; run with --headless (see --help)\n");
    return 1;
  }
  return orebound_app::RunGame(options);
}
