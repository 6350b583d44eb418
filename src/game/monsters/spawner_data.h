#pragma once
// Editor values of the monster spawners, set by the level file.

#include <vector>

#include "engine/component.h"
#include "engine/object.h"

namespace Sources {

// Values for one EnemySpawner point; the point is the object's position.
class EnemySpawnerData : public engine::Component {
 public:
  enum class EnemyType { Mele = 0, Range = 1, Jumper = 2 };

  EnemyType type = EnemyType::Mele;
  int maximumSpawnCount = 0;
  float spawnInterval = 0.0f;
  int batch = 3;
};

// Values for SpawnerController: which spawners each shared level switches on.
class SpawnerControllerData : public engine::Component {
 public:
  struct LevelSpawner {
    int level = 0;
    std::vector<engine::Ref<EnemySpawnerData>> spawners;
  };
  std::vector<LevelSpawner> levelSpawners;
};

}  // namespace Sources
