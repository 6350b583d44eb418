#pragma once
// The navigation service of a world: navmeshes built from level geometry, added and removed at run
// time, and the path and nearest-point queries over all of them.
//
// A query point is taken onto a mesh when a polygon lies within the query extents around it (see
// SetQueryExtents); a path runs within one navmesh, the one nearest its start that also holds its end.
// CalculatePath reports found only for a path that reaches the end: a path that stops short (end on
// an island, behind a closed wall, or the path too long) is not found, though its corners up to
// where it stops are still written, with status Partial.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/math.h"
#include "engine/navigation/nav_geometry.h"

namespace engine {

class Log;

struct NavDataHandle {
  uint32_t id = 0;
  bool Valid() const { return id != 0; }
  friend bool operator==(const NavDataHandle&, const NavDataHandle&) = default;
};

enum class NavPathStatus { Invalid, Partial, Complete };

// Caller-owned and reused: queries overwrite it and keep its capacity.
struct NavPath {
  // From the start, taken onto the mesh, to the end (or to where a partial path stops).
  std::vector<Vector3> corners;
  NavPathStatus status = NavPathStatus::Invalid;
  void Clear() {
    corners.clear();
    status = NavPathStatus::Invalid;
  }
};

// What the queries of a navigation service cost: every CalculatePath and SamplePosition call is
// counted, whatever its outcome; their time (seconds of the steady clock) is added only while
// timing is on, so a run that does not ask pays no clock reads.
struct NavQueryStats {
  uint64_t pathQueries = 0;
  uint64_t sampleQueries = 0;
  double pathSeconds = 0.0;
  double sampleSeconds = 0.0;
};

struct NavMeshHit {
  Vector3 position{0.0f};
  float distance = 0.0f;
  bool hit = false;
};

class Navigation {
 public:
  explicit Navigation(Log& log);
  ~Navigation();
  Navigation(const Navigation&) = delete;
  Navigation& operator=(const Navigation&) = delete;

  // Builds a navmesh from `geometry` moved by `position` and adds it. An invalid handle (and an
  // error in the log, and in `error` when given) when nothing walkable comes out or the input is bad.
  NavDataHandle AddData(const NavGeometry& geometry, const NavMeshSettings& settings,
                        const Vector3& position = Vector3(0.0f), std::string* error = nullptr);
  // False when the handle names no data (never added, or removed already).
  bool RemoveData(NavDataHandle handle);
  bool HasData(NavDataHandle handle) const;
  size_t DataCount() const;
  void Clear();

  // True only when the path reaches the end; see above.
  bool CalculatePath(const Vector3& start, const Vector3& end, NavPath& path);
  // The nearest point of any navmesh within `maxDistance` of `point`.
  bool SamplePosition(const Vector3& point, float maxDistance, NavMeshHit& hit);

  // Half size of the box around a path's start and end in which a mesh polygon must lie; (1, 2, 1)
  // by default.
  void SetQueryExtents(const Vector3& halfExtents);
  Vector3 QueryExtents() const;

  const NavQueryStats& Stats() const;
  void ResetStats();
  // Off by default.
  void SetQueryTiming(bool on);
  bool QueryTiming() const;

 private:
  friend struct NavigationAccess;
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

}  // namespace engine
