#pragma once
// Editor values a level scene carries for the components that run it (match manager, level manager,
// experience system, spawners, ore veins), held as plain data components that those components read.
// They have no behaviour.

#include <memory>
#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/math.h"
#include "engine/navigation/nav_geometry.h"
#include "engine/navigation/navigation.h"
#include "engine/object.h"
#include "engine/scene_object.h"
#include "engine/ui.h"
#include "game/content/game_settings.h"

namespace Sources {

// Values for GameManager.
class GameManagerData : public engine::Component {
 public:
  std::shared_ptr<const GameSettings> settings;
  int playerCount = 0;
};

// Values for LevelManager.
class LevelManagerData : public engine::Component {
 public:
  std::vector<engine::Ref<engine::SceneObject>> patrolList;
  std::vector<engine::Ref<engine::SceneObject>> spawnPoints;
  engine::Ref<engine::SceneObject> cameraObject;
  engine::Vector3 cameraOffset{0.0f};
  engine::Ref<engine::Canvas> levelCanvas;
};

// Values for ExperienceSystem.
class ExperienceSystemData : public engine::Component {
 public:
  int maxLevel = 0;
  // The experience system uses 70 on "Level1" whatever this says.
  int experienceFactor = 0;
  // Initial value of the networked Level.
  int Level = 1;
};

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

// Values for OreVein. The scene objects are children of the vein's object.
class OreVeinData : public engine::Component {
 public:
  float collectRange = 0.0f;
  float minePeriod = 1.0f;
  engine::Ref<engine::SceneObject> placementIndicator;
  int oreAmount = 0;
  engine::Ref<engine::Text> resourceAmountText;
  std::string ingotPrefab;
  engine::Ref<engine::Slider> progressBar;
  float playerDetectionRange = 0.0f;
  engine::Ref<engine::SceneObject> spawnPoint;
  engine::Ref<engine::SceneObject> minerVisual;
};

// What the level's navmesh is built from (floor walkable; walls and see-through obstacles blocking),
// and the navmesh built from it when the level loads, removed with the level.
class LevelNavigation : public engine::Component {
 public:
  engine::NavGeometry geometry;
  engine::NavMeshSettings settings;
  engine::NavDataHandle data;

  void OnDestroyed() override;
};

}  // namespace Sources
