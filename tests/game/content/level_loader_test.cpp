/*
 * Follows level content from file to running scene. The settings are loaded first because parsing
 * a level needs them; LoadLevelList gives the order of play, ParseLevel and LoadLevelFile turn
 * JSON into LevelData, and MakeBuildList turns level names into scenes that read their file when
 * loaded. The authored levels are checked as data against design limits, then as built objects
 * against that same data. Altered copies of Level2 must be refused with one message that names the
 * place of the fault, and a level that cannot be read must leave neither scene nor objects. Scene
 * loads are asynchronous, so the world is stepped once before a result is read.
 */
#include "game/content/level_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "content_test_support.h"
#include "engine/camera.h"
#include "engine/layers.h"
#include "engine/navigation/navigation.h"
#include "engine/physics/collider.h"
#include "engine/world.h"
#include "game/mining/placement_indicator.h"
#include "support/test_world.h"

namespace {

using content_test::Edit;
using content_test::Erase;
using content_test::Set;
using engine::LogLevel;
using engine::SceneObject;
using Sources::EnemySpawnerData;
using Sources::LevelData;
using EnemyType = Sources::EnemySpawnerData::EnemyType;

// In order of play. The position matters: entry i gets build index i + 2, behind Start and Lobby,
// and the growth checks compare each level with the one before it.
const std::vector<std::string> kLevels{"Level1", "Level2", "Level3", "Level4"};

// A builder for the Start and Lobby scenes, whose content does not matter to these tests: one root
// object and nothing else. The lambda keeps the bare pointer, so `root` must outlive the build
// list; the callers pass string literals.
engine::SceneBuilder Named(const char* root) {
  return [root](engine::Scene&, engine::World& w) {
    w.CreateObject(root);
    return true;
  };
}

class LevelTest : public ::testing::Test {
 protected:
  // Done in SetUp and not in a constructor because ASSERT_ macros need a function that returns
  // void. When it fails, gtest skips the test body, so no test runs with null settings.
  void SetUp() override {
    auto loaded = Sources::LoadSettingsFile(content_test::ContentDir() / "settings.json", tw.world());
    ASSERT_TRUE(loaded.Ok()) << loaded.Error();
    settings = loaded.Value();
  }

  // Gives the data alone, without a scene. The settings and the world are passed because template
  // names in the level are checked against both, and faults go to the world's log.
  Sources::Loaded<LevelData> Load(const std::string& name) {
    return Sources::LoadLevelFile(content_test::ContentDir() / "levels" / (name + ".json"), *settings, tw.world());
  }

  // Loads by name from the current build list, so that list has to be set first. Null stands both
  // for a load that failed and for one not finished after a single step; callers assert on it and
  // so catch either.
  engine::Scene* LoadScene(const std::string& name) {
    auto task = tw->Scenes().LoadSceneAsync(name);
    tw.Step();
    return task.IsDone() ? task.Result() : nullptr;
  }

  // Sets up names and builders only. A level's file is read when its scene is loaded, so a fault
  // in it shows up then and not here.
  void UseAuthoredBuildList() {
    tw->Scenes().SetBuildList(Sources::MakeBuildList(Named("StartRoot"), Named("LobbyRoot"), kLevels,
                                                     content_test::ContentDir() / "levels", settings));
  }

