// orebound-sim: many seeded headless matches in parallel threads, and replays; see --help.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/match_harness.h"
#include "sim/replay.h"
#include "sim/sim_run.h"

namespace {

// Scripts can tell a failed match, replay setup or report file (1) from arguments that were
// refused before anything ran (2).
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// "1,2,4" to {1, 2, 4}; false on anything else than a list of 1..4.
bool ParseLevels(const std::string& text, std::vector<int>& out) {
  out.clear();
  std::stringstream list(text);
  std::string item;
  while (std::getline(list, item, ',')) {
    // Also refuses an empty item, as in "1,,2". Repeats are kept: "1,1" gives level 1 twice.
    if (item.size() != 1 || item[0] < '1' || item[0] > '4') return false;
    out.push_back(item[0] - '0');
  }
  // getline yields no item after a trailing comma, so "1,2," passes the loop and has to be caught
  // here. The emptiness test comes first because back() on an empty string is undefined.
  return !out.empty() && text.back() != ',';
}

// Redraws one line by returning to its start, and ends it once done reaches total. With 3 of 8, 3
// * 40 / 8 gives 15 marks and 25 spaces; a total of 0 draws a full bar. done must not exceed
// total, or the count of spaces turns negative and then into a huge size.
void ShowProgress(int done, int total) {
  constexpr int kWidth = 40;
  const int filled = total > 0 ? done * kWidth / total : kWidth;
  std::fprintf(stderr, "\r[%s%s] %d/%d", std::string(filled, '#').c_str(), std::string(kWidth - filled, ' ').c_str(),
               done, total);
  if (done == total) std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "orebound-sim: plays seeded headless matches of Orebound, every seat at the autopilot, "
      "fast-forwarded in parallel threads, and prints a summary per level."};
  sim::RunOptions options;
  options.contentDir = OREBOUND_CONTENT_DIR;
  // hardware_concurrency may return 0 when the count is unknown; at least one worker is needed.
  options.jobs = std::max(1u, std::thread::hardware_concurrency());
  std::string levels = "1";
  std::string reportFile;
  std::string replayFile;
  bool progress = false;
  app.add_option("--matches", options.matches, "matches per level (default 1)")->check(CLI::Range(1, 1000000));
  app.add_option("--jobs", options.jobs, "worker threads (default: the core count)")->check(CLI::Range(1, 256));
  app.add_option("--seed", options.seed, "seed of the run; match i plays with a seed mixed from it and i (default 1)");
  app.add_option("--players", options.players, "1: a player and a bot; 2: two players (default 2)")
      ->check(CLI::IsMember({1, 2}));
  app.add_option("--level", levels, "level 1..4, or a list such as 1,2,3,4 (default 1)");
  app.add_option("--report", reportFile, "write one JSON line per match to FILE, in match order (replaced)");
  app.add_flag("--progress", progress, "a progress bar on standard error when it is a terminal");
  app.add_option("--content", options.contentDir, "the game's content folder")->check(CLI::ExistingDirectory);
  app.add_option("--net-latency", options.net.latencyMs, "milliseconds added one way between client and service")
      ->check(CLI::Range(0.0, 5000.0));
  app.add_option("--net-jitter", options.net.jitterMs, "up to this many milliseconds more, at random")
      ->check(CLI::Range(0.0, 5000.0));
  app.add_option("--net-loss", options.net.lossPct, "percent of datagrams dropped, each direction")
      ->check(CLI::Range(0.0, 100.0));
  app.add_option("--time-limit", options.timeLimitSeconds,
                 "game seconds a match may take before it counts as failed (default: oxygen time + 120)")
      ->check(CLI::Range(1.0, 86400.0));
  app.add_option("--replay", replayFile, "play the recorded match FILE back and check its end state")
      ->check(CLI::ExistingFile);
  // Parsed by hand instead of with CLI11_PARSE, so that every bad argument ends with kExitUsage
  // and not with CLI11's own codes. CallForHelp derives from ParseError, so it has to be caught
  // first to keep its status of 0.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitUsage;
  }
  if (!ParseLevels(levels, options.levels)) {
    std::cerr << "orebound-sim: --level: \"" << levels << "\" is not a level 1..4 or a comma list of them\n";
    return kExitUsage;
  }

  try {
    sim::SimBackend backend;
    // A replay takes precedence over a run: of the run's options only the content folder is passed
    // on, and no report is opened.
    if (!replayFile.empty()) {
      sim::ReplayOptions replay;
      replay.contentDir = options.contentDir;
      return sim::RunReplay(replayFile, replay, backend, std::cout, std::cerr);
    }
    std::ofstream report;
    // Opened before the matches are played, so a path that cannot be written fails at once and not
    // after a long run.
    if (!reportFile.empty()) {
      report.open(reportFile, std::ios::trunc);
      if (!report) {
        std::cerr << "orebound-sim: cannot write the report file " << reportFile << "\n";
        return kExitFailed;
      }
    }
    // The bar relies on the carriage return, which in a file or pipe would pile up as text, so
    // without a terminal the callback stays unset.
    if (progress && ::isatty(STDERR_FILENO)) options.onProgress = ShowProgress;
    const sim::RunResult run = sim::RunMatches(options, backend);
    if (report.is_open()) {
      for (const sim::RunMatchEntry& entry : run.matches)
        report << sim::ReportLine(entry, options.players).dump() << '\n';
      // Writes are buffered, and a full disk may show only when they are flushed; testing the
      // stream earlier could miss it.
      report.flush();
      if (!report) {
        std::cerr << "orebound-sim: writing the report file " << reportFile << " failed\n";
        return kExitFailed;
      }
    }
    sim::WriteSummary(run, options, std::cout);
    // Failed matches change only the exit status: the report and the summary have been written by
    // then.
    return run.failed > 0 ? kExitFailed : kExitOk;
  } catch (const std::exception& e) {
    std::cerr << "orebound-sim: " << e.what() << "\n";
    return kExitFailed;
  }
}
