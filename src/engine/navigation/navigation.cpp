/*
 * Turns triangle geometry into Detour navmeshes with Recast and answers path and nearest-point
 * queries on them. AddData checks the input, takes finished navmesh bytes from a process-wide
 * cache or builds them, and wraps a private copy in a mesh and query of its own. A query first
 * picks the instance nearest to its point through Nearest, then works on that one mesh. The cache
 * is shared between worlds behind a mutex, while instances, scratch buffers and statistics belong
 * to one Navigation and have no lock.
 */
#include "engine/navigation/navigation.h"

#include <DetourCommon.h>
#include <DetourNavMesh.h>
#include <DetourNavMeshBuilder.h>
#include <DetourNavMeshQuery.h>
#include <Recast.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include "engine/log.h"
#include "engine/navigation/navigation_detour.h"
#include "engine/time.h"

namespace engine {

namespace {

// Sizes of the path buffers. A route through more polygons or corners than fit is cut short and
// reported as partial.
constexpr int kMaxPathPolys = 1024;
constexpr int kMaxCorners = 256;
constexpr int kMaxSearchNodes = 4096;
// Build sets this bit on every polygon and the query filter asks for it; the two must match or
// queries find nothing.
constexpr unsigned short kWalkFlag = 1;

// Keeps Recast's first error for the build's message.
class BuildContext final : public rcContext {
 public:
  // Passing true turns logging on; with it off, Recast would not call doLog and firstError would
  // stay empty.
  BuildContext() : rcContext(true) {}
  std::string firstError;

 protected:
  void doLog(const rcLogCategory category, const char* msg, const int len) override {
    if (category == RC_LOG_ERROR && firstError.empty()) firstError.assign(msg, static_cast<size_t>(std::max(len, 0)));
  }
};

// Recast and Detour objects come from the libraries' own allocators, so these deleters hand them
// back to the matching free function; a plain delete would be wrong.
struct HeightfieldDeleter {
  void operator()(rcHeightfield* p) const { rcFreeHeightField(p); }
};
struct CompactDeleter {
  void operator()(rcCompactHeightfield* p) const { rcFreeCompactHeightfield(p); }
};
struct ContourDeleter {
  void operator()(rcContourSet* p) const { rcFreeContourSet(p); }
};
struct PolyMeshDeleter {
  void operator()(rcPolyMesh* p) const { rcFreePolyMesh(p); }
};
struct DetailDeleter {
  void operator()(rcPolyMeshDetail* p) const { rcFreePolyMeshDetail(p); }
};
struct NavMeshDeleter {
  void operator()(dtNavMesh* p) const { dtFreeNavMesh(p); }
};
struct QueryDeleter {
  void operator()(dtNavMeshQuery* p) const { dtFreeNavMeshQuery(p); }
};

bool Finite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

struct Navigation::Impl {
  struct Instance {
    NavDataHandle handle;
    // The query keeps a raw pointer to the mesh. Both live on the heap, so moving an Instance when
    // the vector grows leaves that pointer valid, and declaring the mesh first means the query is
    // destroyed before it.
    std::unique_ptr<dtNavMesh, NavMeshDeleter> mesh;
    std::unique_ptr<dtNavMeshQuery, QueryDeleter> query;
    Vector3 boundsMin{0.0f};
    Vector3 boundsMax{0.0f};
  };

  explicit Impl(Log& l) : log(l) { filter.setIncludeFlags(kWalkFlag); }

  Log& log;
  std::vector<Instance> instances;
  uint32_t nextId = 1;
  // Half sizes of the search box around a path's start and end: the default reaches 1 to each side
  // and 2 up and down.
  Vector3 extents{1.0f, 2.0f, 1.0f};
  dtQueryFilter filter;
  // Scratch space reused by each Path call, which spares an allocation per query but means two
  // path searches must not run on one Navigation at the same time.
  std::array<dtPolyRef, kMaxPathPolys> polys{};
  std::array<float, kMaxCorners * 3> straight{};
  NavQueryStats stats;
  std::unique_ptr<SteadyClock> timer;  // set while timing is on

