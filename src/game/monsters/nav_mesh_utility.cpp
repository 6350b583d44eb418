/*
 * Passes navigation queries on to the world's navigation and holds the handle of any extra data it
 * added. A default-built object has no world: its path and sample queries fail and GetPosition
 * gives back its input. Added data has to be taken out with RemoveData, as the class declares no
 * destructor for it.
 */
#include "game/monsters/nav_mesh_utility.h"

#include "engine/random.h"
#include "engine/world.h"

namespace Sources::Monster {

namespace {
constexpr int kPositionAttempts = 15;
}

NavMeshUtility::NavMeshUtility(engine::World& world, const engine::NavGeometry* data, const engine::Vector3& position,
                               const engine::NavMeshSettings& settings)
    : _world(&world) {
  // Null or empty geometry adds nothing and leaves the handle at its default.
  if (data && !data->Empty()) _dataInstance = world.Navigation().AddData(*data, settings, position);
}

bool NavMeshUtility::CalculatePath(const engine::Vector3& startPosition, const engine::Vector3& targetPosition,
                                   engine::NavPath& path) const {
  if (!_world) {
    // Cleared so the caller does not go on walking an older path's corners.
    path.Clear();
    return false;
  }
  return _world->Navigation().CalculatePath(startPosition, targetPosition, path);
}

bool NavMeshUtility::SamplePosition(const engine::Vector3& startPosition, engine::NavMeshHit& hit, int distance) const {
  if (!_world) return false;
  return _world->Navigation().SamplePosition(startPosition, static_cast<float>(distance), hit);
}

engine::Vector3 NavMeshUtility::GetPosition(const engine::Vector3& position, float range) const {
  if (!_world) return position;
  engine::Navigation& navigation = _world->Navigation();
  engine::Random& random = _world->Random();
  for (int i = 0; i < kPositionAttempts; ++i) {
    // With a range of 4, x and z each shift by -4 to 4 while the height stays; the first try that
    // finds navmesh wins.
    const float dx = random.Range(-range, range);
    const float dz = random.Range(-range, range);
    engine::NavMeshHit hit;
    if (navigation.SamplePosition({position.x + dx, position.y, position.z + dz}, range, hit)) return hit.position;
  }
  return position;
}

void NavMeshUtility::RemoveData() {
  if (_world && _dataInstance.Valid()) _world->Navigation().RemoveData(_dataInstance);
  // Forgetting the handle makes a second call harmless.
  _dataInstance = {};
}

}  // namespace Sources::Monster
