/*
 * Gives the game a lasting device id, hands URLs to an opener, picks the user data directory and
 * mirrors recent log lines for a console. The id is looked up in memory first, then in the profile
 * file, and made anew only when neither has a valid one. The console copies the tail of the log
 * once and then follows it through a listener.
 */
#include "engine/platform.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <random>

#include "engine/prefs.h"

namespace engine {

namespace fs = std::filesystem;

namespace {

constexpr size_t kIdLength = 32;

std::string NewDeviceId() {
  uint32_t words[4];
  try {
    std::random_device device;
    for (uint32_t& w : words) w = device();
  } catch (const std::exception&) {
    // No entropy source: still unique enough per process and moment.
    uint64_t state = static_cast<uint64_t>(std::time(nullptr)) ^
                     (static_cast<uint64_t>(::getpid()) << 32) ^
                     reinterpret_cast<uintptr_t>(&state);
    // Refills all four words, including those set before the device threw. Each word is mixed from
    // a new state, so one seed serves for all four.
    for (uint32_t& w : words) {
      state += 0x9e3779b97f4a7c15ull;
      uint64_t z = state;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
      w = static_cast<uint32_t>(z ^ (z >> 31));
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(kIdLength);
  for (uint32_t w : words) {
    // Highest digit first with leading zeros kept, so each word gives eight digits and four give
    // kIdLength: 0x0000002a becomes "0000002a".
    for (int shift = 28; shift >= 0; shift -= 4) id += kHex[(w >> shift) & 0xf];
  }
  return id;
}

// The id as written, allowing a trailing line break; empty when the text is not one.
std::string ParseDeviceId(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  // Checked after the line break is stripped, so the 33 bytes that DeviceUniqueIdentifier writes
  // are accepted.
  if (text.size() != kIdLength) return {};
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
  }
  return std::string(text);
}

}  // namespace

Platform::Platform(fs::path profileDir, Log& log) : _profileDir(std::move(profileDir)), _log(log) {}

const std::string& Platform::DeviceUniqueIdentifier() {
  if (!_deviceId.empty()) return _deviceId;
  if (_profileDir.empty()) {
    _deviceId = NewDeviceId();
    return _deviceId;
  }

  const fs::path file = _profileDir / "device-id";
  std::string text, error;
  const files::ReadStatus status = files::ReadWhole(file, text, error);
  if (status == files::ReadStatus::Ok) {
    _deviceId = ParseDeviceId(text);
    if (!_deviceId.empty()) return _deviceId;
    error = "not a device id";
  }
  // Reached when the read failed or the text was not an id. A missing file is the normal first run
  // and gives no warning.
  if (status != files::ReadStatus::Missing) {
    // Kept aside: the old id may still name an account somewhere.
    std::string moveError;
    const fs::path aside = files::MoveAside(file, moveError);
    _log.Warning("Device id file '{}' is unreadable ({}); {}; making a new id", file.string(), error,
                 aside.empty() ? "could not move it aside (" + moveError + ")"
                               : "moved it to '" + aside.string() + "'");
  }

  _deviceId = NewDeviceId();
  // The id is already in _deviceId, so a failed write still leaves later calls returning the same
  // one.
  if (!files::WriteAtomically(file, _deviceId + "\n", error)) {
    _log.Error("Could not save the device id to '{}' ({}); it lasts until exit", file.string(), error);
  }
  return _deviceId;
}

void Platform::OpenURL(std::string_view url) {
  if (_urlOpener && _urlOpener(url)) return;
  _log.Info("Open URL: {}", url);
}

fs::path Platform::UserDataDir() {
  // An unset variable becomes an empty path, which is neither absolute nor usable as a home, so
  // the next choice is tried.
  const auto env = [](const char* name) -> fs::path {
    const char* value = std::getenv(name);
    return value ? fs::path(value) : fs::path();
  };
  // A relative XDG_DATA_HOME is invalid by the XDG base directory rules and is ignored.
  if (const fs::path xdg = env("XDG_DATA_HOME"); xdg.is_absolute()) return xdg / "orebound";
  if (const fs::path home = env("HOME"); !home.empty()) return home / ".local" / "share" / "orebound";
  return fs::path("local") / "orebound";
}

LogConsole::LogConsole(Log& log, size_t capacity) : _log(log), _capacity(capacity) {
  const auto& kept = log.Lines();
  // With 500 lines kept and a capacity of 200, the first 300 are skipped. The comparison keeps the
  // unsigned subtraction from wrapping when the log is shorter.
  const size_t skip = kept.size() > capacity ? kept.size() - capacity : 0;
  _lines.assign(kept.begin() + static_cast<std::ptrdiff_t>(skip), kept.end());
  _listener = log.AddListener([this](const LogLine& line) { Add(line); });
}

// The listener holds a pointer to this console, so it must be removed before the console goes
// away.
LogConsole::~LogConsole() { _log.RemoveListener(_listener); }

void LogConsole::Add(const LogLine& line) {
  // With a capacity of zero the next line would pop from an empty deque.
  if (_capacity == 0) return;
  if (_lines.size() >= _capacity) _lines.pop_front();
  _lines.push_back(line);
}

}  // namespace engine
