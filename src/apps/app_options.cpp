/*
 * Turns the command line into an AppOptions and rejects bad values before the program acts on
 * them. Each Check function returns an empty string for a good value and otherwise a message, and
 * a small adapter hands that result to CLI11 as a validator. The checks share a few strict parsers
 * for ports, hosts, dimensions and UTF-8. Values that need conversion, or whose mere presence
 * matters, are parsed into locals and copied to the options only once the whole line has been
 * accepted.
 */
#include "apps/app_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <ostream>
#include <string_view>
#include <system_error>

namespace orebound_app {

namespace {

// Writes port only on success, so a caller's value survives a bad input.
bool ParsePort(std::string_view text, int& port) {
  // Five characters are enough for 65535 and too few to overflow an int.
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so "80a" yields 80 with the end pointer
  // short of the text. Comparing the pointers rejects such leftovers.
  if (ec != std::errc{} || end != text.data() + text.size()) return false;
  if (value < 1 || value > 65535) return false;
  port = value;
  return true;
}

// Accepts exactly four dot-separated decimal parts of 0 to 255. A leading, trailing or doubled dot
// produces an empty part and fails.
bool IsIpv4(std::string_view host) {
  int parts = 0;
  size_t pos = 0;
  while (true) {
    const size_t dot = host.find('.', pos);
    const std::string_view part = host.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    if (part.empty() || part.size() > 3 ||
        !std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c); }))
      return false;
    // The test above leaves one to three digits, so stoi can neither throw nor overflow here.
    if (std::stoi(std::string(part)) > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  // Counted only at the end, so both "1.2.3" and "1.2.3.4.5" fail here although each of their
  // parts is valid.
  return parts == 4;
}

// Checks the length, the character set and the first character only; the name is not looked up.
// Colons and brackets are outside the set, so an IPv6 literal is refused.
bool IsHostName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  return std::all_of(host.begin(), host.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.'; }) &&
         host.front() != '-' && host.front() != '.';
}

// A decimal number of 1-5 digits, nothing else.
bool ParseDimension(std::string_view text, int& value) {
  // The length limit keeps the number well within an int. The allowed range of sizes is left to
  // ParseWindowSize.
  if (text.empty() || text.size() > 5) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc{} && end == text.data() + text.size();
}

// Decodes one code point per pass, checks it, then moves on by its length. Empty text passes, so a
// caller that needs content must test for that itself.
bool IsUtf8WithoutControls(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    uint32_t code = 0;
    // The high bits of the first byte give the length of the sequence, and its remaining bits
    // start the code point.
    if (c < 0x80) {
      length = 1;
      code = c;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2;
      code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
      code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
      code = c & 0x07;
    } else {
      // A continuation byte without a lead byte, or a byte from 0xF8 up, cannot start a character.
      return false;
    }
    // Must come before the loop below, which would otherwise read past the end when the last
    // character is cut short.
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits. For C3 A9 the lead leaves 3, and (3 << 6) | 0x29
      // gives 0xE9.
      code = (code << 6) | (next & 0x3F);
    }
    // Indexed by length: the smallest code point that needs that many bytes. C0 80 decodes to 0 in
    // two bytes, below 0x80, so this overlong form is refused, as are surrogates and values above
    // 0x10FFFF.
    static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    // Refuses the control characters below space, DELETE and the range 0x80 to 0x9F, so a name
    // cannot contain a tab or a line break.
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) return false;
    i += length;
  }
  return true;
}

// CLI11 passes validators a string they may change; this wrapper only reads it. Both sides use the
// same convention, where an empty result means the value is accepted.
CLI::Validator Check(std::string (*check)(const std::string&), const char* name) {
  return CLI::Validator([check](std::string& value) { return check(value); }, "", name);
}

}  // namespace

std::string CheckProfileName(const std::string& name) {
  const bool ok = !name.empty() && name.size() <= 32 && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '-';
  });
  return ok ? std::string{} : std::string{"a profile name is 1-32 letters, digits, '_' or '-'"};
}

// The port is required, and the only host name taken is "localhost" in lower case; everything else
// must be a dotted IPv4 address.
std::string CheckRelayAddress(const std::string& address) {
  const std::string what = "a session service address is a.b.c.d:PORT or localhost:PORT (port 1-65535)";
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos) return what;
  const std::string_view host = std::string_view(address).substr(0, colon);
  int port = 0;
  if (!ParsePort(std::string_view(address).substr(colon + 1), port)) return what;
  if (host != "localhost" && !IsIpv4(host)) return what;
  return {};
}

