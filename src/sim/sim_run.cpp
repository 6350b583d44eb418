#include "sim/sim_run.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <ostream>
#include <thread>

namespace sim {

std::vector<MatchSpec> PlanRun(const RunOptions& options) {
  std::vector<MatchSpec> plans;
  uint64_t index = 0;
  for (int level : options.levels)
    for (int m = 0; m < options.matches; ++m) {
      MatchSpec plan;
      plan.contentDir = options.contentDir;
      plan.level = level;
      plan.players = options.players;
      plan.seed = MixSeed(options.seed, index++);
      plan.net = options.net;
      plan.net.seed = plan.seed;
      plan.timeLimitSeconds = options.timeLimitSeconds;
      plans.push_back(std::move(plan));
    }
  return plans;
}

RunResult RunMatches(const RunOptions& options, SimBackend& backend) {
  const std::vector<MatchSpec> plans = PlanRun(options);
  RunResult run;
  run.matches.resize(plans.size());
  std::atomic<size_t> next{0};
  std::mutex progressMutex;
  int done = 0;
  const auto work = [&] {
    for (size_t i = next++; i < plans.size(); i = next++) {
      RunMatchEntry& entry = run.matches[i];
      entry.level = plans[i].level;
      entry.seed = plans[i].seed;
      try {
        entry.result = RunMatch(plans[i], backend);
      } catch (const std::exception& e) {
        entry.result.ok = false;
        entry.result.error = e.what();
      }
      std::lock_guard lock(progressMutex);
      ++done;
      if (options.onProgress) options.onProgress(done, static_cast<int>(plans.size()));
    }
  };
  const auto start = std::chrono::steady_clock::now();
  const int threads = std::clamp(options.jobs, 1, std::max(1, static_cast<int>(plans.size())));
  std::vector<std::thread> workers;
  for (int t = 1; t < threads; ++t) workers.emplace_back(work);
  work();
  for (std::thread& w : workers) w.join();
  run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (const RunMatchEntry& entry : run.matches) {
    run.gameSeconds += entry.result.gameSeconds;
    if (!entry.result.ok) ++run.failed;
  }
  return run;
}

nlohmann::json ReportLine(const RunMatchEntry& entry, int players) {
  if (entry.result.ok) return entry.result.record;
  return {{"levelIndex", entry.level}, {"seed", entry.seed}, {"seats", players}, {"error", entry.result.error}};
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

double Percentile90(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t rank = static_cast<size_t>(std::ceil(0.9 * static_cast<double>(values.size())));
  return values[std::max<size_t>(rank, 1) - 1];
}

namespace {

struct LevelFigures {
  std::string name;
  int matches = 0;
  int failed = 0;
  int wins = 0;
  std::vector<double> durations;
  double kills = 0.0, deaths = 0.0, stonesPerPlayer = 0.0;
  std::map<std::string, int> skills;
};

int SumOf(const nlohmann::json& object) {
  int sum = 0;
  if (object.is_object())
    for (const auto& [key, value] : object.items())
      if (value.is_number_integer()) sum += value.get<int>();
  return sum;
}

}  // namespace

void WriteSummary(const RunResult& run, const RunOptions& options, std::ostream& out) {
  std::map<int, LevelFigures> levels;
  for (const RunMatchEntry& entry : run.matches) {
    LevelFigures& f = levels[entry.level];
    ++f.matches;
    if (!entry.result.ok) {
      ++f.failed;
      continue;
    }
    const nlohmann::json& r = entry.result.record;
    if (f.name.empty()) f.name = r.value("level", std::string());
    if (r.value("outcome", std::string()) == "complete") ++f.wins;
    f.durations.push_back(r.value("durationSeconds", 0.0));
    if (r.contains("monsters")) f.kills += SumOf(r["monsters"].value("killed", nlohmann::json::object()));
    const nlohmann::json players = r.value("players", nlohmann::json::array());
    for (const auto& p : players) {
      f.deaths += p.value("deaths", 0);
      for (const auto& skill : p.value("skills", nlohmann::json::array()))
        if (skill.is_string()) ++f.skills[skill.get<std::string>()];
    }
    if (!players.empty()) f.stonesPerPlayer += r.value("stones", 0) / static_cast<double>(players.size());
  }

  out << fmt::format("{} match(es), {} player(s) at the autopilot, seed {}\n", run.matches.size(), options.players,
                     options.seed);
  out << fmt::format("{:<12} {:>7} {:>6} {:>8} {:>10} {:>10} {:>7} {:>7} {:>8}  {}\n", "level", "matches", "failed",
                     "win rate", "median s", "p90 s", "kills", "deaths", "stones/p", "most chosen skills");
  for (const auto& [index, f] : levels) {
    const int finished = f.matches - f.failed;
    const double n = finished > 0 ? finished : 1.0;
    std::vector<std::pair<std::string, int>> top(f.skills.begin(), f.skills.end());
    std::stable_sort(top.begin(), top.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string skills;
    for (size_t i = 0; i < top.size() && i < 3; ++i)
      skills += fmt::format("{}{} ({})", i ? ", " : "", top[i].first, top[i].second);
    const std::string name = f.name.empty() ? fmt::format("level {}", index) : fmt::format("{} ({})", f.name, index);
    out << fmt::format("{:<12} {:>7} {:>6} {:>7.0f}% {:>10.1f} {:>10.1f} {:>7.1f} {:>7.1f} {:>8.1f}  {}\n", name,
                       f.matches, f.failed, finished > 0 ? 100.0 * f.wins / finished : 0.0, Median(f.durations),
                       Percentile90(f.durations), f.kills / n, f.deaths / n, f.stonesPerPlayer / n,
                       skills.empty() ? "-" : skills);
  }
  out << fmt::format("game seconds simulated {:.0f}, wall seconds {:.1f}, game seconds per wall second {:.0f}\n",
                     run.gameSeconds, run.wallSeconds, run.wallSeconds > 0.0 ? run.gameSeconds / run.wallSeconds : 0.0);
  if (run.failed > 0) {
    out << fmt::format("{} match(es) did not finish:\n", run.failed);
    int shown = 0;
    for (const RunMatchEntry& entry : run.matches)
      if (!entry.result.ok && shown++ < 10)
        out << fmt::format("  level {} seed {}: {}\n", entry.level, entry.seed, entry.result.error);
  }
}

}  // namespace sim
