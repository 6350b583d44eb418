#pragma once
// Level files (content/levels/<Name>.json): reading and validating them into a LevelData record, and
// building a level scene from one. content/README.md describes the format.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/camera.h"
#include "engine/math.h"
#include "engine/navigation/nav_geometry.h"
#include "engine/scene.h"
#include "engine/ui.h"
#include "game/content/content_json.h"
#include "game/content/game_settings.h"
#include "game/content/level_data.h"

namespace Sources {

struct LevelBox {
  std::string name;
  engine::Vector3 position{0.0f};
  engine::Vector3 size{1.0f};
  float rotationY = 0.0f;  // degrees about the vertical axis
};

struct LevelCanvas {
  std::string name;
  engine::RenderMode renderMode = engine::RenderMode::ScreenSpaceOverlay;
  float planeDistance = 1.0f;
  int sortingOrder = 0;
  bool enabled = true;
};

struct LevelOreVein {
  std::string name;
  engine::Vector3 position{0.0f};
  int oreAmount = 0;
  float minePeriod = 1.0f;
  float collectRange = 0.0f;
  float playerDetectionRange = 0.0f;
  std::string ingotPrefab;
  int minerHealth = 1;
};

struct LevelSpawnerPoint {
  std::string name;
  engine::Vector3 position{0.0f};
  EnemySpawnerData::EnemyType type = EnemySpawnerData::EnemyType::Mele;
  int maximumSpawnCount = 0;
  float spawnInterval = 0.0f;
  int batch = 3;
};

struct LevelSpawnerGroup {
  int level = 0;
  std::vector<std::string> spawners;
};

// A level file, validated. Building a scene from it cannot fail.
struct LevelData {
  std::string name;
  engine::NavMeshSettings navMeshSettings;
  LevelBox floor;
  std::vector<LevelBox> walls;
  std::vector<LevelBox> seeThroughObstacles;
  int playerCount = 0;
  std::vector<engine::Vector3> spawnPoints;
  std::vector<engine::Vector3> patrolList;
  engine::Vector3 cameraOffset{0.0f};
  float cameraPitch = 0.0f;
  float cameraFieldOfView = 60.0f;
  std::string levelCanvas;
  std::vector<LevelCanvas> canvases;
  int maxLevel = 0;
  int experienceFactor = 0;
  int initialLevel = 1;
  std::vector<LevelOreVein> oreVeins;
  std::vector<LevelSpawnerPoint> spawners;
  std::vector<LevelSpawnerGroup> levelSpawners;
  // Floor, walls and see-through obstacles as solid boxes, ready for the navmesh build.
  engine::NavGeometry navGeometry;

  int TotalOre() const;
};

// The canvas the game finds by path.
inline constexpr const char* kInLevelCanvasPath = "/LevelDesign/InLevelCanvas";

// Reads and validates a level file. The level's "name" must equal the file's stem. On failure the one
// message is returned and logged at error level.
Loaded<LevelData> LoadLevelFile(const std::filesystem::path& file, const SettingsContent& settings,
                                engine::World& world);
// The same from text; `label` names the file in messages, `expectedName` (if not empty) is the name
// the level must have.
Loaded<LevelData> ParseLevel(std::string_view text, std::string_view label, std::string_view expectedName,
                             const SettingsContent& settings, engine::World& world);

// The objects of a built level that the game's components go on.
struct LevelObjects {
  engine::SceneObject* gameManager = nullptr;
  engine::SceneObject* levelManager = nullptr;
  engine::SceneObject* experienceSystem = nullptr;
  engine::SceneObject* oreVeins = nullptr;
  engine::SceneObject* levelDesign = nullptr;
  // Parent of the spawner points (each with an EnemySpawnerData), holding the SpawnerControllerData.
  engine::SceneObject* spawners = nullptr;
  engine::Canvas* levelCanvas = nullptr;
  engine::Camera* camera = nullptr;
};

// Creates the level's objects in the scene being built (call from a scene builder).
LevelObjects BuildLevelScene(const LevelData& level, const std::shared_ptr<const SettingsContent>& settings,
                             engine::World& world);

// Adds the components that run a level to its objects, in the scene being built.
using LevelWiring = std::function<void(const LevelData& level, const LevelObjects& objects, engine::World& world)>;

// A scene builder that loads, validates and builds the level file on every load, then calls `wire`
// (when set). A faulty file builds nothing: the load fails with the message logged.
engine::SceneBuilder LevelSceneBuilder(std::filesystem::path file, std::shared_ptr<const SettingsContent> settings,
                                       LevelWiring wire = {});

// LevelController's Levels: the level names in play order, from content/levels/levels.json. Every
// name must be a plain file name with a level file next to the list.
Loaded<std::vector<std::string>> LoadLevelList(const std::filesystem::path& file, engine::World& world);

// The build list: 0 "Start", 1 "Lobby", then one entry per level, in `levels` order, each built from
// `<levelsDir>/<name>.json`.
std::vector<engine::SceneEntry> MakeBuildList(engine::SceneBuilder start, engine::SceneBuilder lobby,
                                              const std::vector<std::string>& levels,
                                              const std::filesystem::path& levelsDir,
                                              const std::shared_ptr<const SettingsContent>& settings,
                                              const LevelWiring& wire = {});

}  // namespace Sources
