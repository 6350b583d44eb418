#pragma once
// Spawner points of a level: once switched on, a point spawns a batch of monsters of its kind at its
// own position every spawnInterval, for maximumSpawnCount waves, and grants shared experience for each
// of its monsters that dies. SpawnerController switches groups of points on as the shared level rises.

#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/object.h"
#include "game/monsters/spawner_data.h"
#include "game/utility/timers.h"
#include "net/net_object.h"
#include "net/replicated.h"

namespace Sources {
class ExperienceSystem;
}

namespace Sources::Monster {

class MonsterController;

class EnemySpawner : public net::NetComponent {
 public:
  using EnemyType = EnemySpawnerData::EnemyType;
  // Experience for every monster of a spawner that dies.
  static constexpr int kKillExperience = 100;

  EnemyType type = EnemyType::Mele;  // editor
  int maximumSpawnCount = 0;         // editor; waves left, decremented per wave on the host
  float spawnInterval = 0.0f;        // editor
  net::Replicated<bool> Active{this};
  int batch = 3;  // editor

  void SetActive(bool active);
  void OnDeathEnemy(MonsterController* monster);
  const std::string& Prefab() const { return _prefab; }
  // Monsters this point has spawned.
  int SpawnedCount() const { return _spawned; }

  // Takes the level's values from an EnemySpawnerData on the same object, when there is one.
  void OnCreate() override;
  void OnStart() override;
  void OnTick() override;

 private:
  Repeater _repeater;
  engine::Ref<ExperienceSystem> _experienceSystem;
  std::string _prefab;
  int _spawned = 0;
};

class SpawnerController : public engine::Component {
 public:
  struct LevelSpawner {
    int level = 0;
    std::vector<engine::Ref<EnemySpawner>> spawners;
  };
  std::vector<LevelSpawner> levelSpawners;  // editor

  // Switches on the spawners of the first entry for `level`.
  void OnLevelUp(int level);

  // Takes the table from a SpawnerControllerData on the same object when none was set.
  void OnCreate() override;
  void OnStart() override;
  void OnDestroyed() override;

 private:
  engine::Ref<ExperienceSystem> _experienceSystem;
};

}  // namespace Sources::Monster
