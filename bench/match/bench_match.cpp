// The host's cost of one frame (one tick at 60 Hz) of a match of the real game: a host and a client
// world in one process, matched by the session service over the loopback transport, signed in to an
// in-process backend, both steering with the joystick in INGAME. Only the host world's step is timed.
//
// - Two players moving in a quick match: target at most 50 µs a tick.
// - The busy scene: two players and 100 monsters of the three kinds (a third each) chasing them on
//   the level with the largest floor area, spawned by the host through the real templates. Players
//   get a base health too large for the monsters to empty in the run, so the match stays in play;
//   they do not shoot, so the monsters stay alive. Target at most 500 µs a tick. The share of the
//   tick spent in navigation queries (paths and nearest points) comes from the host navigation's
//   own statistics.
//
// After the runs a table shows each target beside what was measured; the program exits 1 when one
// is missed or a scene did not hold (players left INGAME, monsters missing).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "game/combat/health.h"
#include "match/game_match.h"

namespace {

using bench::GameMatch;
using bench::GameMatchOptions;
using bench::kFrame;

struct Outcome {
  bool ran = false;
  std::string failure;  // the scene did not hold
  double meanMicros = 0.0;
  double p99Micros = 0.0;
  double navShare = 0.0;
  double pathQueriesPerTick = 0.0;
  double sampleQueriesPerTick = 0.0;
  int monstersHost = 0;
  int monstersClient = 0;
  long long damageTaken = 0;
  double movedPerSecond = 0.0;
};

Outcome g_twoPlayers;
Outcome g_busy;

constexpr int kBusyMonsters = 100;
constexpr int kBusyPlayerHealth = 1'000'000'000;
constexpr int kBusyTicks = 3600;

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

// Times the host's frames; fills `out` with what the scene did meanwhile.
void Measure(benchmark::State& state, GameMatch& match, Outcome& out) {
  engine::Navigation& nav = match.Host().world->Navigation();
  nav.ResetStats();
  nav.SetQueryTiming(true);
  std::vector<double> times;
  double moved = 0.0;
  engine::Vector3 last = match.PlayerPositions();
  for (auto _ : state) {
    const double t = match.Frame();
    state.SetIterationTime(t);
    times.push_back(t);
    const engine::Vector3 now = match.PlayerPositions();
    moved += glm::length(now - last);
    last = now;
  }
  nav.SetQueryTiming(false);
  const double ticks = static_cast<double>(times.size());
  const double total = std::accumulate(times.begin(), times.end(), 0.0);
  out.ran = true;
  out.meanMicros = total / ticks * 1e6;
  out.p99Micros = Percentile(times, 0.99) * 1e6;
  out.navShare = total > 0.0 ? (nav.Stats().pathSeconds + nav.Stats().sampleSeconds) / total : 0.0;
  out.pathQueriesPerTick = static_cast<double>(nav.Stats().pathQueries) / ticks;
  out.sampleQueriesPerTick = static_cast<double>(nav.Stats().sampleQueries) / ticks;
  // Metres the players' bodies moved per second of play, as the host sees it (both walk, so > 0).
  out.movedPerSecond = moved / (ticks * kFrame);
  out.monstersHost = GameMatch::MonsterCount(match.Host());
  out.monstersClient = GameMatch::MonsterCount(match.Client());
  if (!match.StillInGame()) out.failure = "the match left INGAME while measuring";

  state.counters["moved_m_per_s"] = out.movedPerSecond;
  state.counters["players"] = match.PlayerCount();
  state.counters["nav_share"] = out.navShare;
  state.counters["path_queries_per_tick"] = out.pathQueriesPerTick;
  state.counters["monsters"] = out.monstersHost;
}

std::unique_ptr<GameMatch> MakeMatch(benchmark::State& state, const GameMatchOptions& options, Outcome& out) {
  try {
    return std::make_unique<GameMatch>(options);
  } catch (const std::exception& e) {
    out.failure = e.what();
    state.SkipWithError(e.what());
    return nullptr;
  }
}

void BM_HostTickTwoPlayersMoving(benchmark::State& state) {
  g_twoPlayers = {};
  auto match = MakeMatch(state, {.level = 1, .quietSpawners = true, .tag = "two"}, g_twoPlayers);
  if (!match) return;
  // Settle into play (the first skill choice opens 5 s in) before timing.
  for (int i = 0; i < 600; ++i) match->Frame();
  Measure(state, *match, g_twoPlayers);
  if (!g_twoPlayers.failure.empty()) state.SkipWithError(g_twoPlayers.failure.c_str());
}
BENCHMARK(BM_HostTickTwoPlayersMoving)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

long long HealthLost(GameMatch& match) {
  engine::WorldScope scope(*match.Host().world);
  long long lost = 0;
  for (const auto& player : Sources::PlayerManager::AllPlayers())
    if (player && player->health) lost += kBusyPlayerHealth - player->health->CurrentHealth.Get();
  return lost;
}

void BM_HostTickBusyScene(benchmark::State& state) {
  g_busy = {};
  const int level = bench::LargestLevel(OREBOUND_CONTENT_DIR);
  auto match = MakeMatch(
      state, {.level = level, .playerHealth = kBusyPlayerHealth, .quietSpawners = true, .tag = "busy"}, g_busy);
  if (!match) return;
  for (int i = 0; i < 300; ++i) match->Frame();
  int spawned = 0;
  try {
    spawned = match->SpawnMonsters(kBusyMonsters, 8.0f, 45.0f, 7);
  } catch (const std::exception& e) {
    g_busy.failure = e.what();
    state.SkipWithError(e.what());
    return;
  }
  // Let them start the chase and the client receive them all.
  for (int i = 0; i < 120; ++i) match->Frame();
  const long long lostBefore = HealthLost(*match);
  Measure(state, *match, g_busy);
  g_busy.damageTaken = HealthLost(*match) - lostBefore;
  if (g_busy.failure.empty() && spawned != kBusyMonsters)
    g_busy.failure = "spawned " + std::to_string(spawned) + " of " + std::to_string(kBusyMonsters) + " monsters";
  if (g_busy.failure.empty() && (g_busy.monstersHost != kBusyMonsters || g_busy.monstersClient != kBusyMonsters))
    g_busy.failure = "monsters alive at the end: host " + std::to_string(g_busy.monstersHost) + ", client " +
                     std::to_string(g_busy.monstersClient) + " of " + std::to_string(kBusyMonsters);
  state.counters["damage_to_players"] = static_cast<double>(g_busy.damageTaken);
  if (!g_busy.failure.empty()) state.SkipWithError(g_busy.failure.c_str());
}
// One long run at a fixed length, so the scene (monsters closing in, then crowding the players) is
// the same whatever the machine's speed.
BENCHMARK(BM_HostTickBusyScene)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(kBusyTicks);

// One row of the summary; false when the target is missed or the scene did not hold.
bool Row(const char* name, const Outcome& o, double targetMicros, const char* settings) {
  if (!o.ran) {
    std::printf("%-28s %10s %10s %10.0f  %-6s %s\n", name, "-", "-", targetMicros,
                o.failure.empty() ? "skip" : "FAILED", settings);
    if (!o.failure.empty()) std::printf("%-28s FAILED: %s\n", "", o.failure.c_str());
    return o.failure.empty();  // not run: filtered out
  }
  const bool met = o.failure.empty() && o.meanMicros <= targetMicros;
  std::printf("%-28s %10.1f %10.1f %10.0f  %-6s %s\n", name, o.meanMicros, o.p99Micros, targetMicros,
              met ? "met" : "MISSED", settings);
  std::printf(
      "%-28s nav queries %.1f%% of the tick (%.1f paths, %.1f nearest points a tick), players moved "
      "%.2f m/s\n",
      "", o.navShare * 100.0, o.pathQueriesPerTick, o.sampleQueriesPerTick, o.movedPerSecond);
  if (!o.failure.empty()) std::printf("%-28s FAILED: %s\n", "", o.failure.c_str());
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::string levelName;
  double area = 0.0;
  bench::LargestLevel(OREBOUND_CONTENT_DIR, &levelName, &area);
  std::printf("\nhost tick (release preset targets; mean over the run)\n");
  std::printf("%-28s %10s %10s %10s  %-6s %s\n", "scene", "mean µs", "p99 µs", "target µs", "result", "settings");
  bool ok = Row("2 players moving", g_twoPlayers, 50.0, "Level2, 2 humans, no monsters (level spawners off)");
  char busy[256];
  std::snprintf(busy, sizeof busy,
                "%s (%.0f m² floor), 2 humans, %d monsters 1/3 each kind, level spawners off, players' health %d",
                levelName.c_str(), area, kBusyMonsters, kBusyPlayerHealth);
  ok = Row("busy: 2 players, 100 mon.", g_busy, 500.0, busy) && ok;
  if (g_busy.ran)
    std::printf("%-28s monsters alive host %d / client %d, damage to players %lld over %d ticks\n", "",
                g_busy.monstersHost, g_busy.monstersClient, g_busy.damageTaken, kBusyTicks);
  return ok ? 0 : 1;
}