std::string CheckBackendUrl(const std::string& url) {
  const std::string what = "a backend URL is http://HOST[:PORT][/PATH] or https://…, without user, query or fragment";
  std::string_view rest(url);
  if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  } else if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else {
    return what;
  }
  // Searches the whole URL before it is split, so a user part, query or fragment is refused
  // wherever it stands.
  if (url.find_first_of("?#@ \t\r\n\\") != std::string::npos) return what;
  const size_t slash = rest.find('/');
  // Without a slash the position is npos, and substr then takes all the remaining text as the
  // authority.
  const std::string_view authority = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  std::string_view host = authority;
  // The port is optional, but a colon commits to one: "host:" leaves an empty port and fails.
  if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    int port = 0;
    if (!ParsePort(authority.substr(colon + 1), port)) return what;
    host = authority.substr(0, colon);
  }
  if (!IsHostName(host)) return what;
  if (!std::all_of(path.begin(), path.end(), [](unsigned char c) {
        return std::isalnum(c) || std::string_view("/-._~%").find(static_cast<char>(c)) != std::string_view::npos;
      }))
    return what;
  return {};
}

// Sets width and height only when both numbers are valid, never just one. A second 'x', as in
// "640x480x2", stays in the height text and makes it fail.
bool ParseWindowSize(const std::string& size, int& width, int& height) {
  const size_t x = size.find('x');
  if (x == std::string::npos) return false;
  int w = 0, h = 0;
  if (!ParseDimension(std::string_view(size).substr(0, x), w) ||
      !ParseDimension(std::string_view(size).substr(x + 1), h))
    return false;
  // Also turns away negative numbers, which from_chars reads: "-640x480" gives -640 here.
  if (w < 64 || w > 16384 || h < 64 || h > 16384) return false;
  width = w;
  height = h;
  return true;
}

// Uses the same parser that later fills in the options, so the check and the final conversion
// cannot disagree.
std::string CheckWindowSize(const std::string& size) {
  int w = 0, h = 0;
  return ParseWindowSize(size, w, h)
             ? std::string{}
             : std::string{"a window size is WIDTHxHEIGHT, each 64-16384 pixels (e.g. 1280x720)"};
}

std::string CheckScreenshotPath(const std::string& path) {
  const std::string what = "a screenshot path names a file in an existing folder";
  if (path.empty() || path.back() == '/') return what;
  const std::filesystem::path file(path);
  std::error_code ec;
  // The error_code overload does not throw. A path that cannot be examined counts as not being a
  // directory, which passes here but fails for the folder below.
  if (std::filesystem::is_directory(file, ec)) return what;
  // A bare file name has no parent path, so the current folder is tested instead.
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  if (!std::filesystem::is_directory(folder, ec)) return what;
  return {};
}

std::string CheckPlayerName(const std::string& name) {
  const bool blank = std::all_of(name.begin(), name.end(), [](char c) { return c == ' '; });
  // The limit counts bytes, not characters: a name of two-byte letters can have at most 32 of
  // them.
  const bool ok = !name.empty() && name.size() <= 64 && !blank && IsUtf8WithoutControls(name);
  return ok ? std::string{} : std::string{"a player name is 1-64 bytes of UTF-8 without control characters, not blank"};
}