  testing_support::TestWorld tw;
  // Shared with the builders in the build list and with the scenes they make, which point into
  // this content.
  std::shared_ptr<const Sources::SettingsContent> settings;
};

// The vectors are compared element by element, so a changed order fails as well as a changed set.
TEST_F(LevelTest, LevelListIsTheFourLevelsInPlayOrder) {
  auto list = Sources::LoadLevelList(content_test::ContentDir() / "levels" / "levels.json", tw.world());
  ASSERT_TRUE(list.Ok()) << list.Error();
  EXPECT_EQ(list.Value(), kLevels);
}

// Holds the authored data to the limits a match needs. The loop carries the previous level's area
// and spawner count along, starting from 0, so Level1 only has to be non-empty and each later
// level must be strictly larger than the one before. A level that fails to load ends the whole
// test, since there is nothing to compare the next one with.
TEST_F(LevelTest, EveryAuthoredLevelLoadsAndHoldsAPlayableMatch) {
  const float oxygen = settings->gameSettings.oxygenTime;
  float previousArea = 0.0f;
  size_t previousSpawners = 0;
  for (const std::string& name : kLevels) {
    SCOPED_TRACE(name);
    auto loaded = Load(name);
    ASSERT_TRUE(loaded.Ok()) << loaded.Error();
    const LevelData& level = loaded.Value();
    EXPECT_EQ(level.name, name);
    EXPECT_EQ(level.spawnPoints.size(), 2u);
    EXPECT_EQ(level.playerCount, 2);
    EXPECT_GE(level.patrolList.size(), 3u);
    EXPECT_GE(level.walls.size(), 5u) << "perimeter and at least one wall inside";
    EXPECT_FALSE(level.seeThroughObstacles.empty());
    EXPECT_EQ(level.initialLevel, 1);
    EXPECT_FALSE(level.navGeometry.Empty());
    // A box is 6 faces of 2 triangles with 3 indices each, 36 in all. The 1 is the floor; walls
    // and see-through obstacles add a box each. Five walls and one obstacle would give 36 × 7 =
    // 252.
    EXPECT_EQ(level.navGeometry.indices.size(), 36u * (1 + level.walls.size() + level.seeThroughObstacles.size()));

    // Grows in size and pressure, within the 120 m square the navmesh budget is set for.
    const float area = level.floor.size.x * level.floor.size.z;
    EXPECT_LE(level.floor.size.x, 120.0f);
    EXPECT_LE(level.floor.size.z, 120.0f);
    EXPECT_GT(area, previousArea);
    EXPECT_GT(level.spawners.size(), previousSpawners);
    previousArea = area;
    previousSpawners = level.spawners.size();

    std::set<EnemyType> kinds;
    // A set, so many spawners of one kind count once.
    for (const auto& s : level.spawners) kinds.insert(s.type);
    if (name == "Level1") {
      EXPECT_EQ(kinds, std::set<EnemyType>{EnemyType::Mele}) << "the tutorial keeps to one kind";
    } else {
      EXPECT_EQ(kinds.size(), 3u) << "every kind of monster";
    }
    // Every spawner is switched on by some level-up.
    std::set<std::string> switched;
    // One spawner may appear in several groups, hence the set. Comparing sizes is enough because
    // the parser refuses a group that names an unknown spawner: equal counts mean that none was
    // left out.
    for (const auto& g : level.levelSpawners) switched.insert(g.spawners.begin(), g.spawners.end());
    EXPECT_EQ(switched.size(), level.spawners.size());

    // Each vein is mined out well inside the oxygen budget, leaving time to walk and fight.
    EXPECT_GT(level.TotalOre(), 0);
    // oreAmount × minePeriod is the time to empty the vein. With 300 s of oxygen the limit is 150
    // s, so 15 ore at a period of 10 s would just pass.
    for (const auto& v : level.oreVeins) EXPECT_LE(v.oreAmount * v.minePeriod, oxygen / 2) << v.name;
  }
}

// Compares ore with Level4 alone; that the floor area grows from level to level is checked in the
// test above.
TEST_F(LevelTest, TheTutorialIsTheSmallestLevel) {
  auto l1 = Load("Level1");
  auto l4 = Load("Level4");
  ASSERT_TRUE(l1.Ok() && l4.Ok());
  EXPECT_LT(l1.Value().TotalOre(), l4.Value().TotalOre());
  EXPECT_EQ(l1.Value().experienceFactor, 70);
}

// No scene is loaded here: names and indices come from the list itself. Level1 gets index 2 and
// Level4 index 5.
TEST_F(LevelTest, BuildListPutsTheLevelsAfterStartAndLobby) {
  UseAuthoredBuildList();
  const auto& list = tw->Scenes().BuildList();
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[0].name, "Start");
  EXPECT_EQ(list[1].name, "Lobby");
  for (size_t i = 0; i < kLevels.size(); ++i) EXPECT_EQ(tw->Scenes().BuildIndexOf(kLevels[i]), static_cast<int>(i + 2));
}

