/*
 * Keeps one analytics sink per world and supplies the default one, which writes reports to the log
 * and optionally to a JSON lines file. Callers reach the sink through Of, which creates it on
 * demand. Each LogAnalytics report logs a readable sentence, then passes compact JSON to Line,
 * which opens the file late and stops using it after the first failure.
 */
#include "game/backend/analytics.h"

#include <nlohmann/json.hpp>
#include <system_error>

#include "engine/world.h"

namespace {

struct AnalyticsSlot {
  std::unique_ptr<Analytics> sink;
};

std::string LevelText(const std::optional<std::string>& level) { return level ? *level : "none"; }

// Text that is not UTF-8 is replaced rather than losing the report.
std::string Dump(const nlohmann::ordered_json& j) {
  // An indent of -1 puts the whole object on one line, which the one-report-per-line file depends
  // on.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

nlohmann::ordered_json LevelJson(const std::optional<std::string>& level) {
  // A missing level is null in the JSON, so it stays distinct from a level really called "none".
  return level ? nlohmann::ordered_json(*level) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string_view AnalyticsSeverityName(AnalyticsSeverity severity) {
  switch (severity) {
    case AnalyticsSeverity::Debug:
      return "debug";
    case AnalyticsSeverity::Info:
      return "info";
    case AnalyticsSeverity::Warning:
      return "warning";
    case AnalyticsSeverity::Error:
      return "error";
    case AnalyticsSeverity::Critical:
      return "critical";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "error";
}

Analytics& Analytics::Of(engine::World& world) {
  auto& slot = world.Statics<AnalyticsSlot>();
  // Also restores the default after Set was given a null sink.
  if (!slot.sink) slot.sink = std::make_unique<LogAnalytics>(world);
  return *slot.sink;
}

Analytics& Analytics::Current() { return Of(engine::World::Current()); }

void Analytics::Set(engine::World& world, std::unique_ptr<Analytics> sink) {
  // The previous sink is destroyed here, so a reference obtained earlier from Of must not be used
  // afterwards.
  world.Statics<AnalyticsSlot>().sink = std::move(sink);
}

LogAnalytics::LogAnalytics(engine::World& world, std::filesystem::path jsonLinesFile)
    : _world(world), _file(std::move(jsonLinesFile)) {}

void LogAnalytics::GameStarted(const std::optional<std::string>& level) {
  _world.Log().Info("Analytics: game started, level {}", LevelText(level));
  // Without a level this gives {"event":"GameStarted","level":null}; ordered_json keeps the keys
  // in the order written.
  Line(Dump({{"event", "GameStarted"}, {"level", LevelJson(level)}}));
}

void LogAnalytics::GameFinished(bool completed, int score, const std::optional<std::string>& level) {
  _world.Log().Info("Analytics: game finished, completed {}, score {}, level {}", completed, score, LevelText(level));
  Line(Dump({{"event", "GameFinished"}, {"completed", completed}, {"score", score}, {"level", LevelJson(level)}}));
}

void LogAnalytics::DesignEvent(std::string_view eventName) {
  _world.Log().Info("Analytics: design event {}", eventName);
  Line(Dump({{"event", "Design"}, {"name", eventName}}));
}

void LogAnalytics::ErrorEvent(AnalyticsSeverity severity, std::string_view message) {
  _world.Log().Info("Analytics: error event {}: {}", AnalyticsSeverityName(severity), message);
  Line(Dump({{"event", "Error"}, {"severity", AnalyticsSeverityName(severity)}, {"message", message}}));
}

void LogAnalytics::Line(const std::string& jsonLine) {
  if (_file.empty() || _failed) return;
  if (!_out.is_open()) {
    // With an error code a directory failure does not throw; it shows up as the open failing
    // below.
    std::error_code ec;
    if (_file.has_parent_path()) std::filesystem::create_directories(_file.parent_path(), ec);
    _out.open(_file, std::ios::app | std::ios::binary);
  }
  // The flush makes a write error visible to the check that follows, not at some later report.
  if (_out.is_open()) _out << jsonLine << '\n' << std::flush;
  if (!_out.is_open() || !_out) {
    _failed = true;
    _world.Log().Warning("Analytics: cannot write {}; reports go to the log only", _file.string());
  }
}
