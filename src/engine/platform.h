#pragma once
// The device's services: its unique identifier, opening URLs, and the in-game log console.

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "engine/log.h"

namespace engine {

class Platform {
 public:
  // Opens a URL in a browser; returns false when it could not.
  using UrlOpener = std::function<bool(std::string_view url)>;

  // An empty `profileDir` keeps everything in memory.
  Platform(std::filesystem::path profileDir, Log& log);

  // 32 lowercase hex digits, made on first use and kept in "<profileDir>/device-id". A corrupt or
  // unreadable file is moved aside and replaced by a new id, with a warning.
  const std::string& DeviceUniqueIdentifier();

  // Hands the URL to the opener; without one, or when it fails, logs "Open URL: <url>".
  void OpenURL(std::string_view url);
  void SetUrlOpener(UrlOpener opener) { _urlOpener = std::move(opener); }

  const std::filesystem::path& ProfileDir() const { return _profileDir; }

  // $XDG_DATA_HOME/orebound, else $HOME/.local/share/orebound, else ./local/orebound.
  static std::filesystem::path UserDataDir();

 private:
  std::filesystem::path _profileDir;
  Log& _log;
  std::string _deviceId;
  UrlOpener _urlOpener;
};

// Mirrors the last lines of a log for the on-screen console. The log must outlive it.
class LogConsole {
 public:
  // Starts with the last `capacity` lines the log still keeps.
  explicit LogConsole(Log& log, size_t capacity = 200);
  ~LogConsole();
  LogConsole(const LogConsole&) = delete;
  LogConsole& operator=(const LogConsole&) = delete;

  // Oldest first.
  const std::deque<LogLine>& Lines() const { return _lines; }
  size_t Capacity() const { return _capacity; }
  void Clear() { _lines.clear(); }

  bool Visible() const { return _visible; }
  void SetVisible(bool visible) { _visible = visible; }

 private:
  void Add(const LogLine& line);

  Log& _log;
  size_t _capacity;
  size_t _listener;
  std::deque<LogLine> _lines;
  bool _visible = false;
};

}  // namespace engine