// Builds the levels one after another in the same world and unloads each at the end of its turn.
// Without the unload, the searches for a single object of a type could find the previous level's,
// and the navigation data would add up.
TEST_F(LevelTest, EveryAuthoredLevelBuildsItsScene) {
  UseAuthoredBuildList();
  for (const std::string& name : kLevels) {
    SCOPED_TRACE(name);
    // Read separately from the scene, whose builder reads the file for itself. The comparisons
    // below are therefore between two readings of one file.
    auto data = Load(name);
    ASSERT_TRUE(data.Ok());
    const LevelData& level = data.Value();
    engine::Scene* scene = LoadScene(name);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->BuildIndex(), tw->Scenes().BuildIndexOf(name));

    SceneObject* canvasObject = tw->FindByPath(Sources::kInLevelCanvasPath, true);
    ASSERT_NE(canvasObject, nullptr);
    auto* canvas = canvasObject->Get<engine::Canvas>();
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(canvas->renderMode, engine::RenderMode::ScreenSpaceCamera);
    EXPECT_FALSE(canvas->Enabled()) << "enabled when the match starts";
    SceneObject* cameraObject = tw->FindByPath("/CameraRig/Main Camera");
    ASSERT_NE(cameraObject, nullptr);
    EXPECT_EQ(canvas->worldCamera.Get(), cameraObject->Get<engine::Camera>());
    EXPECT_EQ(engine::Camera::Main(tw.world()), cameraObject->Get<engine::Camera>());

    // See-through obstacles carry the "Wall" tag too and differ from walls by their layer, which
    // is why the expected total is the sum of both lists.
    auto walls = tw->FindAllWithTag("Wall");
    EXPECT_EQ(walls.size(), level.walls.size() + level.seeThroughObstacles.size());
    size_t seeThrough = 0;
    for (SceneObject* w : walls) {
      ASSERT_NE(w->Get<engine::Collider>(), nullptr) << w->Path();
      // NameToLayer's result is dereferenced unchecked, so the layer name must exist.
      if (w->Layer() == *engine::NameToLayer("CameraObstacle")) ++seeThrough;
    }
    EXPECT_EQ(seeThrough, level.seeThroughObstacles.size());
    SceneObject* floor = tw->FindByPath("/Environment/Floor");
    ASSERT_NE(floor, nullptr);
    EXPECT_EQ(floor->Get<engine::Collider>()->size, level.floor.size);

    auto* manager = tw->FindFirst<Sources::LevelManagerData>();
    ASSERT_NE(manager, nullptr);
    // Asserted, since the loop below indexes two entries on both sides.
    ASSERT_EQ(manager->spawnPoints.size(), 2u);
    // Compared without tolerance: the points must stand exactly where the file puts them, so a
    // parent with an offset would show up here.
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(manager->spawnPoints[i]->transform.Position(), level.spawnPoints[i]);
    EXPECT_EQ(manager->patrolList.size(), level.patrolList.size());
    EXPECT_EQ(manager->cameraObject.Get(), tw->FindByPath("/CameraRig"));
    EXPECT_EQ(manager->cameraOffset, level.cameraOffset);
    EXPECT_EQ(manager->levelCanvas.Get(), canvas);

    auto* gm = tw->FindFirst<Sources::GameManagerData>();
    ASSERT_NE(gm, nullptr);
    // Compares addresses, not values: the scene must use the settings loaded in SetUp and not a
    // copy of them.
    EXPECT_EQ(gm->settings.get(), &settings->gameSettings);
    EXPECT_EQ(gm->playerCount, 2);
    auto* xp = tw->FindFirst<Sources::ExperienceSystemData>();
    ASSERT_NE(xp, nullptr);
    EXPECT_EQ(xp->maxLevel, level.maxLevel);
    EXPECT_EQ(xp->experienceFactor, level.experienceFactor);

    auto spawners = tw->FindAll<EnemySpawnerData>();
    EXPECT_EQ(spawners.size(), level.spawners.size());
    auto* controller = tw->FindFirst<Sources::SpawnerControllerData>();
    ASSERT_NE(controller, nullptr);
    ASSERT_EQ(controller->levelSpawners.size(), level.levelSpawners.size());
    // The file names spawners as text; the built table must hold references to the spawner
    // components. Order is checked as well, group by group and entry by entry.
    for (size_t g = 0; g < level.levelSpawners.size(); ++g) {
      EXPECT_EQ(controller->levelSpawners[g].level, level.levelSpawners[g].level);
      ASSERT_EQ(controller->levelSpawners[g].spawners.size(), level.levelSpawners[g].spawners.size());
      for (size_t k = 0; k < level.levelSpawners[g].spawners.size(); ++k) {
        // Stops before the next line would follow an unresolved reference.
        ASSERT_TRUE(controller->levelSpawners[g].spawners[k]);
        EXPECT_EQ(controller->levelSpawners[g].spawners[k]->Owner().Name(), level.levelSpawners[g].spawners[k]);
      }
    }

    auto veins = tw->FindAll<Sources::OreVeinData>();
    ASSERT_EQ(veins.size(), level.oreVeins.size());
    // Pairs veins by index, so it relies on the search returning them in file order. The expected
    // path shows why a vein's name may not contain '/'.
    for (size_t i = 0; i < veins.size(); ++i) {
      const auto& v = level.oreVeins[i];
      EXPECT_EQ(veins[i]->Owner().Path(), "/OreVeins/" + v.name);
      EXPECT_EQ(veins[i]->oreAmount, v.oreAmount);
      EXPECT_EQ(veins[i]->ingotPrefab, "Ingot");
      // Every reference is asserted first because the lines below follow them.
      ASSERT_TRUE(veins[i]->resourceAmountText && veins[i]->progressBar && veins[i]->spawnPoint &&
                  veins[i]->minerVisual && veins[i]->placementIndicator);
      // A fresh vein is full and shows the same number twice: 15 ore reads "15/15".
      EXPECT_EQ(veins[i]->resourceAmountText->text, std::to_string(v.oreAmount) + "/" + std::to_string(v.oreAmount));
      EXPECT_FALSE(veins[i]->minerVisual->ActiveSelf());
      // The marker above the vein bobs.
      const auto* bob = veins[i]->placementIndicator->Get<Sources::PlacementIndicator>();
      ASSERT_NE(bob, nullptr);
      EXPECT_GT(bob->distance, 0.0f);
      EXPECT_GT(bob->duration, 0.0f);
      // As a child of the vein, the spawn point moves along with it.
      EXPECT_TRUE(veins[i]->spawnPoint->transform.IsChildOf(veins[i]->GetTransform()));
    }

    auto* navigation = tw->FindFirst<Sources::LevelNavigation>();
    ASSERT_NE(navigation, nullptr);
    // Exact equality: the scene must carry the parsed geometry over unchanged.
    EXPECT_EQ(navigation->geometry.vertices, level.navGeometry.vertices);
    EXPECT_EQ(navigation->geometry.indices, level.navGeometry.indices);
    EXPECT_FLOAT_EQ(navigation->settings.agentRadius, level.navMeshSettings.agentRadius);
    EXPECT_TRUE(tw->Navigation().HasData(navigation->data));
    // One and not more, which also shows that the previous level's mesh was released.
    EXPECT_EQ(tw->Navigation().DataCount(), 1u);
    // Every player and patrol point stands on the mesh.
    for (const auto& p : level.spawnPoints) {
      engine::NavMeshHit hit;
      EXPECT_TRUE(tw->Navigation().SamplePosition(p, 0.5f, hit)) << name;
    }
    for (const auto& p : level.patrolList) {
      engine::NavMeshHit hit;
      EXPECT_TRUE(tw->Navigation().SamplePosition(p, 0.5f, hit)) << name;
    }

    auto unload = tw->Scenes().UnloadSceneAsync(scene);
    // The unload is asynchronous as well and needs its own step before the next level is loaded.
    tw.Step();
    ASSERT_TRUE(unload.IsDone());
    EXPECT_EQ(tw->FindFirst<Sources::LevelManagerData>(true), nullptr);
    // The mesh data has to go with the scene; otherwise it would stay behind and answer queries on
    // the next level.
    EXPECT_EQ(tw->Navigation().DataCount(), 0u);
  }
  // Runs after the loop, over the lines of all the levels together. Only errors fail the test;
  // lower levels are let through.
  for (const auto& line : tw.log().Lines()) EXPECT_NE(line.level, LogLevel::Error) << line.text;
}