  // Adds the time from its creation to its end to `seconds` when timing is on.
  class Timed {
   public:
    Timed(const Impl& im, double& seconds) : _timer(im.timer.get()), _seconds(seconds) {
      if (_timer) _start = _timer->Now();
    }
    ~Timed() {
      if (_timer) _seconds += _timer->Now() - _start;
    }
    Timed(const Timed&) = delete;
    Timed& operator=(const Timed&) = delete;

   private:
    const SteadyClock* _timer;
    double& _seconds;
    double _start = 0.0;
  };

  bool Path(const Vector3& start, const Vector3& end, NavPath& path);
  bool Sample(const Vector3& point, float maxDistance, NavMeshHit& hit);

  bool Build(const NavGeometry& geometry, const NavMeshSettings& settings, const Vector3& position, Instance& out,
             std::string& error);
  // A mesh and its query over a copy of built navmesh data.
  static bool InitFrom(const std::vector<unsigned char>& bytes, Instance& out, std::string& error);
  // The instance whose mesh is nearest `point` within `ext`, its polygon and the point on it.
  Instance* Nearest(const Vector3& point, const float* ext, dtPolyRef& ref, float* nearest);
};

namespace {

// Built navmesh data by its exact input, shared by every world of the process: a simulator's matches
// and a test's peers load the same levels over and over, and the build is the costliest step of a
// level's load. Entries are immutable once made.
struct BuiltMesh {
  std::vector<float> verts;
  std::vector<int> indices;
  std::vector<unsigned char> areas;
  // Compared as a whole, so the values must stay in the order Build uses for its key.
  std::array<float, 6> settings{};
  std::vector<unsigned char> data;
  Vector3 boundsMin{0.0f}, boundsMax{0.0f};

