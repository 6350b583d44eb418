// Not a Google Benchmark program: the simulator's speed, in game seconds simulated per wall-clock
// second per core. Whole matches of the busy level (the largest floor) with two autopilot players,
// the real content, one after another on this thread; optionally the same with --jobs threads at
// once, divided by the jobs, to show how it scales.
//
//   bench_sim [--seeds N] [--seed S] [--jobs J] [--target T]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "match/game_match.h"
#include "sim/match_harness.h"

namespace {

constexpr double kTarget = 200.0;

struct Settings {
  int seeds = 4;
  uint64_t seed = 1;
  int jobs = 0;  // 0: no parallel run
  double target = kTarget;
};

struct Run {
  int matches = 0;
  int failed = 0;
  int threads = 1;
  double gameSeconds = 0.0;  // the host worlds' game time, start-up included
  double playSeconds = 0.0;  // the matches' durations in play
  double wallSeconds = 0.0;
  double cpuSeconds = 0.0;
  std::string firstFailure;
  double PerCore() const { return wallSeconds > 0.0 ? gameSeconds / wallSeconds / threads : 0.0; }
};

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// CPU seconds of every thread of the process (the matches' and the backend's).
double CpuNow() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Played {
  bool ok = false;
  std::string error;
  double gameSeconds = 0.0, playSeconds = 0.0;
};

Played Play(const sim::MatchSpec& plan, sim::SimBackend& backend) {
  Played p;
  try {
    const sim::MatchResult result = sim::RunMatch(plan, backend);
    p.ok = result.ok;
    p.error = result.error;
    p.gameSeconds = result.gameSeconds;
    if (result.ok) p.playSeconds = result.record.value("durationSeconds", 0.0);
  } catch (const std::exception& e) {
    p.error = e.what();
  }
  return p;
}

// Matches seed, seed+1, ... split over `threads` threads, each thread playing its share in turn.
Run RunMatches(const sim::MatchSpec& base, int count, int threads, sim::SimBackend& backend) {
  std::vector<Played> played(static_cast<size_t>(count));
  const double start = Now();
  const double cpuStart = CpuNow();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      for (int i = t; i < count; i += threads) {
        sim::MatchSpec plan = base;
        plan.seed = sim::MixSeed(base.seed, static_cast<uint64_t>(i));
        played[static_cast<size_t>(i)] = Play(plan, backend);
      }
    });
  for (auto& w : workers) w.join();
  Run run;
  run.wallSeconds = Now() - start;
  run.cpuSeconds = CpuNow() - cpuStart;
  run.matches = count;
  run.threads = threads;
  for (const Played& p : played) {
    run.gameSeconds += p.gameSeconds;
    run.playSeconds += p.playSeconds;
    if (p.ok) continue;
    ++run.failed;
    if (run.firstFailure.empty()) run.firstFailure = p.error;
  }
  return run;
}

bool ParseArgs(int argc, char** argv, Settings& s) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // ./dev bench hands every benchmark program the same arguments: Google Benchmark's are not ours.
    if (arg.starts_with("--benchmark")) continue;
    if (i + 1 >= argc) return false;
    char* end = nullptr;
    const char* value = argv[++i];
    if (arg == "--seeds") {
      s.seeds = static_cast<int>(std::strtol(value, &end, 10));
      if (s.seeds < 1) return false;
    } else if (arg == "--seed") {
      s.seed = std::strtoull(value, &end, 10);
    } else if (arg == "--jobs") {
      s.jobs = static_cast<int>(std::strtol(value, &end, 10));
      if (s.jobs < 0) return false;
    } else if (arg == "--target") {
      s.target = std::strtod(value, &end);
      if (!(s.target > 0.0)) return false;
    } else {
      return false;
    }
    if (!end || *end != '\0') return false;
  }
  return true;
}

// Only the one-thread row has the target; the threaded one shows scaling.
void PrintRow(const char* what, const Run& r, double target) {
  const bool single = r.threads == 1;
  const char* verdict = r.failed > 0 ? "FAILED" : !single ? "(scaling)" : r.PerCore() >= target ? "met" : "MISSED";
  std::printf("%-12s %7d %7d %9.1f %8.2f %8.2f %13.1f %8s %s\n", what, r.matches, r.threads, r.gameSeconds,
              r.wallSeconds, r.cpuSeconds, r.PerCore(), single ? std::to_string(static_cast<int>(target)).c_str() : "-",
              verdict);
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  if (!ParseArgs(argc, argv, settings)) {
    std::fprintf(stderr, "usage: bench_sim [--seeds N>=1] [--seed S] [--jobs J>=0] [--target GAME_S_PER_WALL_S]\n");
    return 2;
  }
  std::string levelName;
  double area = 0.0;
  sim::MatchSpec base;
  try {
    base.contentDir = OREBOUND_CONTENT_DIR;
    base.level = bench::LargestLevel(base.contentDir, &levelName, &area) + 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_sim: %s\n", e.what());
    return 1;
  }
  base.players = 2;
  base.seed = settings.seed;

  std::printf("Simulator speed: whole matches of sim::RunMatch, game seconds per wall-clock second per core\n");
  std::printf(
      "settings: level %d (%s, floor %.0f m2), 2 players (host and client over loopback), seeds %d "
      "mixed from %llu, real content, %s build\n",
      base.level, levelName.c_str(), area, settings.seeds, static_cast<unsigned long long>(settings.seed),
      OREBOUND_BUILD_TYPE);
  std::fflush(stdout);

  sim::SimBackend backend;
  std::vector<std::pair<std::string, Run>> runs;
  runs.emplace_back("one thread", RunMatches(base, settings.seeds, 1, backend));
  if (settings.jobs > 1)
    runs.emplace_back(std::to_string(settings.jobs) + " threads",
                      RunMatches(base, settings.seeds * settings.jobs, settings.jobs, backend));

  std::printf("\n%-12s %7s %7s %9s %8s %8s %13s %8s\n", "run", "matches", "threads", "game s", "wall s", "cpu s",
              "game s/wall s", "target");
  std::printf("%-12s %7s %7s %9s %8s %8s %13s\n", "", "", "", "", "", "", "per core");
  for (const auto& [what, run] : runs) PrintRow(what.c_str(), run, settings.target);
  const Run& single = runs.front().second;
  if (single.matches > single.failed)
    std::printf(
        "\nin play: %.1f game s of %.1f (the rest is start-up, matchmaking and the result); one thread: "
        "%.1f game s per cpu s of the process (the backend's threads included)\n",
        single.playSeconds, single.gameSeconds, single.cpuSeconds > 0 ? single.gameSeconds / single.cpuSeconds : 0.0);

  int status = 0;
  for (const auto& [what, run] : runs)
    if (run.failed > 0) {
      std::printf("%s: %d of %d matches failed; the first: %s\n", what.c_str(), run.failed, run.matches,
                  run.firstFailure.c_str());
      status = 1;
    }
  // The target is for one core: the threaded row shows scaling and does not decide.
  const bool met = single.failed == 0 && single.PerCore() >= settings.target;
  std::printf("one core: %.1f game s per wall s, target %.0f: %s\n", single.PerCore(), settings.target,
              met ? "met" : "MISSED");
  if (!met) status = 1;
  return status;
}