// The coordinates are those of the authored Level2. Moving the west lane wall or the outer wall in
// that file means working these numbers out again.
TEST_F(LevelTest, PathsOnAnAuthoredLevelGoAroundItsWalls) {
  UseAuthoredBuildList();
  ASSERT_NE(LoadScene("Level2"), nullptr);
  engine::Navigation& nav = tw->Navigation();
  engine::NavPath path;

  // Either side of the west lane wall (x = -12, z from -9 to 17): the path bends round one of its ends.
  const engine::Vector3 west{-15.0f, 0.0f, 4.0f}, east{-9.0f, 0.0f, 4.0f};
  ASSERT_TRUE(nav.CalculatePath(west, east, path));
  // A straight path has just its two end points, so a third corner proves a bend.
  ASSERT_GT(path.corners.size(), 2u);
  float length = 0.0f;
  for (size_t i = 1; i < path.corners.size(); ++i) length += engine::Distance(path.corners[i - 1], path.corners[i]);
  // The direct way is 6 m. Both ends of the wall are 13 m away along z, so any way round takes
  // more than 26 m; 24 leaves some slack.
  EXPECT_GT(length, 2.0f * 12.0f);
  // Each corner lies past an end of the wall or more than 0.5 m to the side of its centre line, so
  // none is inside it.
  for (const auto& c : path.corners) EXPECT_TRUE(c.z < -9.0f || c.z > 17.0f || std::abs(c.x + 12.0f) > 0.5f);

  // Beyond the level's outer wall there is no mesh to reach.
  EXPECT_FALSE(nav.CalculatePath(west, {0.0f, 0.0f, 40.0f}, path));

  engine::NavMeshHit hit;
  EXPECT_TRUE(nav.SamplePosition({-9.0f, 0.0f, 4.0f}, 1.0f, hit));
  // Open ground: the sample must come back almost where it was asked for. Height is left out of
  // the comparison.
  EXPECT_NEAR(hit.position.x, -9.0f, 0.05f);
  EXPECT_NEAR(hit.position.z, 4.0f, 0.05f);
  // From inside the wall the nearest walkable point lies beside it, at least the agent's radius out.
  ASSERT_TRUE(nav.SamplePosition({-12.0f, 0.0f, 4.0f}, 3.0f, hit));
  // Half the wall's thickness plus the agent's radius, less 0.2 m of slack for the mesh's rough
  // edges: at least 0.8 m from the centre line.
  EXPECT_GE(std::abs(hit.position.x + 12.0f), 0.5f + 0.5f - 0.2f);
  // A point out of reach must make the search fail and not snap back to the level.
  EXPECT_FALSE(nav.SamplePosition({0.0f, 0.0f, 45.0f}, 3.0f, hit));
}

