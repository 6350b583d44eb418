#pragma once
// The orebound program around the game: its options, the embedded backend and session service, the
// frame loop, the progress lines on standard output and the autopilot.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace orebound_app {

inline constexpr const char* kDefaultRelay = "127.0.0.1:7777";

struct AppOptions {
  bool headless = false;
  // Empty: an embedded backend on an ephemeral 127.0.0.1 port, SQLite under the user's data directory.
  std::string backendUrl;
  std::string relayAddress = kDefaultRelay;
  // Only an address left at its default may be served by an embedded session service.
  bool relayGiven = false;
  std::string profile = "default";
  bool autopilot = false;
  // Exit 0 after this many matches; 0 runs until stopped.
  int matches = 0;
  std::filesystem::path contentDir;
  // Keep single-player matches at real time too (headless runs play them as fast as they can).
  bool realtime = false;
  // Game seconds a match may take from its launch to the lobby; 0: the oxygen time plus two minutes.
  double matchTimeLimit = 0.0;
  // Every log line of the game on standard error.
  bool verbose = false;
  // When set, one JSON line per match is appended to this file.
  std::filesystem::path reportFile;
  // Game seconds a hosted quick match waits for humans before bots fill the empty seats.
  double botWaitSeconds = 3.0;
  std::optional<uint64_t> seed;
};

// Each returns "" when the value is acceptable, else what is wrong with it.
// 1-32 letters, digits, '_' or '-'.
std::string CheckProfileName(const std::string& name);
// "a.b.c.d:port" or "localhost:port", port 1-65535 (the UDP transport looks no names up).
std::string CheckRelayAddress(const std::string& address);
// http:// or https://, a host, an optional port, an optional path; no user info, query or fragment.
std::string CheckBackendUrl(const std::string& url);

// Runs the game until the asked matches are played, a failure, or SIGINT/SIGTERM. The exit status:
// 0 when the asked matches were played or, without --matches, when stopped by a signal; 1 on a
// failure or a stop by a signal before the asked matches were played.
int RunGame(const AppOptions& options);

}  // namespace orebound_app
