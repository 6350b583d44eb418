#pragma once
// The level's navigation queries as monsters and bots use them: path, nearest point, a random
// reachable point, and extra navigation data added on construction and removed on request.

#include "engine/math.h"
#include "engine/navigation/nav_geometry.h"
#include "engine/navigation/navigation.h"

namespace engine {
class World;
}

namespace Sources::Monster {

class NavMeshUtility {
 public:
  NavMeshUtility() = default;
  // Adds `data` (when given) to the world's navigation at `position`; with none the level's own
  // navmesh is used unchanged.
  NavMeshUtility(engine::World& world, const engine::NavGeometry* data, const engine::Vector3& position,
                 const engine::NavMeshSettings& settings = {});

  bool CalculatePath(const engine::Vector3& startPosition, const engine::Vector3& targetPosition,
                     engine::NavPath& path) const;
  bool SamplePosition(const engine::Vector3& startPosition, engine::NavMeshHit& hit, int distance) const;
  // A random reachable point within `range` of `position` (15 tries), else `position` itself.
  engine::Vector3 GetPosition(const engine::Vector3& position, float range) const;
  void RemoveData();

 private:
  engine::World* _world = nullptr;
  engine::NavDataHandle _dataInstance;
};

}  // namespace Sources::Monster