// Looks at the vertices themselves, without building a scene. Level3 must contain a rotated wall,
// or the test stops at the assertion.
TEST_F(LevelTest, WallsAreRotatedBoxesInTheNavGeometry) {
  auto level = Load("Level3");
  ASSERT_TRUE(level.Ok());
  auto it = std::find_if(level.Value().walls.begin(), level.Value().walls.end(),
                         [](const Sources::LevelBox& b) { return b.rotationY != 0.0f; });
  ASSERT_NE(it, level.Value().walls.end());
  // The box's 8 corners, rotated about y: its horizontal reach is beyond the unrotated half-length.
  const size_t box = 1 + static_cast<size_t>(it - level.Value().walls.begin());
  float maxZ = -1e9f;
  for (size_t k = 0; k < 8; ++k) maxZ = std::max(maxZ, level.Value().navGeometry.vertices[box * 8 + k].z);
  // Unrotated, the box would reach exactly half its z size. A box 10 m by 1 m turned by 45 degrees
  // reaches about 3.9 m instead of 0.5 m, so the extra metre demanded here shows that the rotation
  // was applied; the wall has to be long enough for that.
  EXPECT_GT(maxZ - it->position.z, it->size.z * 0.5f + 1.0f);
}

TEST_F(LevelTest, AWorldTemplateIsAKnownIngotTemplate) {
  // Registered before parsing, because the name is looked up then. The UnknownIngotTemplate row
  // below shows the refusal of a name found nowhere.
  tw->RegisterTemplate("Ingots/Gold", [](SceneObject&, engine::World&) {});
  auto doc = content_test::Apply(content_test::ReadAuthored("levels/Level2.json"),
                                 Set("/oreVeins/0/ingotPrefab", "Ingots/Gold"));
  // "Level2.json" is the label for messages, while "Level2" is the name that the document's own
  // "name" field must match.
  auto level = Sources::ParseLevel(doc.dump(), "Level2.json", "Level2", *settings, tw.world());
  ASSERT_TRUE(level.Ok()) << level.Error();
}

// One row: the changes to the authored Level2 and the single message they must lead to.
struct BrokenLevel {
  const char* name;
  // Applied in order, each to the result of the one before. A list because a row may need two
  // faults at once.
  std::vector<Edit> edits;
  const char* message;
};
void PrintTo(const BrokenLevel& c, std::ostream* os) { *os << c.name; }

