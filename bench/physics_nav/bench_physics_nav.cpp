// Costs of the largest level's navmesh build, a path query on it (ours against Detour's own calls on the
// same mesh), and sphere overlaps against a crowd of colliders. Prints each figure against its target.
#include <DetourNavMesh.h>
#include <DetourNavMeshQuery.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/layers.h"
#include "engine/log.h"
#include "engine/navigation/navigation.h"
#include "engine/navigation/navigation_detour.h"
#include "engine/physics/collider.h"
#include "engine/physics/physics_scene.h"
#include "engine/random.h"
#include "engine/world.h"
#include "game/content/game_settings.h"
#include "game/content/level_loader.h"

#include "../engine/bench_world.h"

namespace {

using engine::Vector3;

// The largest authored level, as its loader hands it to the navigation service.
struct LevelGeometry {
  engine::NavGeometry geometry;
  engine::NavMeshSettings settings;
};

// Loaded on the first call and kept for the rest of the run, so every benchmark works on the same
// input. A file that fails to load throws here, with the loader's own error text.
const LevelGeometry& LargestLevel() {
  static const LevelGeometry level = [] {
    auto world = MakeBenchWorld();
    // Declared after the world, so it ends before the world is destroyed. The result holds its own
    // geometry and settings, since that world is gone once the lambda returns.
    engine::WorldScope scope(*world);
    const std::filesystem::path content = OREBOUND_CONTENT_DIR;
    auto settings = Sources::LoadSettingsFile(content / "settings.json", *world);
    if (!settings.Ok()) throw std::runtime_error(settings.Error());
    auto loaded = Sources::LoadLevelFile(content / "levels" / "Level4.json", *settings.Value(), *world);
    if (!loaded.Ok()) throw std::runtime_error(loaded.Error());
    return LevelGeometry{loaded.Value().navGeometry, loaded.Value().navMeshSettings};
  }();
  return level;
}

engine::LogOptions QuietLog() {
  engine::LogOptions o;
  o.console = false;
  return o;
}

// Route 0: a typical walk, from a player's spawn point to the middle vein past the walls between.
// Route 1: the worst case, from one corner vein to the opposite one.
struct Route {
  Vector3 from;
  Vector3 to;
};
// Indexed by the benchmark argument, so a name ending in /0 is the typical walk and /1 the worst
// case. Route 1 spans 102 by 102 units, about 144 in a straight line, against about 52 for route
// 0.
const std::array<Route, 2> kRoutes = {{{{-2, 0, -52}, {-8, 0, 0}}, {{-52, 0, -50}, {50, 0, 52}}}};

// Members initialise in declaration order and each needs the one before: the navigation takes the
// log, and the handle comes from adding data to the navigation. Reordering them would use an
// object before it is constructed.
struct LevelMesh {
  engine::Log log{QuietLog()};
  engine::Navigation nav{log};
  engine::NavDataHandle handle = nav.AddData(LargestLevel().geometry, LargestLevel().settings);
};

// One mesh shared by the path benchmarks. Each calls this before its timing loop, so the build
// never counts towards a query.
LevelMesh& Mesh() {
  static LevelMesh mesh;
  return mesh;
}

void BM_NavMeshBuildLargestLevel(benchmark::State& state) {
  const LevelGeometry& level = LargestLevel();
  engine::Log log(QuietLog());
  engine::Navigation nav(log);
  for (auto _ : state) {
    const engine::NavDataHandle h = nav.AddData(level.geometry, level.settings);
    if (!h.Valid()) state.SkipWithError("build failed");
    // Removal is kept off the clock, and it leaves the navigation without this mesh so that each
    // iteration builds from the same state.
    state.PauseTiming();
    nav.RemoveData(h);
    state.ResumeTiming();
  }
  state.SetLabel("target <= 250 ms");
}
// The repetition count becomes part of the reported name ("/repeats:5"), which main looks up as
// text. Change both together, or main finds no median and leaves the line out.
BENCHMARK(BM_NavMeshBuildLargestLevel)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The same query made straight on Detour: nearest polygons, corridor, straight path.
struct DetourPath {
  // Owned here and released in the destructor. The query and the buffers below are set up once and
  // reused, so a timed run does not pay for allocating them.
  dtNavMeshQuery* query = dtAllocNavMeshQuery();
  dtQueryFilter filter;
  // The sizes must match the limits passed in Run: 1024 polygons for the corridor, and 256 corners
  // of three floats each for the straight path.
  std::vector<dtPolyRef> polys = std::vector<dtPolyRef>(1024);
  std::vector<float> straight = std::vector<float>(256 * 3);
  int corners = 0;

