#pragma once
// A world's log: three levels, one spdlog logger per peer, lines kept for tests and the console.

#include <spdlog/fmt/fmt.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace spdlog {
class logger;
}

namespace engine {

enum class LogLevel { Info = 0, Warning = 1, Error = 2 };

std::string_view LogLevelName(LogLevel level);

struct LogLine {
  LogLevel level;
  std::string text;
};

struct LogOptions {
  std::string name = "orebound";
  // Lines below this level are not written to the console sink (they are still kept and counted).
  LogLevel consoleLevel = LogLevel::Info;
  bool console = true;
  // How many lines are kept in memory for Lines() and listeners added later; 0 keeps none.
  size_t keep = 4096;
};

class Log {
 public:
  explicit Log(LogOptions options = {});
  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  void Write(LogLevel level, std::string_view text);
  void Info(std::string_view text) { Write(LogLevel::Info, text); }
  void Warning(std::string_view text) { Write(LogLevel::Warning, text); }
  void Error(std::string_view text) { Write(LogLevel::Error, text); }

  template <class... A>
  void Info(fmt::format_string<A...> f, A&&... a) {
    Write(LogLevel::Info, fmt::format(f, std::forward<A>(a)...));
  }
  template <class... A>
  void Warning(fmt::format_string<A...> f, A&&... a) {
    Write(LogLevel::Warning, fmt::format(f, std::forward<A>(a)...));
  }
  template <class... A>
  void Error(fmt::format_string<A...> f, A&&... a) {
    Write(LogLevel::Error, fmt::format(f, std::forward<A>(a)...));
  }

  const std::string& Name() const { return _name; }
  // The most recent lines, oldest first.
  const std::deque<LogLine>& Lines() const { return _lines; }
  // Whether a kept line equals `text` exactly (and has `level`, when given).
  bool Contains(std::string_view text) const;
  bool Contains(LogLevel level, std::string_view text) const;
  size_t Count(std::string_view text) const;
  void ClearLines() { _lines.clear(); }
  void SetConsole(bool on, LogLevel level = LogLevel::Info);

  // Called for every line as it is written (the in-game console mirrors the log this way).
  using Listener = std::function<void(const LogLine&)>;
  size_t AddListener(Listener listener);
  void RemoveListener(size_t id);

 private:
  std::string _name;
  std::shared_ptr<spdlog::logger> _logger;
  LogLevel _consoleLevel;
  bool _console;
  size_t _keep;
  std::deque<LogLine> _lines;
  std::vector<std::pair<size_t, Listener>> _listeners;
  size_t _nextListener = 1;
};

}  // namespace engine