// Takes its SetUp from LevelTest, so the settings are loaded before each row is parsed.
class BrokenLevelTest : public LevelTest, public ::testing::WithParamInterface<BrokenLevel> {};

TEST_P(BrokenLevelTest, IsRefusedWithOneMessage) {
  const BrokenLevel& c = GetParam();
  auto doc = content_test::ReadAuthored("levels/Level2.json");
  for (const Edit& e : c.edits) doc = content_test::Apply(doc, e);
  // SetUp has already used this log; clearing it makes the count of one below speak for ParseLevel
  // alone.
  tw.log().ClearLines();
  auto level = Sources::ParseLevel(doc.dump(), "Level2.json", "Level2", *settings, tw.world());
  ASSERT_FALSE(level.Ok());
  EXPECT_EQ(level.Error(), c.message);
  ASSERT_EQ(tw.log().Lines().size(), 1u);
  EXPECT_TRUE(tw.log().Contains(LogLevel::Error, c.message));
}

// A well-formed point on the floor, so that the row adding it breaks only the rule on the number
// of points.
const nlohmann::json kPoint = nlohmann::json::array({0.0, 0.0, 0.0});

// The rows lean on what Level2 contains. Writing to "/levelManager/spawnPoints/2" appends a third
// point because the authored list has two. "VeinNorthWest" must be the name of vein 0 for vein 1
// to be the duplicate, and level 3 must already be used by an entry before the third. A table
// entry for level 1 is refused because play starts at level 1, so the first level-up leads to 2.
// The last row fixes the reading order: navMesh comes before oreVeins, whatever the order of the
// edits.
INSTANTIATE_TEST_SUITE_P(
    Table, BrokenLevelTest,
    ::testing::Values(
        BrokenLevel{"MissingCameraOffset",
                    {Erase("/levelManager/cameraOffset")},
                    "Level2.json: $.levelManager.cameraOffset: missing field"},
        BrokenLevel{"MissingNavMeshSetting",
                    {Erase("/navMesh/agentRadius")},
                    "Level2.json: $.navMesh.agentRadius: missing field"},
        BrokenLevel{"MissingVeinField",
                    {Erase("/oreVeins/2/minePeriod")},
                    "Level2.json: $.oreVeins[2].minePeriod: missing field"},
        BrokenLevel{"OreAsText",
                    {Set("/oreVeins/0/oreAmount", "15")},
                    "Level2.json: $.oreVeins[0].oreAmount: expected an integer, got a string"},
        BrokenLevel{"ShortVector",
                    {Set("/levelManager/spawnPoints/0", nlohmann::json::array({1, 2}))},
                    "Level2.json: $.levelManager.spawnPoints[0]: expected 3 numbers, got 2"},
        BrokenLevel{"VectorOfText",
                    {Set("/walls/4/position/1", "up")},
                    "Level2.json: $.walls[4].position[1]: expected a number, got a string"},
        BrokenLevel{"WallsAsObject",
                    {Set("/walls", nlohmann::json::object())},
                    "Level2.json: $.walls: expected an array, got an object"},
        BrokenLevel{"UnknownIngotTemplate",
                    {Set("/oreVeins/1/ingotPrefab", "Gold")},
                    "Level2.json: $.oreVeins[1].ingotPrefab: unknown template \"Gold\""},
        BrokenLevel{"EmptySpawnList",
                    {Set("/levelManager/spawnPoints", nlohmann::json::array())},
                    "Level2.json: $.levelManager.spawnPoints: must not be empty"},
        BrokenLevel{"SpawnPointsBeyondPlayerCount",
                    {Set("/levelManager/spawnPoints/2", kPoint)},
                    "Level2.json: $.levelManager.spawnPoints: holds 3 points but gameManager.playerCount is 2"},
        BrokenLevel{"EmptyPatrolList",
                    {Set("/levelManager/patrolList", nlohmann::json::array())},
                    "Level2.json: $.levelManager.patrolList: must not be empty"},
        BrokenLevel{
            "NoVeins", {Set("/oreVeins", nlohmann::json::array())}, "Level2.json: $.oreVeins: must not be empty"},
        BrokenLevel{"TableNamesUnknownSpawner",
                    {Set("/spawnerController/levelSpawners/1/spawners/0", "Nobody")},
                    "Level2.json: $.spawnerController.levelSpawners[1].spawners[0]: unknown spawner \"Nobody\""},
        BrokenLevel{"TableLevelDuplicated",
                    {Set("/spawnerController/levelSpawners/2/level", 3)},
                    "Level2.json: $.spawnerController.levelSpawners[2].level: duplicate level 3 (only the first "
                    "entry would be used)"},
        BrokenLevel{"TableLevelNeverReached",
                    {Set("/spawnerController/levelSpawners/0/level", 1)},
                    "Level2.json: $.spawnerController.levelSpawners[0].level: must be from 2 to 10, got 1"},
        BrokenLevel{"TableGroupEmpty",
                    {Set("/spawnerController/levelSpawners/0/spawners", nlohmann::json::array())},
                    "Level2.json: $.spawnerController.levelSpawners[0].spawners: must not be empty"},
        BrokenLevel{"UnknownMonsterKind",
                    {Set("/spawners/0/type", "Dragon")},
                    "Level2.json: $.spawners[0].type: unknown value \"Dragon\" (expected one of Mele, Range, Jumper)"},
        BrokenLevel{"NoInLevelCanvas",
                    {Set("/canvases/0/name", "Hud")},
                    "Level2.json: $.canvases: needs a canvas named \"InLevelCanvas\""},
        BrokenLevel{"InLevelCanvasWithoutCamera",
                    {Set("/canvases/0/renderMode", "ScreenSpaceOverlay")},
                    "Level2.json: $.canvases[0].renderMode: the in-level canvas must be ScreenSpaceCamera"},
        BrokenLevel{"LevelCanvasUnknown",
                    {Set("/levelManager/levelCanvas", "Nope")},
                    "Level2.json: $.levelManager.levelCanvas: unknown canvas \"Nope\""},
        BrokenLevel{"NameMismatch",
                    {Set("/name", "Level9")},
                    "Level2.json: $.name: \"Level9\" does not match the file name \"Level2\""},
        BrokenLevel{"NameWithSlash",
                    {Set("/oreVeins/0/name", "Ore/Veins")},
                    "Level2.json: $.oreVeins[0].name: must not contain '/'"},
        BrokenLevel{"DuplicateVeinName",
                    {Set("/oreVeins/1/name", "VeinNorthWest")},
                    "Level2.json: $.oreVeins[1].name: duplicate name \"VeinNorthWest\""},
        BrokenLevel{"VeinOffTheFloor",
                    {Set("/oreVeins/0/position", nlohmann::json::array({100, 0, 0}))},
                    "Level2.json: $.oreVeins[0].position: (100, 0, 0) lies outside the floor"},
        BrokenLevel{
            "FlatWall", {Set("/walls/0/size/1", 0)}, "Level2.json: $.walls[0].size: every edge must be greater than 0"},
        BrokenLevel{"ExperienceFactorZero",
                    {Set("/experienceSystem/experienceFactor", 0)},
                    "Level2.json: $.experienceSystem.experienceFactor: must be at least 1, got 0"},
        BrokenLevel{"UnknownRootField", {Set("/extra", 1)}, "Level2.json: $.extra: unknown field"},
        BrokenLevel{"UnknownNestedField",
                    {Set("/levelManager/cameraRig/roll", 3)},
                    "Level2.json: $.levelManager.cameraRig.roll: unknown field"},
        // With two faults, the first one read is the one reported.
        BrokenLevel{"TwoFaults",
                    {Erase("/navMesh"), Set("/oreVeins/0/oreAmount", "x")},
                    "Level2.json: $.navMesh: missing field"}),
    [](const auto& info) { return std::string(info.param.name); });