// Returns nothing when the program should carry on, or the exit status when it should stop. The
// values already in options serve as the defaults. Many fields are bound directly to the parser,
// so after a failure options may be partly changed.
std::optional<int> ParseAppOptions(int argc, const char* const* argv, AppOptions& options, std::ostream& out,
                                   std::ostream& err) {
  std::string contentDir = options.contentDir.string();
  uint64_t seed = 0;

  CLI::App app{
      "Orebound: a cooperative mining action game.\n"
      "Runs the windowed client unless --headless is given; without a display the window cannot open and the "
      "program exits with status 3."};
  // The pointer is kept because the window and screenshot options below exclude this flag;
  // combining them is a parse error.
  auto* headless = app.add_flag("--headless", options.headless, "run without a window");
  app.add_option("--backend", options.backendUrl,
                 "backend base URL, http(s)://HOST[:PORT][/PATH] (default: an embedded backend on an ephemeral "
                 "127.0.0.1 port, SQLite under the user's data directory)")
      ->check(Check(CheckBackendUrl, "URL"));
  auto* relay = app.add_option("--relay", options.relayAddress,
                               "session service, a.b.c.d:PORT or localhost:PORT (default 127.0.0.1:7777; when the "
                               "default port is free an embedded session service is started on it)")
                    ->check(Check(CheckRelayAddress, "HOST:PORT"));
  app.add_option("--profile", options.profile,
                 "profile name (1-32 letters, digits, '_', '-'): its own preferences and device identifier, so two "
                 "processes on one machine are two players")
      ->capture_default_str()
      ->check(Check(CheckProfileName, "NAME"));
  std::string name;
  auto* nameOption = app.add_option("--name", name, "the player name to register when this profile has no account yet")
                         ->check(Check(CheckPlayerName, "NAME"));
  app.add_flag("--autopilot", options.autopilot,
               "play by itself: wander with the joystick, start matchmaking, choose skills, claim the result");
  app.add_option("--matches", options.matches, "exit 0 after this many matches (default: run until stopped)")
      ->check(CLI::Range(1, 1000000));
  app.add_option("--content", contentDir, "content folder (settings.json, levels/)")
      ->capture_default_str()
      ->check(CLI::ExistingDirectory);
  app.add_flag("--realtime", options.realtime,
               "play matches without a remote human at real time too (headless runs play them as fast as they can)");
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
  app.add_option("--net-latency", options.net.latencyMs,
                 "milliseconds added to every datagram this peer sends and receives (the network conditioner)")
      ->check(CLI::Range(0.0, 5000.0));
  app.add_option("--net-jitter", options.net.jitterMs,
                 "up to this many milliseconds more, uniformly drawn per datagram, each direction")
      ->check(CLI::Range(0.0, 5000.0));
  app.add_option("--net-loss", options.net.lossPct, "percent of datagrams dropped, each direction")
      ->check(CLI::Range(0.0, 100.0));
  std::string recordFile;
  app.add_option("--record", recordFile,
                 "record each match this peer hosts or plays alone to FILE (content hash, seed, every tick's "
                 "inputs), for orebound-sim --replay");

  std::string window;
  app.add_option("--window", window, "window size WIDTHxHEIGHT (default 1280x720)")
      ->check(Check(CheckWindowSize, "WxH"))
      ->excludes(headless);
  app.add_flag("--fullscreen", options.fullscreen, "fill the screen with the window")->excludes(headless);
  std::string screenshot;
  auto* screenshotOption =
      app.add_option("--screenshot", screenshot,
                     "write a PNG of the window to PATH after --screenshot-after seconds of game time, then exit 0")
          ->check(Check(CheckScreenshotPath, "PATH"))
          ->excludes(headless);
  // Giving a delay without --screenshot is a parse error, since the delay alone would have no
  // effect.
  app.add_option("--screenshot-after", options.screenshotAfter,
                 "game seconds before the --screenshot is taken (default 1)")
      ->check(CLI::Range(0.0, 86400.0))
      ->needs(screenshotOption);

  try {
    // Help requests arrive as exceptions too. Their types derive from ParseError, so they have to
    // be caught before it, or asking for help would return the bad-arguments status.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e, out, err);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e, out, err);
  } catch (const CLI::ParseError& e) {
    // Called for the message it prints. CLI11's own code, which varies with the kind of error, is
    // dropped in favour of one fixed status.
    app.exit(e, out, err);
    return kExitBadArguments;
  }
  // Records that the option was typed, which the address cannot show when it equals the default.
  options.relayGiven = relay->count() > 0;
  options.contentDir = contentDir;
  options.reportFile = reportFile;
  options.recordFile = recordFile;
  // Tested by count and not by value, because 0 is a seed the user may ask for.
  if (seedOption->count() > 0) options.seed = seed;
  if (nameOption->count() > 0) options.name = name;
  // The result can be ignored: the validator has already run this same parser on the text.
  if (!window.empty()) ParseWindowSize(window, options.windowWidth, options.windowHeight);
  options.screenshotPath = screenshot;
  return std::nullopt;
}

}  // namespace orebound_app