  // Compares the full input rather than a hash, so two different inputs can't be mixed up. The
  // cheap settings test comes first. Vertices are already in world space, so the same level at
  // another position is another entry.
  bool Matches(const std::vector<float>& v, const std::vector<int>& i, const std::vector<unsigned char>& a,
               const std::array<float, 6>& s) const {
    return settings == s && verts == v && indices == i && areas == a;
  }
};

constexpr size_t kBuiltMeshesKept = 8;

// Guards g_built itself, not the entries: those are const and shared, so a caller can go on
// reading one after it was pushed out of the queue.
std::mutex g_builtMutex;
std::deque<std::shared_ptr<const BuiltMesh>> g_built;

std::shared_ptr<const BuiltMesh> FindBuilt(const std::vector<float>& v, const std::vector<int>& i,
                                           const std::vector<unsigned char>& a, const std::array<float, 6>& s) {
  std::lock_guard lock(g_builtMutex);
  for (const auto& b : g_built)
    if (b->Matches(v, i, a, s)) return b;
  return nullptr;
}

// Drops the oldest entry when full; a hit does not renew an entry's place. Builds run outside the
// lock, so two threads that miss on the same input each keep a copy, and FindBuilt returns the
// earlier one.
void KeepBuilt(std::shared_ptr<const BuiltMesh> built) {
  std::lock_guard lock(g_builtMutex);
  if (g_built.size() >= kBuiltMeshesKept) g_built.pop_front();
  g_built.push_back(std::move(built));
}

}  // namespace

// Copies the bytes because Detour writes links into its tile data and, with DT_TILE_FREE_DATA,
// frees it along with the mesh. The cached bytes must stay unchanged, and the copy must come from
// dtAlloc to suit that free.
bool Navigation::Impl::InitFrom(const std::vector<unsigned char>& bytes, Instance& out, std::string& error) {
  auto* data = static_cast<unsigned char*>(dtAlloc(static_cast<int>(bytes.size()), DT_ALLOC_PERM));
  if (!data) {
    error = "navmesh data";
    return false;
  }
  std::memcpy(data, bytes.data(), bytes.size());
  out.mesh.reset(dtAllocNavMesh());
  if (!out.mesh || dtStatusFailed(out.mesh->init(data, static_cast<int>(bytes.size()), DT_TILE_FREE_DATA))) {
    dtFree(data);  // not taken over on failure
    error = "navmesh init";
    return false;
  }
  out.query.reset(dtAllocNavMeshQuery());
  if (!out.query || dtStatusFailed(out.query->init(out.mesh.get(), kMaxSearchNodes))) {
    error = "navmesh query";
    return false;
  }
  return true;
}

// Validates the input, tries the cache, and otherwise runs the Recast steps in order: voxels,
// filtering, erosion, regions, contours, polygons, Detour data. On failure it returns false with
// the reason in `error`, and `out` is not to be used.
bool Navigation::Impl::Build(const NavGeometry& geometry, const NavMeshSettings& s, const Vector3& position,
                             Instance& out, std::string& error) {
  const int nv = static_cast<int>(geometry.vertices.size());
  if (geometry.indices.empty()) {
    error = "no geometry";
    return false;
  }
  if (geometry.indices.size() % 3 != 0) {
    error = "index count is not a multiple of 3";
    return false;
  }
  // Recast reads vertices by these indices without checking them, so a bad one has to be stopped
  // here.
  for (int i : geometry.indices)
    if (i < 0 || i >= nv) {
      error = "index out of range";
      return false;
    }
  if (!Finite(position)) {
    error = "position is not finite";
    return false;
  }
  for (const Vector3& v : geometry.vertices)
    if (!Finite(v)) {
      error = "vertex is not finite";
      return false;
    }
  // Written as negated comparisons so that NaN, for which every comparison is false, is refused
  // too.
  if (!(s.cellSize > 0.0f) || !(s.cellHeight > 0.0f) || !(s.agentHeight > 0.0f) || !(s.agentRadius >= 0.0f) ||
      !(s.agentClimb >= 0.0f) || !(s.agentMaxSlope >= 0.0f && s.agentMaxSlope < 90.0f)) {
    error = "settings out of range";
    return false;
  }

  std::vector<float> verts(static_cast<size_t>(nv) * 3);
  for (int i = 0; i < nv; ++i) {
    // The position is baked into the vertices, so mesh, bounds and queries all work in world space
    // and need no transform.
    const Vector3 v = geometry.vertices[static_cast<size_t>(i)] + position;
    verts[static_cast<size_t>(i) * 3 + 0] = v.x;
    verts[static_cast<size_t>(i) * 3 + 1] = v.y;
    verts[static_cast<size_t>(i) * 3 + 2] = v.z;
  }
  const int nt = static_cast<int>(geometry.TriangleCount());
  const int* tris = geometry.indices.data();
  std::vector<unsigned char> givenAreas(geometry.areas.size());
  for (size_t t = 0; t < geometry.areas.size(); ++t) givenAreas[t] = static_cast<unsigned char>(geometry.areas[t]);
  const std::array<float, 6> key{s.agentRadius, s.agentHeight, s.agentClimb, s.agentMaxSlope, s.cellSize, s.cellHeight};
  // The bytes are reused but not the mesh: each instance still gets its own through InitFrom.
  if (auto built = FindBuilt(verts, geometry.indices, givenAreas, key)) {
    if (!InitFrom(built->data, out, error)) return false;
    out.boundsMin = built->boundsMin;
    out.boundsMax = built->boundsMax;
    return true;
  }

  rcConfig cfg{};
  cfg.cs = s.cellSize;
  cfg.ch = s.cellHeight;
  cfg.walkableSlopeAngle = s.agentMaxSlope;
  // Recast wants these in whole cells. Height and radius round up and climb rounds down, so
  // rounding errs towards refusing tight spots. With the default settings, height 2.0 / 0.1 gives
  // 20, climb 0.4 / 0.1 gives 4, and radius 0.5 / 0.2 = 2.5 becomes 3 cells, or 0.6 units.
  cfg.walkableHeight = static_cast<int>(std::ceil(s.agentHeight / cfg.ch));
  cfg.walkableClimb = static_cast<int>(std::floor(s.agentClimb / cfg.ch));
  cfg.walkableRadius = static_cast<int>(std::ceil(s.agentRadius / cfg.cs));
  cfg.maxEdgeLen = static_cast<int>(12.0f / cfg.cs);
  cfg.maxSimplificationError = 1.3f;
  // Areas are counted in cells, so their real size follows cellSize: at 0.2, 64 cells cover 2.56
  // square units and 400 cells cover 16.
  cfg.minRegionArea = 8 * 8;
  cfg.mergeRegionArea = 20 * 20;
  cfg.maxVertsPerPoly = DT_VERTS_PER_POLYGON;
  cfg.detailSampleDist = cfg.cs * 6.0f;
  cfg.detailSampleMaxError = cfg.ch;
  // Bounds take in every vertex, even one no triangle uses, so a stray far vertex enlarges the
  // grid.
  rcCalcBounds(verts.data(), nv, cfg.bmin, cfg.bmax);
  rcCalcGridSize(cfg.bmin, cfg.bmax, cfg.cs, &cfg.width, &cfg.height);
  // Limits memory and build time. At a cell size of 0.2 the largest square is 4000 by 4000 cells,
  // or 800 by 800 units. The product is taken in 64 bits because two large int sides could
  // overflow.
  if (cfg.width <= 0 || cfg.height <= 0 || static_cast<int64_t>(cfg.width) * cfg.height > 16'000'000) {
    error = "geometry too large for the cell size";
    return false;
  }

  BuildContext ctx;
  // Joins the name of the failed step with Recast's first error, if it logged one.
  auto fail = [&](const char* step) {
    error = std::string(step) + (ctx.firstError.empty() ? "" : ": " + ctx.firstError);
    return false;
  };
  std::unique_ptr<rcHeightfield, HeightfieldDeleter> hf(rcAllocHeightfield());
  if (!hf || !rcCreateHeightfield(&ctx, *hf, cfg.width, cfg.height, cfg.bmin, cfg.bmax, cfg.cs, cfg.ch))
    return fail("heightfield");
  // Starts as unwalkable because the marking call only sets triangles that are flat enough and
  // leaves the others as they were.
  std::vector<unsigned char> areas(static_cast<size_t>(nt), RC_NULL_AREA);
  rcMarkWalkableTriangles(&ctx, cfg.walkableSlopeAngle, verts.data(), nv, tris, nt, areas.data());
  // Has to follow the slope marking, which would otherwise turn flat blocking triangles walkable
  // again. They are still rasterized below and so remain solid. The double bound allows an area
  // list shorter or longer than the triangle list.
  for (size_t t = 0; t < geometry.areas.size() && t < areas.size(); ++t)
    if (geometry.areas[t] == NavArea::Blocking) areas[t] = RC_NULL_AREA;
  if (!rcRasterizeTriangles(&ctx, verts.data(), nv, tris, areas.data(), nt, *hf, cfg.walkableClimb))
    return fail("rasterize");
  // This filter must run before the ledge filter, as it would otherwise undo some of that one's
  // results.
  rcFilterLowHangingWalkableObstacles(&ctx, cfg.walkableClimb, *hf);
  rcFilterLedgeSpans(&ctx, cfg.walkableHeight, cfg.walkableClimb, *hf);
  rcFilterWalkableLowHeightSpans(&ctx, cfg.walkableHeight, *hf);

  std::unique_ptr<rcCompactHeightfield, CompactDeleter> chf(rcAllocCompactHeightfield());
  if (!chf || !rcBuildCompactHeightfield(&ctx, cfg.walkableHeight, cfg.walkableClimb, *hf, *chf))
    return fail("compact heightfield");
  // The compact form replaces the heightfield, so its memory is released before the remaining
  // steps.
  hf.reset();
  // Shrinks the walkable area by the agent's radius, so that path queries can treat the agent as a
  // point.
  if (!rcErodeWalkableArea(&ctx, cfg.walkableRadius, *chf)) return fail("erode");
  // The watershed partitioning in rcBuildRegions reads this distance field, so it has to be built
  // first.
  if (!rcBuildDistanceField(&ctx, *chf)) return fail("distance field");
  // Watershed: the fewest, roundest polygons, so the fastest paths, at a build cost that fits.
  if (!rcBuildRegions(&ctx, *chf, 0, cfg.minRegionArea, cfg.mergeRegionArea)) return fail("regions");

  std::unique_ptr<rcContourSet, ContourDeleter> cset(rcAllocContourSet());
  if (!cset || !rcBuildContours(&ctx, *chf, cfg.maxSimplificationError, cfg.maxEdgeLen, *cset)) return fail("contours");
  std::unique_ptr<rcPolyMesh, PolyMeshDeleter> pmesh(rcAllocPolyMesh());
  if (!pmesh || !rcBuildPolyMesh(&ctx, *cset, cfg.maxVertsPerPoly, *pmesh)) return fail("polygon mesh");
  std::unique_ptr<rcPolyMeshDetail, DetailDeleter> dmesh(rcAllocPolyMeshDetail());
  if (!dmesh || !rcBuildPolyMeshDetail(&ctx, *pmesh, *chf, cfg.detailSampleDist, cfg.detailSampleMaxError, *dmesh))
    return fail("detail mesh");
  // Input that is all blocking or too steep ends here, with a clearer reason than the general
  // failure dtCreateNavMeshData would give.
  if (pmesh->npolys == 0) {
    error = "nothing walkable";
    return false;
  }
  // Detour stores vertex indices in 16 bits and refuses meshes of this size.
  if (pmesh->nverts >= 0xffff) {
    error = "too many vertices for one mesh";
    return false;
  }
  for (int i = 0; i < pmesh->npolys; ++i) {
    if (pmesh->areas[i] == RC_WALKABLE_AREA) pmesh->areas[i] = 0;
    // Recast leaves the flags at zero, and the filter skips polygons without a matching flag.
    pmesh->flags[i] = kWalkFlag;
  }

  dtNavMeshCreateParams params{};
  params.verts = pmesh->verts;
  params.vertCount = pmesh->nverts;
  params.polys = pmesh->polys;
  params.polyAreas = pmesh->areas;
  params.polyFlags = pmesh->flags;
  params.polyCount = pmesh->npolys;
  params.nvp = pmesh->nvp;
  params.detailMeshes = dmesh->meshes;
  params.detailVerts = dmesh->verts;
  params.detailVertsCount = dmesh->nverts;
  params.detailTris = dmesh->tris;
  params.detailTriCount = dmesh->ntris;
  // Agent sizes are in world units here, unlike the cell counts in cfg.
  params.walkableHeight = s.agentHeight;
  params.walkableRadius = s.agentRadius;
  params.walkableClimb = s.agentClimb;
  rcVcopy(params.bmin, pmesh->bmin);
  rcVcopy(params.bmax, pmesh->bmax);
  params.cs = cfg.cs;
  params.ch = cfg.ch;
  params.buildBvTree = true;
  unsigned char* data = nullptr;
  int dataSize = 0;
  if (!dtCreateNavMeshData(&params, &data, &dataSize)) {
    error = "navmesh data";
    return false;
  }
  auto built = std::make_shared<BuiltMesh>();
  built->verts = std::move(verts);
  built->indices = geometry.indices;
  built->areas = std::move(givenAreas);
  built->settings = key;
  // Detour's buffer is copied into the cache entry and freed at once; InitFrom then makes the
  // mesh's own copy from the entry.
  built->data.assign(data, data + dataSize);
  dtFree(data);
  built->boundsMin = {pmesh->bmin[0], pmesh->bmin[1], pmesh->bmin[2]};
  built->boundsMax = {pmesh->bmax[0], pmesh->bmax[1], pmesh->bmax[2]};
  if (!InitFrom(built->data, out, error)) return false;
  out.boundsMin = built->boundsMin;
  out.boundsMax = built->boundsMax;
  // Kept only after a mesh was made from the bytes, so data that fails to load does not enter the
  // cache.
  KeepBuilt(std::move(built));
  return true;
}

// Returns null, with `ref` 0 and `nearest` unwritten, when no mesh has a polygon in reach.
// Otherwise `ref` is valid only with the returned instance's own mesh and query.
Navigation::Impl::Instance* Navigation::Impl::Nearest(const Vector3& point, const float* ext, dtPolyRef& ref,
                                                      float* nearest) {
  Instance* best = nullptr;
  float bestDistance = 0.0f;
  ref = 0;
  const float p[3] = {point.x, point.y, point.z};
  for (Instance& instance : instances) {
    // Skip meshes whose bounds are out of reach.
    if (point.x + ext[0] < instance.boundsMin.x || point.x - ext[0] > instance.boundsMax.x ||
        point.y + ext[1] < instance.boundsMin.y || point.y - ext[1] > instance.boundsMax.y ||
        point.z + ext[2] < instance.boundsMin.z || point.z - ext[2] > instance.boundsMax.z)
      continue;
    dtPolyRef found = 0;
    float at[3];
    // The search can succeed and still find no polygon in the box, hence the second test.
    if (dtStatusFailed(instance.query->findNearestPoly(p, ext, &filter, &found, at)) || !found) continue;
    const float d = dtVdistSqr(p, at);
    // Squared distances are enough for comparing. The strict test lets the earlier added mesh win
    // a tie, as where two meshes overlap.
    if (!best || d < bestDistance) {
      best = &instance;
      bestDistance = d;
      ref = found;
      dtVcopy(nearest, at);
    }
  }
  return best;
}

// ---------------------------------------------------------------------------------------------

Navigation::Navigation(Log& log) : _impl(std::make_unique<Impl>(log)) {}

Navigation::~Navigation() = default;

// Nothing is stored when the build fails: the reason is logged, copied to `error` if given, and a
// default handle is returned.
NavDataHandle Navigation::AddData(const NavGeometry& geometry, const NavMeshSettings& settings, const Vector3& position,
                                  std::string* error) {
  Impl::Instance instance;
  std::string why;
  if (!_impl->Build(geometry, settings, position, instance, why)) {
    _impl->log.Error("Navmesh build failed: " + why);
    if (error) *error = why;
    return {};
  }
  // Ids count up and are not reset by RemoveData or Clear, so an old handle does not come to name
  // a newer mesh.
  instance.handle = NavDataHandle{_impl->nextId++};
  const NavDataHandle handle = instance.handle;
  _impl->instances.push_back(std::move(instance));
  return handle;
}

bool Navigation::RemoveData(NavDataHandle handle) {
  if (!handle.Valid()) return false;
  const size_t before = _impl->instances.size();
  std::erase_if(_impl->instances, [&](const Impl::Instance& i) { return i.handle == handle; });
  return _impl->instances.size() != before;
}

bool Navigation::HasData(NavDataHandle handle) const {
  return handle.Valid() && std::any_of(_impl->instances.begin(), _impl->instances.end(),
                                       [&](const Impl::Instance& i) { return i.handle == handle; });
}

size_t Navigation::DataCount() const { return _impl->instances.size(); }

void Navigation::Clear() { _impl->instances.clear(); }

// Negative extents are raised to zero: (-1, 2, 1) becomes (0, 2, 1).
void Navigation::SetQueryExtents(const Vector3& halfExtents) { _impl->extents = glm::max(halfExtents, Vector3(0.0f)); }

Vector3 Navigation::QueryExtents() const { return _impl->extents; }

const NavQueryStats& Navigation::Stats() const { return _impl->stats; }

void Navigation::ResetStats() { _impl->stats = {}; }

void Navigation::SetQueryTiming(bool on) {
  // Turning timing on twice keeps the running clock; turning it off leaves the seconds gathered so
  // far.
  if (on && !_impl->timer) _impl->timer = std::make_unique<SteadyClock>();
  if (!on) _impl->timer.reset();
}

bool Navigation::QueryTiming() const { return _impl->timer != nullptr; }

bool Navigation::CalculatePath(const Vector3& start, const Vector3& end, NavPath& path) {
  ++_impl->stats.pathQueries;
  // Destroyed after Path has returned, so the whole search is timed, early failures included.
  const Impl::Timed timed(*_impl, _impl->stats.pathSeconds);
  return _impl->Path(start, end, path);
}

bool Navigation::SamplePosition(const Vector3& point, float maxDistance, NavMeshHit& hit) {
  ++_impl->stats.sampleQueries;
  const Impl::Timed timed(*_impl, _impl->stats.sampleSeconds);
  return _impl->Sample(point, maxDistance, hit);
}

// Returns true only for a complete path. A partial one returns false but still fills the corners
// and sets the status, so a caller that accepts partial routes must look at `path` and not just at
// the result.
bool Navigation::Impl::Path(const Vector3& start, const Vector3& end, NavPath& path) {
  path.Clear();
  if (!Finite(start) || !Finite(end)) return false;
  Impl& im = *this;
  const float ext[3] = {im.extents.x, im.extents.y, im.extents.z};
  dtPolyRef startRef = 0;
  float startPos[3];
  Impl::Instance* instance = im.Nearest(start, ext, startRef, startPos);
  if (!instance) return false;
  dtNavMeshQuery& q = *instance->query;
  const float e[3] = {end.x, end.y, end.z};
  dtPolyRef endRef = 0;
  float endPos[3];
  // The end is looked up only on the mesh chosen for the start, so a path does not cross from one
  // instance to another even where they touch.
  if (dtStatusFailed(q.findNearestPoly(e, ext, &im.filter, &endRef, endPos)) || !endRef) return false;

  int count = 0;
  const dtStatus status =
      q.findPath(startRef, endRef, startPos, endPos, &im.filter, im.polys.data(), &count, kMaxPathPolys);
  if (dtStatusFailed(status) || count == 0) return false;
  // A search that can't reach the end still succeeds, with polygons leading towards it. Checking
  // the last polygon also catches a list cut off at kMaxPathPolys.
  bool complete = im.polys[static_cast<size_t>(count - 1)] == endRef && !dtStatusDetail(status, DT_PARTIAL_RESULT);
  // A partial path aims at the point of its last polygon closest to the wanted end, since the end
  // itself lies outside the polygons found.
  float target[3];
  if (complete)
    dtVcopy(target, endPos);
  else if (dtStatusFailed(q.closestPointOnPoly(im.polys[static_cast<size_t>(count - 1)], endPos, target, nullptr)))
    return false;
  int corners = 0;
  // Pulls the polygon list into straight segments, giving corner points from startPos to `target`.
  const dtStatus straightStatus = q.findStraightPath(startPos, target, im.polys.data(), count, im.straight.data(),
                                                     nullptr, nullptr, &corners, kMaxCorners, 0);
  if (dtStatusFailed(straightStatus) || corners == 0) return false;
  // With more than kMaxCorners corners the list stops short of the target, so the path is
  // downgraded to partial.
  if (dtStatusDetail(straightStatus, DT_BUFFER_TOO_SMALL)) complete = false;
  path.corners.resize(static_cast<size_t>(corners));
  for (int i = 0; i < corners; ++i) {
    const float* c = &im.straight[static_cast<size_t>(i) * 3];
    path.corners[static_cast<size_t>(i)] = {c[0], c[1], c[2]};
  }
  path.status = complete ? NavPathStatus::Complete : NavPathStatus::Partial;
  return complete;
}

bool Navigation::Impl::Sample(const Vector3& point, float maxDistance, NavMeshHit& hit) {
  hit = {};
  if (!Finite(point) || !(maxDistance >= 0.0f)) return false;
  // The search box is a cube and reaches past the allowed distance at its corners. With
  // maxDistance 1, a point found at offset (0.9, 0, 0.9) is about 1.27 away and is refused below;
  // the small margin there absorbs rounding.
  const float ext[3] = {maxDistance, maxDistance, maxDistance};
  dtPolyRef ref = 0;
  float at[3];
  if (!Nearest(point, ext, ref, at)) return false;
  const Vector3 position{at[0], at[1], at[2]};
  const float distance = glm::length(position - point);
  if (distance > maxDistance + 1e-4f) return false;
  hit.position = position;
  hit.distance = distance;
  hit.hit = true;
  return true;
}

// The pointer stays owned by the Navigation and is valid until that data is removed or cleared or
// the Navigation is destroyed; an unknown handle gives null.
const dtNavMesh* NavigationAccess::DetourMesh(const Navigation& navigation, NavDataHandle handle) {
  for (const auto& i : navigation._impl->instances)
    if (i.handle == handle) return i.mesh.get();
  return nullptr;
}

}  // namespace engine
