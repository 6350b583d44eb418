#pragma once
// Runs of many matches: worker threads pulling match indices, the report lines in match order and
// the summary table per level.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "net/net_conditions.h"
#include "sim/match_harness.h"

namespace sim {

struct RunOptions {
  std::filesystem::path contentDir;
  int matches = 1;             // per level
  int jobs = 1;                // worker threads
  uint64_t seed = 1;           // match i (over levels, then matches) plays with MixSeed(seed, i)
  int players = 2;             // 1 or 2
  std::vector<int> levels{1};  // each 1..4, in the order given
  net::NetConditions net;
  double timeLimitSeconds = 0.0;  // per match; 0: the harness's default
  // After each match, from the worker that ran it (calls are serialised): matches done, total.
  std::function<void(int done, int total)> onProgress;
};

struct RunMatchEntry {
  int level = 1;
  uint64_t seed = 0;
  MatchResult result;
};

struct RunResult {
  std::vector<RunMatchEntry> matches;  // in match order
  double wallSeconds = 0.0;
  double gameSeconds = 0.0;  // summed over the matches' host worlds
  int failed = 0;
};

// The match plans of a run, in match order.
std::vector<MatchSpec> PlanRun(const RunOptions& options);

RunResult RunMatches(const RunOptions& options, SimBackend& backend);

// The line for one match: its record, or for a match that did not finish its level, seed, seats
// and "error".
nlohmann::json ReportLine(const RunMatchEntry& entry, int players);

// The summary table per level, then the totals.
void WriteSummary(const RunResult& run, const RunOptions& options, std::ostream& out);

// Median and 90th percentile by the nearest-rank rule (the median of an even count is the mean of
// the two middle values); 0 for no values.
double Median(std::vector<double> values);
double Percentile90(std::vector<double> values);

}  // namespace sim
