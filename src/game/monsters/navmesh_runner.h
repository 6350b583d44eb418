#pragma once
// Walks a running monster along a navmesh path toward its target, one tick at a time, turning toward
// each corner and moving along its facing. A new path is made only when the target has moved more
// than a unit, the path is used up, or the last query failed.

#include <cstdint>

#include "engine/math.h"
#include "engine/navigation/navigation.h"
#include "engine/object.h"
#include "net/net_object.h"

namespace engine {
class Rigidbody;
}

namespace Sources::Monster {

class MonsterController;

class NavmeshRunner : public net::NetComponent {
 public:
  // Forward speed while running, units per second; set by the kind component.
  float Speed = 0.0f;

  const engine::NavPath& Path() const { return _path; }
  int PathIndex() const { return _pathIndex; }
  // How many path queries this runner has made.
  uint32_t PathQueries() const { return _pathQueries; }

  void OnCreate() override;
  void OnTick() override;

 private:
  void CreateNewPath();
  engine::Vector3 MonsterPosition() const;
  void PlaceMonster(const engine::Vector3& position);

  engine::Ref<MonsterController> _monster;
  engine::Ref<engine::Rigidbody> _rigidbody;
  engine::Vector3 _storageTargetPosition{0.0f};
  engine::NavPath _path;
  int _pathIndex = 0;
  uint32_t _pathQueries = 0;
};

}  // namespace Sources::Monster