// Loads a faulty file through the scene system, where the checks above called the parser directly.
// The load must end with a null scene, and the world must hold as many objects as before.
TEST_F(LevelTest, ABrokenLevelFileLoadsNothing) {
  testing_support::TempDir dir("levels");
  auto doc = content_test::Apply(content_test::ReadAuthored("levels/Level2.json"),
                                 Set("/spawnerController/levelSpawners/0/spawners/0", "Nobody"));
  // The copy is saved as Level1.json. Without the new name the parser would complain of the
  // mismatch with the file name and not of the spawner.
  doc["name"] = "Level1";
  testing_support::WriteFile(dir.path() / "Level1.json", doc.dump(2));
  tw->Scenes().SetBuildList(
      Sources::MakeBuildList(Named("StartRoot"), Named("LobbyRoot"), {"Level1"}, dir.path(), settings));
  const size_t before = tw->ObjectCount();
  tw.log().ClearLines();
  // By build index: 0 is Start, 1 is Lobby, 2 the only level. The test below loads by name, so
  // both ways are covered.
  auto task = tw->Scenes().LoadSceneAsync(2);
  tw.Step();
  ASSERT_TRUE(task.IsDone());
  EXPECT_EQ(task.Result(), nullptr);
  EXPECT_EQ(tw->ObjectCount(), before);
  EXPECT_EQ(tw->Scenes().GetSceneByName("Level1"), nullptr);
  // Two errors are expected: the parser's with the file and the place of the fault, then the scene
  // system's with the scene's name.
  EXPECT_TRUE(tw.log().Contains(LogLevel::Error, (dir.path() / "Level1.json").generic_string() +
                                                     ": $.spawnerController.levelSpawners[0].spawners[0]: unknown "
                                                     "spawner \"Nobody\""));
  EXPECT_TRUE(tw.log().Contains(LogLevel::Error, "Scene \"Level1\" failed to load"));
}