  explicit DetourPath(const dtNavMesh* mesh) {
    query->init(mesh, 4096);
    // Accepts only polygons that have flag bit 0 set.
    filter.setIncludeFlags(1);
  }
  ~DetourPath() { dtFreeNavMeshQuery(query); }
  int Run(const Vector3& a, const Vector3& b) {
    // Half extents of the search box: the nearest polygon may lie up to 1 unit away along x and z
    // and 2 along y.
    const float ext[3] = {1, 2, 1};
    const float from[3] = {a.x, a.y, a.z};
    const float to[3] = {b.x, b.y, b.z};
    dtPolyRef startRef = 0, endRef = 0;
    float startPos[3], endPos[3];
    query->findNearestPoly(from, ext, &filter, &startRef, startPos);
    query->findNearestPoly(to, ext, &filter, &endRef, endPos);
    int count = 0;
    query->findPath(startRef, endRef, startPos, endPos, &filter, polys.data(), &count, 1024);
    query->findStraightPath(startPos, endPos, polys.data(), count, straight.data(), nullptr, nullptr, &corners, 256, 0);
    return corners;
  }
};

void BM_CalculatePath(benchmark::State& state) {
  LevelMesh& m = Mesh();
  const Route& route = kRoutes[static_cast<size_t>(state.range(0))];
  engine::NavPath path;
  for (auto _ : state) {
    const bool found = m.nav.CalculatePath(route.from, route.to, path);
    benchmark::DoNotOptimize(found);
  }
  // Checked once, after timing. Every iteration asks for the same route, so the last path stands
  // for them all.
  if (path.status != engine::NavPathStatus::Complete) state.SkipWithError("no path");
  // Comparable with the same counter of BM_DetourPath, to see whether both queries give a path of
  // the same shape.
  state.counters["corners"] = static_cast<double>(path.corners.size());
  state.SetLabel(state.range(0) == 0 ? "target <= 20 us median" : "worst case, target <= 20 us median");
}
BENCHMARK(BM_CalculatePath)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

void BM_DetourPath(benchmark::State& state) {
  LevelMesh& m = Mesh();
  const Route& route = kRoutes[static_cast<size_t>(state.range(0))];
  DetourPath raw(engine::NavigationAccess::DetourMesh(m.nav, m.handle));
  for (auto _ : state) benchmark::DoNotOptimize(raw.Run(route.from, route.to));
  state.counters["corners"] = raw.corners;
}
BENCHMARK(BM_DetourPath)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

// Ours and Detour's, call by call in turn, so a busy machine slows both alike; medians of each.
void BM_PathOursOverDetour(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  LevelMesh& m = Mesh();
  const Route& route = kRoutes[static_cast<size_t>(state.range(0))];
  DetourPath raw(engine::NavigationAccess::DetourMesh(m.nav, m.handle));
  engine::NavPath path;
  std::vector<double> ours, detour;
  bool oursFirst = true;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      const auto t0 = Clock::now();
      // Picks which of the two runs in this half. With oursFirst true, k = 0 runs ours and k = 1
      // Detour; with it false, k = 0 runs Detour and k = 1 ours. The push below repeats the test
      // so that each time lands in its own list.
      if (oursFirst == (k == 0))
        benchmark::DoNotOptimize(m.nav.CalculatePath(route.from, route.to, path));
      else
        benchmark::DoNotOptimize(raw.Run(route.from, route.to));
      const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
      (oursFirst == (k == 0) ? ours : detour).push_back(us);
    }
    // The second call may find caches warmed by the first, so the order flips each iteration to
    // share that advantage evenly.
    oursFirst = !oursFirst;
  }
  // Needs a non-empty list, which one pass of the loop guarantees, and reorders it. An even count
  // gives the upper middle value: of 4 samples, the third smallest.
  auto median = [](std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  const double o = median(ours);
  const double d = median(detour);
  state.counters["ours_us"] = o;
  state.counters["detour_us"] = d;
  state.counters["ratio"] = o / d;
  state.SetLabel("target ratio <= 1.3");
}
// No repetitions here: main reads the ratio counter of a single run, under a name that includes
// "/min_time:1.000".
BENCHMARK(BM_PathOursOverDetour)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// 1,000 sphere overlaps (3 m) against 300 boxes, spheres and capsules over a 60 m square.
void BM_ThousandOverlapsThreeHundredColliders(benchmark::State& state) {
  auto world = MakeBenchWorld();
  engine::WorldScope scope(*world);
  engine::Random& random = world->Random();
  for (int i = 0; i < 300; ++i) {
    world->Construct("c", nullptr, [&](engine::SceneObject& o) {
      // Braced values are evaluated left to right, so x, y and z are drawn in a fixed order and
      // the same random state gives the same crowd.
      o.transform.SetPosition({random.Range(-30.0f, 30.0f), random.Range(0.0f, 2.0f), random.Range(-30.0f, 30.0f)});
      // Layer and shape both follow i % 3, so the 100 colliders of shape 0 are the ones on the
      // Player layer and the other 200 are on Monster. Triggers are every seventh, 43 in all.
      o.SetLayer(i % 3 == 0 ? engine::layers::Player : engine::layers::Monster);
      auto& c = o.AddComponent<engine::Collider>();
      c.shape = static_cast<engine::ColliderShape>(i % 3);
      c.isTrigger = i % 7 == 0;
    });
  }
  std::vector<Vector3> centers;
  for (int i = 0; i < 1000; ++i) centers.push_back({random.Range(-30.0f, 30.0f), 1.0f, random.Range(-30.0f, 30.0f)});
  engine::PhysicsScene& physics = world->Physics();
  // Room for 8 results per query. With 300 colliders on 3,600 square metres, a 3 m circle covers
  // about 2.4 of their centres on average.
  std::array<engine::Collider*, 8> buffer{};
  long found = 0;
  for (auto _ : state) {
    for (const Vector3& c : centers)
      found += physics.OverlapSphere(c, 3.0f, buffer, engine::AllLayers, engine::QueryTriggers::Collide);
    benchmark::DoNotOptimize(found);
  }
  // The total runs over all iterations, so it is divided by iterations times the 1,000 centres.
  state.counters["hits_per_query"] =
      static_cast<double>(found) / (static_cast<double>(state.iterations()) * static_cast<double>(centers.size()));
  state.SetLabel("target <= 1 ms");
}
BENCHMARK(BM_ThousandOverlapsThreeHundredColliders)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Keeps the median time of every benchmark (in seconds) and the counters of single runs.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> medians;
  std::map<std::string, std::map<std::string, double>> counters;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const std::string name = r.run_name.str();
      // Adjusted time is in the benchmark's own unit; dividing by the multiplier gives seconds,
      // e.g. 120 ms / 1e3 = 0.12.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        medians[name] = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
      if (r.run_type == Run::RT_Iteration)
        for (const auto& [key, counter] : r.counters) counters[name][key] = counter.value;
    }
    // The base class still prints the usual table.
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Returns -1 for a benchmark that did not run, for instance one filtered out on the command
  // line. show then skips the line, and it does not count as a miss.
  auto median = [&](const std::string& name) {
    auto it = reporter.medians.find(name);
    return it == reporter.medians.end() ? -1.0 : it->second;
  };
  auto counter = [&](const std::string& name, const std::string& key) {
    auto it = reporter.counters.find(name);
    if (it == reporter.counters.end() || !it->second.count(key)) return -1.0;
    return it->second.at(key);
  };
  bool ok = true;
  // Value and limit share one unit, seconds for times, and scale applies only to printing: 0.250
  // with scale 1e3 shows as 250 ms. A limit of 0 marks a reference figure, printed without a
  // verdict.
  auto show = [&](const char* what, double value, double limit, const char* unit, double scale) {
    if (value < 0) return;
    const bool pass = limit <= 0 || value <= limit;
    ok = ok && pass;
    if (limit > 0)
      std::printf("%-48s %10.3f %-3s (target <= %g) %s\n", what, value * scale, unit, limit * scale, pass ? "ok" : "MISSED");
    else
      std::printf("%-48s %10.3f %-3s\n", what, value * scale, unit);
  };
  show("navmesh build, largest level", median("BM_NavMeshBuildLargestLevel/repeats:5"), 0.250, "ms", 1e3);
  show("path query, typical route, median", median("BM_CalculatePath/0/repeats:10"), 20e-6, "us", 1e6);
  show("same query on Detour", median("BM_DetourPath/0/repeats:10"), 0, "us", 1e6);
  show("path query / Detour, call by call", counter("BM_PathOursOverDetour/0/min_time:1.000", "ratio"), 1.3, "x", 1);
  show("path query, worst route, median", median("BM_CalculatePath/1/repeats:10"), 20e-6, "us", 1e6);
  show("same query on Detour", median("BM_DetourPath/1/repeats:10"), 0, "us", 1e6);
  show("path query / Detour, worst route", counter("BM_PathOursOverDetour/1/min_time:1.000", "ratio"), 1.3, "x", 1);
  show("1,000 sphere overlaps, 300 colliders", median("BM_ThousandOverlapsThreeHundredColliders/repeats:5"), 1e-3, "ms",
       1e3);
  // A single missed target among the lines shown makes the exit code 1, so a script can act on the
  // result.
  return ok ? 0 : 1;
}
