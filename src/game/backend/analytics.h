#pragma once
// The game's analytics call sites: game started and finished (the publisher's reports) and design
// and error events. Each world has one sink; by default it writes every report to the world's log
// and, when given a file, one JSON object per line to that file.

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace engine {
class World;
}

enum class AnalyticsSeverity { Debug, Info, Warning, Error, Critical };

std::string_view AnalyticsSeverityName(AnalyticsSeverity severity);

class Analytics {
 public:
  virtual ~Analytics() = default;

  // `level` is the level text; empty when there is none.
  virtual void GameStarted(const std::optional<std::string>& level) = 0;
  virtual void GameFinished(bool completed, int score, const std::optional<std::string>& level) = 0;
  virtual void DesignEvent(std::string_view eventName) = 0;
  virtual void ErrorEvent(AnalyticsSeverity severity, std::string_view message) = 0;

  // The world's sink, a LogAnalytics without a file until another is set.
  static Analytics& Of(engine::World& world);
  // The sink of World::Current().
  static Analytics& Current();
  static void Set(engine::World& world, std::unique_ptr<Analytics> sink);
};

class LogAnalytics final : public Analytics {
 public:
  // An empty `jsonLinesFile` writes to the log only. The file is appended to; one that cannot be
  // written is reported once (warning) and then left alone.
  explicit LogAnalytics(engine::World& world, std::filesystem::path jsonLinesFile = {});

  void GameStarted(const std::optional<std::string>& level) override;
  void GameFinished(bool completed, int score, const std::optional<std::string>& level) override;
  void DesignEvent(std::string_view eventName) override;
  void ErrorEvent(AnalyticsSeverity severity, std::string_view message) override;

 private:
  void Line(const std::string& jsonLine);

  engine::World& _world;
  std::filesystem::path _file;
  std::ofstream _out;
  bool _failed = false;
};
