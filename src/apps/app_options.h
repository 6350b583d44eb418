#pragma once
// The orebound program's options: what they hold, their checks and the command line that fills them.

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

#include "net/net_conditions.h"

namespace orebound_app {

inline constexpr const char* kDefaultRelay = "127.0.0.1:7777";

// Exit statuses of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitBadArguments = 2;
// A windowed run whose window could not be opened (no display): a caller may fall back to --headless.
inline constexpr int kExitNoWindow = 3;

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
  // Keep matches without a remote human at real time too (headless runs play them as fast as they can).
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
  // The conditioner on this peer's datagrams, both directions (inactive by default).
  net::NetConditions net;
  // When set, each match this peer hosts (or plays alone) is recorded to this file for a replay.
  std::filesystem::path recordFile;

  // The windowed run.
  int windowWidth = 1280;
  int windowHeight = 720;
  bool fullscreen = false;
  // When set, a PNG of the window is written after `screenshotAfter` seconds of game time, then the
  // program exits.
  std::filesystem::path screenshotPath;
  double screenshotAfter = 1.0;
  // The answer to the account page's name entry; unset, a generated name is registered.
  std::optional<std::string> name;
};

// Each returns "" when the value is acceptable, else what is wrong with it.
// 1-32 letters, digits, '_' or '-'.
std::string CheckProfileName(const std::string& name);
// "a.b.c.d:port" or "localhost:port", port 1-65535 (the UDP transport looks no names up).
std::string CheckRelayAddress(const std::string& address);
// http:// or https://, a host, an optional port, an optional path; no user info, query or fragment.
std::string CheckBackendUrl(const std::string& url);
// "WxH", each 64-16384 pixels.
std::string CheckWindowSize(const std::string& size);
// A path whose folder exists, not a folder itself.
std::string CheckScreenshotPath(const std::string& path);
// 1-64 bytes of UTF-8 without control characters, not only spaces.
std::string CheckPlayerName(const std::string& name);

// Reads "WxH" into width and height; false when CheckWindowSize refuses it.
bool ParseWindowSize(const std::string& size, int& width, int& height);

// Fills `options` from the command line. Returns the status to exit with when the program should
// not go on (help: 0; a bad argument: 2, with the message on `err`), nullopt to run.
std::optional<int> ParseAppOptions(int argc, const char* const* argv, AppOptions& options, std::ostream& out,
                                   std::ostream& err);

}  // namespace orebound_app
