/*
 * Passes each written line to up to three places: the spdlog console sink, the listeners and a
 * bounded buffer in memory. The console level filters only the first, so listeners and tests see
 * lines the console drops. Contains and Count search the buffer and so miss lines already pushed
 * out of it.
 */
#include "engine/log.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>

namespace engine {

std::string_view LogLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Info: return "info";
    case LogLevel::Warning: return "warning";
    case LogLevel::Error: return "error";
  }
  return "info";
}

namespace {
spdlog::level::level_enum ToSpd(LogLevel level) {
  switch (level) {
    case LogLevel::Info: return spdlog::level::info;
    case LogLevel::Warning: return spdlog::level::warn;
    case LogLevel::Error: return spdlog::level::err;
  }
  return spdlog::level::info;
}
}  // namespace

Log::Log(LogOptions options)
    : _name(std::move(options.name)),
      _consoleLevel(options.consoleLevel),
      _console(options.console),
      _keep(options.keep) {
  // Not registered globally: several worlds in one process each own a logger of the same name.
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
  _logger = std::make_shared<spdlog::logger>(_name, std::move(sink));
  _logger->set_pattern("[%H:%M:%S.%e] [%n] [%l] %v");
  _logger->set_level(ToSpd(_consoleLevel));
}

Log::~Log() = default;

void Log::SetConsole(bool on, LogLevel level) {
  _console = on;
  _consoleLevel = level;
  _logger->set_level(ToSpd(level));
}

void Log::Write(LogLevel level, std::string_view text) {
  // The text goes in as an argument, not as the format string, so braces in a message are printed
  // as they are.
  if (_console) _logger->log(ToSpd(level), "{}", text);
  LogLine line{level, std::string(text)};
  if (!_listeners.empty()) {
    // Copy: a listener may add or remove listeners.
    auto listeners = _listeners;
    // Listeners run before the line is kept, so Lines() read from inside one does not hold it yet.
    // A listener removed during this round may still be called, as it is in the copy.
    for (auto& [id, fn] : listeners) fn(line);
  }
  if (_keep > 0) {
    // With _keep at 3, the fourth line pushes out the first.
    if (_lines.size() >= _keep) _lines.pop_front();
    _lines.push_back(std::move(line));
  }
}

bool Log::Contains(std::string_view text) const {
  return std::any_of(_lines.begin(), _lines.end(), [&](const LogLine& l) { return l.text == text; });
}

bool Log::Contains(LogLevel level, std::string_view text) const {
  return std::any_of(_lines.begin(), _lines.end(),
                     [&](const LogLine& l) { return l.level == level && l.text == text; });
}

size_t Log::Count(std::string_view text) const {
  return static_cast<size_t>(
      std::count_if(_lines.begin(), _lines.end(), [&](const LogLine& l) { return l.text == text; }));
}

size_t Log::AddListener(Listener listener) {
  // Removing a listener does not free its id for a later one.
  const size_t id = _nextListener++;
  _listeners.emplace_back(id, std::move(listener));
  return id;
}

void Log::RemoveListener(size_t id) {
  std::erase_if(_listeners, [id](const auto& e) { return e.first == id; });
}

}  // namespace engine