TEST_F(LevelTest, AMissingLevelFileLoadsNothing) {
  testing_support::TempDir dir("levels");
  // The folder is empty. Listing a level whose file does not exist is accepted at this point, and
  // the fault appears at the load.
  tw->Scenes().SetBuildList(
      Sources::MakeBuildList(Named("StartRoot"), Named("LobbyRoot"), {"Level1"}, dir.path(), settings));
  auto task = tw->Scenes().LoadSceneAsync("Level1");
  tw.Step();
  ASSERT_TRUE(task.IsDone());
  EXPECT_EQ(task.Result(), nullptr);
  // With no document there is no place inside it to name, so the path is the bare root "$".
  EXPECT_TRUE(
      tw.log().Contains(LogLevel::Error, (dir.path() / "Level1.json").generic_string() + ": $: cannot read the file"));
}

// One row for the level list. The file is small enough to be written out whole, so there are no
// edits to an authored copy.
struct BrokenList {
  const char* name;
  const char* json;
  const char* message;  // after "<file>: "
};
void PrintTo(const BrokenList& c, std::ostream* os) { *os << c.name; }

class BrokenLevelListTest : public LevelTest, public ::testing::WithParamInterface<BrokenList> {};

TEST_P(BrokenLevelListTest, IsRefused) {
  testing_support::TempDir dir("levels");
  // Not a valid level, but the list check only asks whether the file exists. Rows that name Level1
  // thus get past it and fail for their own fault.
  testing_support::WriteFile(dir.path() / "Level1.json", "{}");
  const auto file = dir.path() / "levels.json";
  testing_support::WriteFile(file, GetParam().json);
  auto list = Sources::LoadLevelList(file, tw.world());
  ASSERT_FALSE(list.Ok());
  // The folder is a temporary one, so the prefix of the message is put together here and the table
  // holds only the rest.
  EXPECT_EQ(list.Error(), file.generic_string() + ": " + GetParam().message);
  EXPECT_TRUE(tw.log().Contains(LogLevel::Error, list.Error()));
}

// The index in a message tells how far the check got: NoFile and Duplicate accept entry 0 and fail
// at entry 1. "../Level1" is refused for its form, with no word about a missing file, and "Lobby"
// because the build list already has a scene of that name.
INSTANTIATE_TEST_SUITE_P(
    Table, BrokenLevelListTest,
    ::testing::Values(
        BrokenList{"Empty", R"({"Levels": []})", "$.Levels: must not be empty"},
        BrokenList{"Missing", R"({})", "$.Levels: missing field"},
        BrokenList{"NoFile", R"({"Levels": ["Level1", "Level2"]})", "$.Levels[1]: no level file \"Level2.json\""},
        BrokenList{"PathInName", R"({"Levels": ["../Level1"]})",
                   "$.Levels[0]: \"../Level1\" is not a plain name (letters, digits, '_' and '-')"},
        BrokenList{"Reserved", R"({"Levels": ["Lobby"]})", "$.Levels[0]: \"Lobby\" is a reserved scene name"},
        BrokenList{"Duplicate", R"({"Levels": ["Level1", "Level1"]})", "$.Levels[1]: duplicate level \"Level1\""},
        BrokenList{"NotText", R"({"Levels": [1]})", "$.Levels[0]: expected a string, got an integer"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
