/*
 * Turns a level's JSON into a checked LevelData and then into scene objects. Reading and building
 * are separate steps: LevelReader throws FieldError at the first bad field, ReadLevel turns that
 * into a logged failure, and BuildLevelScene runs only on data that passed, so it looks names up
 * without checking them again. LevelSceneBuilder wraps both steps in a callback for the engine's
 * scene list, and MakeBuildList puts those callbacks after the two fixed scenes. The reader's
 * checks and the builder's assumptions belong together, so loosening a check means revisiting the
 * builder.
 */
#include "game/content/level_loader.h"

#include <spdlog/fmt/fmt.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <set>

#include "engine/camera.h"
#include "engine/layers.h"
#include "engine/physics/collider.h"
#include "engine/view.h"
#include "engine/world.h"
#include "game/combat/camera_shake.h"
#include "game/combat/camera_transparency.h"
#include "game/combat/damage_effect_controller.h"
#include "game/combat/target_indicator.h"
#include "game/content/looks.h"

namespace Sources {

using content::ArrayReader;
using content::FieldError;
using content::ObjectReader;
using engine::Vector3;

// Gives 0 for a level without veins; veins of 30 and 50 ore give 80.
int LevelData::TotalOre() const {
  return std::accumulate(oreVeins.begin(), oreVeins.end(), 0,
                         [](int sum, const LevelOreVein& v) { return sum + v.oreAmount; });
}

namespace {

constexpr const char* kInLevelCanvasName = "InLevelCanvas";

// Reads one level in a single pass. Every helper reports a fault by throwing FieldError with the
// path of the field, so a half-filled LevelData never leaves Read.
class LevelReader {
 public:
  LevelReader(const SettingsContent& settings, const engine::World& world) : _settings(settings), _world(world) {}

  // The order of the sections matters: later ones are checked against values stored by earlier
  // ones, first the floor, then the player count and canvases, then the level range and spawners.
  LevelData Read(ObjectReader root, std::string_view expectedName) {
    LevelData level;
    level.name = ObjectName(root, "name");
    // An empty expectedName skips this check, for callers that have no file name to compare with.
    if (!expectedName.empty() && level.name != expectedName)
      throw FieldError(root.FieldPath("name"),
                       fmt::format("\"{}\" does not match the file name \"{}\"", level.name, expectedName));
    level.navMeshSettings = NavMesh(root.Object("navMesh"));
    {
      ObjectReader floor = root.Object("floor");
      level.floor.name = "Floor";
      level.floor.position = floor.Vec3("position");
      level.floor.size = PositiveSize(floor, "size");
      floor.Finish();
    }
    // OnFloor measures against this copy, so it has to be set before spawn points, patrol points,
    // veins and spawners are read.
    _floor = level.floor;
    level.walls = Boxes(root.Array("walls", true));
    level.seeThroughObstacles = Boxes(root.Array("seeThroughObstacles", true));
    {
      ObjectReader gm = root.Object("gameManager");
      level.playerCount = gm.Int("playerCount", 1);
      gm.Finish();
    }
    // Has to come before the level manager section, which looks its levelCanvas up in this list.
    level.canvases = Canvases(root.Array("canvases", false));
    LevelManager(root.Object("levelManager"), level);
    {
      ObjectReader xp = root.Object("experienceSystem");
      // Read before the initial level because it is that value's upper bound.
      level.maxLevel = xp.Int("maxLevel", 1);
      level.experienceFactor = xp.Int("experienceFactor", 1);
      level.initialLevel = xp.Int("Level", 1, level.maxLevel);
      xp.Finish();
    }
    level.oreVeins = Veins(root.Array("oreVeins", false));
    level.spawners = Spawners(root.Array("spawners", true));
    // Goes last of the sections: it needs the spawner names as well as the initial and highest
    // level.
    level.levelSpawners = Table(root.Object("spawnerController"), level);
    root.Finish();

    // The floor is added without rotation, which is also what lets OnFloor compare plain x and z
    // ranges.
    level.navGeometry.AddBox(level.floor.position, level.floor.size, engine::IdentityRotation());
    // See-through obstacles block walking just as walls do; the two lists differ only in the scene
    // objects built from them.
    for (const auto* list : {&level.walls, &level.seeThroughObstacles})
      for (const LevelBox& b : *list)
        level.navGeometry.AddBox(b.position, b.size, engine::EulerDegrees(0, b.rotationY, 0),
                                 engine::NavArea::Blocking);
    return level;
  }

 private:
  // Names become object names, so they are looked up by path: no "/" in them.
  static std::string ObjectName(ObjectReader& o, std::string_view key) {
    std::string name = o.String(key);
    if (name.find('/') != std::string::npos) throw FieldError(o.FieldPath(key), "must not contain '/'");
    return name;
  }

  // The caller owns the set and starts a new one for each list, so a wall and a see-through
  // obstacle may share a name while two walls may not.
  static void Unique(std::set<std::string>& seen, const std::string& name, const std::string& path) {
    if (!seen.insert(name).second) throw FieldError(path, "duplicate name \"" + name + "\"");
  }

  static Vector3 PositiveSize(ObjectReader& o, std::string_view key) {
    const Vector3 s = o.Vec3(key);
    // Written as a negated "all greater than 0" so that a NaN edge is refused too; testing for "<=
    // 0" would let it through.
    if (!(s.x > 0.0f && s.y > 0.0f && s.z > 0.0f))
      throw FieldError(o.FieldPath(key), "every edge must be greater than 0");
    return s;
  }

  // Points are authored on the floor; one beside it is a slip.
  Vector3 OnFloor(const Vector3& p, const std::string& path) const {
    // Half the size on each side of the centre: a floor centred at x = 10 with size 40 spans -10
    // to 30. A point at exactly 30 passes, one at 30.5 throws. Height is not compared, so p.y may
    // have any value.
    const Vector3 h = _floor.size * 0.5f;
    const Vector3& c = _floor.position;
    if (p.x < c.x - h.x || p.x > c.x + h.x || p.z < c.z - h.z || p.z > c.z + h.z)
      throw FieldError(path, fmt::format("({}, {}, {}) lies outside the floor", p.x, p.y, p.z));
    return p;
  }

  static engine::NavMeshSettings NavMesh(ObjectReader o) {
    engine::NavMeshSettings s;
    s.agentRadius = o.FloatAtLeast("agentRadius", 0.0f, true);
    s.agentHeight = o.FloatAtLeast("agentHeight", 0.0f, true);
    s.agentClimb = o.FloatAtLeast("agentClimb", 0.0f, false);
    s.agentMaxSlope = o.FloatIn("agentMaxSlope", 0.0f, 90.0f);
    s.cellSize = o.FloatAtLeast("cellSize", 0.0f, true);
    s.cellHeight = o.FloatAtLeast("cellHeight", 0.0f, true);
    o.Finish();
    return s;
  }

  // Shared by walls and see-through obstacles. Boxes are not held to the floor area, so a wall may
  // stand on or beyond its edge.
  static std::vector<LevelBox> Boxes(const ArrayReader& list) {
    std::vector<LevelBox> out;
    std::set<std::string> names;
    for (size_t i = 0; i < list.Size(); ++i) {
      ObjectReader o = list.Object(i);
      // Declared inside the loop so that each entry starts from a fresh value; it is moved into
      // the list at the end and not used afterwards.
      LevelBox b;
      b.name = ObjectName(o, "name");
      Unique(names, b.name, o.FieldPath("name"));
      b.position = o.Vec3("position");
      b.size = PositiveSize(o, "size");
      b.rotationY = o.Float("rotationY");
      o.Finish();
      out.push_back(std::move(b));
    }
    return out;
  }

  static std::vector<LevelCanvas> Canvases(const ArrayReader& list) {
    std::vector<LevelCanvas> out;
    std::set<std::string> names;
    for (size_t i = 0; i < list.Size(); ++i) {
      ObjectReader o = list.Object(i);
      LevelCanvas c;
      c.name = ObjectName(o, "name");
      Unique(names, c.name, o.FieldPath("name"));
      // The result of the choice is cast straight to the enum, so the order of these strings must
      // stay in step with the values of engine::RenderMode.
      c.renderMode = static_cast<engine::RenderMode>(
          o.Choice("renderMode", {"ScreenSpaceOverlay", "ScreenSpaceCamera", "WorldSpace"}));
      // The in-level canvas is projected through the level camera.
      if (c.name == kInLevelCanvasName && c.renderMode != engine::RenderMode::ScreenSpaceCamera)
        throw FieldError(o.FieldPath("renderMode"), "the in-level canvas must be ScreenSpaceCamera");
      c.planeDistance = o.FloatAtLeast("planeDistance", 0.0f, true);
      c.sortingOrder = o.Int("sortingOrder");
      c.enabled = o.Bool("enabled");
      o.Finish();
      out.push_back(std::move(c));
    }
    // Checked after the loop because the canvas may stand anywhere in the list. The error names
    // the list itself, as there is no single entry to blame.
    if (!names.contains(kInLevelCanvasName))
      throw FieldError(list.Path(), fmt::format("needs a canvas named \"{}\"", kInLevelCanvasName));
    return out;
  }

  // Fills the level in place and relies on playerCount and canvases being there already. It is not
  // static because OnFloor needs the stored floor.
  void LevelManager(ObjectReader o, LevelData& level) const {
    {
      ArrayReader points = o.Array("spawnPoints", false);
      // ItemPath puts the index into the error, so a point off the floor can be found in the file.
      for (size_t i = 0; i < points.Size(); ++i)
        level.spawnPoints.push_back(OnFloor(points.Vec3(i), points.ItemPath(i)));
      // A match waits for as many players as there are spawn points.
      if (static_cast<int>(points.Size()) != level.playerCount)
        throw FieldError(o.FieldPath("spawnPoints"), fmt::format("holds {} points but gameManager.playerCount is {}",
                                                                 points.Size(), level.playerCount));
    }
    {
      // Roaming bots need somewhere to go.
      ArrayReader points = o.Array("patrolList", false);
      // Patrol points have to lie on the floor like spawn points, but their number is not tied to
      // the player count.
      for (size_t i = 0; i < points.Size(); ++i)
        level.patrolList.push_back(OnFloor(points.Vec3(i), points.ItemPath(i)));
    }
    {
      ObjectReader rig = o.Object("cameraRig");
      level.cameraPitch = rig.FloatIn("pitch", -90.0f, 90.0f);
      level.cameraFieldOfView = rig.FloatIn("fieldOfView", 1.0f, 179.0f);
      rig.Finish();
    }
    level.cameraOffset = o.Vec3("cameraOffset");
    level.levelCanvas = o.String("levelCanvas");
    // Resolving the name here means BuildLevelScene finds a canvas for it. It may be a canvas
    // other than the required in-level one.
    const bool known = std::any_of(level.canvases.begin(), level.canvases.end(),
                                   [&](const LevelCanvas& c) { return c.name == level.levelCanvas; });
    if (!known) throw FieldError(o.FieldPath("levelCanvas"), "unknown canvas \"" + level.levelCanvas + "\"");
    o.Finish();
  }

  // Each vein becomes an object named after it under one parent, hence the unique names; the
  // position goes through the floor check.
  std::vector<LevelOreVein> Veins(const ArrayReader& list) const {
    std::vector<LevelOreVein> out;
    std::set<std::string> names;
    for (size_t i = 0; i < list.Size(); ++i) {
      ObjectReader o = list.Object(i);
      LevelOreVein v;
      v.name = ObjectName(o, "name");
      Unique(names, v.name, o.FieldPath("name"));
      v.position = OnFloor(o.Vec3("position"), o.FieldPath("position"));
      v.oreAmount = o.Int("oreAmount", 1);
      v.minePeriod = o.FloatAtLeast("minePeriod", 0.0f, true);
      v.collectRange = o.FloatAtLeast("collectRange", 0.0f, true);
      v.playerDetectionRange = o.FloatAtLeast("playerDetectionRange", 0.0f, true);
      // Looked up while reading, so a misspelled template fails the load with its field path
      // before any object of the level exists.
      v.ingotPrefab = o.String("ingotPrefab");
      if (!_settings.templates.Knows(v.ingotPrefab, _world))
        throw FieldError(o.FieldPath("ingotPrefab"), "unknown template \"" + v.ingotPrefab + "\"");
      v.minerHealth = o.Int("minerHealth", 1);
      o.Finish();
      out.push_back(std::move(v));
    }
    return out;
  }

  // The names matter beyond the scene tree: the spawner table refers to these points by name, so a
  // duplicate would make such a reference ambiguous.
  std::vector<LevelSpawnerPoint> Spawners(const ArrayReader& list) const {
    std::vector<LevelSpawnerPoint> out;
    std::set<std::string> names;
    for (size_t i = 0; i < list.Size(); ++i) {
      ObjectReader o = list.Object(i);
      LevelSpawnerPoint s;
      s.name = ObjectName(o, "name");
      Unique(names, s.name, o.FieldPath("name"));
      s.position = OnFloor(o.Vec3("position"), o.FieldPath("position"));
      // Cast straight to the enum, so these strings must keep the order of
      // EnemySpawnerData::EnemyType.
      s.type = static_cast<EnemySpawnerData::EnemyType>(o.Choice("type", {"Mele", "Range", "Jumper"}));
      // Negative counts are allowed: such a point never runs out.
      s.maximumSpawnCount = o.Int("maximumSpawnCount");
      s.spawnInterval = o.FloatAtLeast("spawnInterval", 0.0f, false);
      s.batch = o.Int("batch", 1);
      o.Finish();
      out.push_back(std::move(s));
    }
    return out;
  }

  // Reads which spawners belong to which level. The level passed in must already hold its spawners
  // and level range, since both are used to check the entries.
  static std::vector<LevelSpawnerGroup> Table(ObjectReader o, const LevelData& level) {
    std::vector<LevelSpawnerGroup> out;
    ArrayReader list = o.Array("levelSpawners", true);
    for (size_t i = 0; i < list.Size(); ++i) {
      ObjectReader entry = list.Object(i);
      LevelSpawnerGroup g;
      // Level-ups report the levels above the initial one, up to the highest.
      g.level = entry.Int("level", level.initialLevel + 1, level.maxLevel);
      // A linear search over the entries accepted so far is enough, since there can be at most one
      // per level.
      for (const LevelSpawnerGroup& earlier : out)
        if (earlier.level == g.level)
          throw FieldError(entry.FieldPath("level"),
                           fmt::format("duplicate level {} (only the first entry would be used)", g.level));
      ArrayReader names = entry.Array("spawners", false);
      for (size_t k = 0; k < names.Size(); ++k) {
        std::string name = names.String(k);
        // The names stay strings here because no spawner objects exist yet; BuildLevelScene turns
        // them into component references.
        const bool known = std::any_of(level.spawners.begin(), level.spawners.end(),
                                       [&](const LevelSpawnerPoint& s) { return s.name == name; });
        if (!known) throw FieldError(names.ItemPath(k), "unknown spawner \"" + name + "\"");
        g.spawners.push_back(std::move(name));
      }
      entry.Finish();
      out.push_back(std::move(g));
    }
    o.Finish();
    return out;
  }

  // Both are held by reference and must outlive the reader; ReadLevel uses it as a temporary
  // within one expression, while its arguments are alive.
  const SettingsContent& _settings;
  const engine::World& _world;
  // Holds the default box until Read stores the level's floor.
  LevelBox _floor;
};

// Common path for files and text. The source comes as a callback so that parsing runs inside the
// try block and its FieldErrors are reported like those of the fields. Exceptions of other types
// pass through to the caller.
Loaded<LevelData> ReadLevel(const std::function<nlohmann::json()>& parse, std::string_view label,
                            std::string_view expectedName, const SettingsContent& settings, engine::World& world) {
  try {
    // Kept in a local so that the document stays alive while the reader walks through it.
    const nlohmann::json json = parse();
    return Loaded<LevelData>::Success(LevelReader(settings, world).Read(ObjectReader(json, "$"), expectedName));
  } catch (const FieldError& e) {
    // Built once and used twice: logged for whoever watches the run, then moved into the result
    // for the caller, which therefore need not log it again.
    std::string message = content::FormatError(label, e.path, e.what());
    world.Log().Error(message);
    return Loaded<LevelData>::Failure(std::move(message));
  }
}

// Makes the object and its collider but nothing visible. The size goes into the collider and not
// into the transform's scale, so the look has to be sized separately by BoxLook.
engine::SceneObject& SolidBox(engine::World& world, const LevelBox& box, engine::SceneObject& parent) {
  engine::SceneObject& o = world.CreateObject(box.name, &parent);
  o.transform.SetPosition(box.position);
  o.transform.SetRotation(engine::EulerDegrees(0.0f, box.rotationY, 0.0f));
  auto& collider = o.AddComponent<engine::Collider>();
  collider.shape = engine::ColliderShape::Box;
  collider.size = box.size;
  return o;
}

// A box's look scaled to the box: the look's size is per metre of it.
void BoxLook(engine::SceneObject& o, const LevelBox& box, std::string_view look) {
  // Multiplies per axis: a look of size 1 on a 4 x 3 x 0.5 box becomes 4 x 3 x 0.5, and an offset
  // of 0.5 in y becomes 1.5. The offset must be scaled too, or the mesh would shift against the
  // collider.
  engine::MeshView& view = AddMeshLook(o, look);
  view.size *= box.size;
  view.offset *= box.size;
}

// Takes the position through SetPosition, the same call the boxes use, so callers pass the full
// position even for a child of a placed object.
engine::SceneObject& Point(engine::World& world, std::string name, const Vector3& position,
                           engine::SceneObject& parent) {
  engine::SceneObject& o = world.CreateObject(std::move(name), &parent);
  o.transform.SetPosition(position);
  return o;
}

}  // namespace

// The stem is the expected level name, so "Cave.json" must hold a level named "Cave". The lambda
// may capture by reference because ReadLevel calls it before returning.
Loaded<LevelData> LoadLevelFile(const std::filesystem::path& file, const SettingsContent& settings,
                                engine::World& world) {
  return ReadLevel([&] { return content::ReadJsonFile(file); }, file.generic_string(), file.stem().string(), settings,
                   world);
}

// The label takes the place of the file name in error messages.
Loaded<LevelData> ParseLevel(std::string_view text, std::string_view label, std::string_view expectedName,
                             const SettingsContent& settings, engine::World& world) {
  return ReadLevel([&] { return content::ParseJson(text); }, label, expectedName, settings, world);
}

// Removes the navmesh that BuildLevelScene added. During shutdown the navigation is left alone,
// and the handle is cleared in either case so that a second call finds nothing to remove.
void LevelNavigation::OnDestroyed() {
  engine::World& world = GetWorld();
  if (data.Valid() && !world.IsShuttingDown()) world.Navigation().RemoveData(data);
  data = {};
}

// Expects a level that passed LevelReader: it takes the first spawn point without checking for an
// empty list. The returned pointers refer to objects created in the world, which the wiring step
// then uses.
LevelObjects BuildLevelScene(const LevelData& level, const std::shared_ptr<const SettingsContent>& settings,
                             engine::World& world) {
  LevelObjects built;
  // The camera comes first: the canvases project through it.
  engine::SceneObject& rig = world.CreateObject("CameraRig");
  // The rig starts at the first spawn point plus the offset: (2, 0, 3) with (0, 12, -8) gives (2,
  // 12, -5).
  rig.transform.SetPosition(level.spawnPoints.front() + level.cameraOffset);
  engine::SceneObject& cameraObject = world.CreateObject("Main Camera", &rig);
  cameraObject.SetTag(engine::kMainCameraTag);
  // Pitch is set on the child as a local rotation; the rig itself carries only the position.
  cameraObject.transform.SetLocalRotation(engine::EulerDegrees(level.cameraPitch, 0.0f, 0.0f));
  auto& camera = cameraObject.AddComponent<engine::Camera>();
  camera.fieldOfView = level.cameraFieldOfView;
  cameraObject.AddComponent<CameraShake>();
  cameraObject.AddComponent<CameraTransparency>();
  built.camera = &camera;

  engine::SceneObject& design = world.CreateObject("LevelDesign");
  built.levelDesign = &design;
  engine::Canvas* levelCanvas = nullptr;
  for (const LevelCanvas& c : level.canvases) {
    engine::SceneObject& o = world.CreateObject(c.name, &design);
    auto& canvas = o.AddComponent<engine::Canvas>();
    canvas.renderMode = c.renderMode;
    canvas.planeDistance = c.planeDistance;
    canvas.sortingOrder = c.sortingOrder;
    // Only this mode is given the camera, which is why the rig is built before the canvases.
    if (c.renderMode == engine::RenderMode::ScreenSpaceCamera) canvas.worldCamera = &camera;
    canvas.SetEnabled(c.enabled);
    // Canvas names are unique, so at most one matches; the pointer is handed to the level manager
    // further down.
    if (c.name == level.levelCanvas) levelCanvas = &canvas;
  }
  // The local player's hit flash over the whole screen.
  engine::SceneObject& damage = world.CreateObject("DamageEffect", &design);
  auto& damageCanvas = damage.AddComponent<engine::Canvas>();
  damageCanvas.renderMode = engine::RenderMode::ScreenSpaceOverlay;
  damageCanvas.sortingOrder = 100;
  engine::SceneObject& flash = world.CreateObject("Flash", &damage);
  auto& flashRect = flash.AddComponent<engine::UIRect>();
  // Anchors at opposite corners with no extra size stretch the image over its whole parent,
  // whatever the resolution.
  flashRect.anchorMin = {0.0f, 0.0f};
  flashRect.anchorMax = {1.0f, 1.0f};
  flashRect.sizeDelta = {0.0f, 0.0f};
  auto& flashImage = flash.AddComponent<engine::Image>();
  flashImage.color = LookColor(world, "Screen/DamageFlash");
  // Has to follow the colour assignment, which would overwrite it. The flash keeps the look's tint
  // but starts fully transparent.
  flashImage.color.a = 0.0f;
  // The image covers the whole screen, so as a raycast target it would catch pointer input meant
  // for the UI beneath.
  flashImage.raycastTarget = false;
  damage.AddComponent<DamageEffectController>().damageEffect = &flashImage;
  // Only the image is switched off; the controller sits on its parent, which stays active.
  flash.SetActive(false);

  engine::SceneObject& environment = world.CreateObject("Environment");
  auto& navigation = environment.AddComponent<LevelNavigation>();
  // The component keeps the inputs beside the handle, so the navmesh is owned by an object of the
  // level and goes when that object is destroyed.
  navigation.geometry = level.navGeometry;
  navigation.settings = level.navMeshSettings;
  navigation.data = world.Navigation().AddData(level.navGeometry, level.navMeshSettings);
  engine::SceneObject& floor = SolidBox(world, level.floor, environment);
  BoxLook(floor, level.floor, "Level/Floor");
  floor.SetTag("Ground");
  floor.SetLayer(engine::layers::Ground);
  engine::SceneObject& walls = world.CreateObject("Walls", &environment);
  for (const LevelBox& b : level.walls) {
    engine::SceneObject& o = SolidBox(world, b, walls);
    o.SetTag("Wall");
    BoxLook(o, b, "Level/Wall");
  }
  engine::SceneObject& seeThrough = world.CreateObject("SeeThroughObstacles", &environment);
  for (const LevelBox& b : level.seeThroughObstacles) {
    engine::SceneObject& o = SolidBox(world, b, seeThrough);
    // Tagged like an ordinary wall, so code that goes by the tag treats both alike; the layer is
    // what tells them apart.
    o.SetTag("Wall");
    o.SetLayer(engine::layers::CameraObstacle);
    BoxLook(o, b, "Level/SeeThroughObstacle");
  }

  engine::SceneObject& gameManager = world.CreateObject("GameManager");
  auto& gm = gameManager.AddComponent<GameManagerData>();
  // The aliasing constructor points at the gameSettings member while sharing ownership of the
  // whole SettingsContent, so the member stays valid as long as gm holds it. The null test comes
  // first because the member's address cannot be taken through an empty pointer.
  gm.settings = settings ? std::shared_ptr<const GameSettings>(settings, &settings->gameSettings) : nullptr;
  gm.playerCount = level.playerCount;
  built.gameManager = &gameManager;

  engine::SceneObject& levelManager = world.CreateObject("LevelManager");
  auto& lm = levelManager.AddComponent<LevelManagerData>();
  engine::SceneObject& spawnPoints = world.CreateObject("SpawnPoints", &levelManager);
  // Names count from 1 while the list counts from 0: SpawnPoint1 is lm.spawnPoints[0]. The list
  // keeps the order of the file.
  for (size_t i = 0; i < level.spawnPoints.size(); ++i)
    lm.spawnPoints.emplace_back(&Point(world, fmt::format("SpawnPoint{}", i + 1), level.spawnPoints[i], spawnPoints));
  engine::SceneObject& patrol = world.CreateObject("PatrolPoints", &levelManager);
  for (size_t i = 0; i < level.patrolList.size(); ++i)
    lm.patrolList.emplace_back(&Point(world, fmt::format("PatrolPoint{}", i + 1), level.patrolList[i], patrol));
  // This is the rig and not the camera below it, matching cameraOffset, which was applied to the
  // rig as well.
  lm.cameraObject = &rig;
  lm.cameraOffset = level.cameraOffset;
  lm.levelCanvas = levelCanvas;
  built.levelManager = &levelManager;
  built.levelCanvas = levelCanvas;

  engine::SceneObject& experience = world.CreateObject("ExperienceSystem");
  auto& xp = experience.AddComponent<ExperienceSystemData>();
  xp.maxLevel = level.maxLevel;
  xp.experienceFactor = level.experienceFactor;
  xp.Level = level.initialLevel;
  built.experienceSystem = &experience;

  engine::SceneObject& spawners = world.CreateObject("Spawners");
  built.spawners = &spawners;
  auto& controller = spawners.AddComponent<SpawnerControllerData>();
  // Maps names to the components just created, so that the table below can be resolved. It is
  // needed only while building.
  std::vector<std::pair<std::string, EnemySpawnerData*>> byName;
  for (const LevelSpawnerPoint& s : level.spawners) {
    auto& data = Point(world, s.name, s.position, spawners).AddComponent<EnemySpawnerData>();
    data.type = s.type;
    data.maximumSpawnCount = s.maximumSpawnCount;
    data.spawnInterval = s.spawnInterval;
    data.batch = s.batch;
    byName.emplace_back(s.name, &data);
  }
  // Runs after all spawners exist. Table has already refused unknown names and Spawners duplicate
  // ones, so each name finds exactly one component.
  for (const LevelSpawnerGroup& g : level.levelSpawners) {
    SpawnerControllerData::LevelSpawner entry;
    entry.level = g.level;
    for (const std::string& name : g.spawners)
      for (auto& [n, data] : byName)
        if (n == name) entry.spawners.emplace_back(data);
    controller.levelSpawners.push_back(std::move(entry));
  }

  engine::SceneObject& veins = world.CreateObject("OreVeins");
  built.oreVeins = &veins;
  for (const LevelOreVein& v : level.oreVeins) {
    engine::SceneObject& o = Point(world, v.name, v.position, veins);
    AddMeshLook(o, "OreVein");
    AddMeshLook(o, "OreVein/Ore");
    o.AddComponent<TargetIndicator>();
    auto& data = o.AddComponent<OreVeinData>();
    data.collectRange = v.collectRange;
    data.minePeriod = v.minePeriod;
    data.oreAmount = v.oreAmount;
    data.ingotPrefab = v.ingotPrefab;
    data.playerDetectionRange = v.playerDetectionRange;
    data.minerHealth = v.minerHealth;
    // The vein's own position is added because Point expects a full position: a vein at (5, 0, 2)
    // gets its ingot point at (5, 1, 2) and its display at (5, 3, 2).
    data.spawnPoint = &Point(world, "IngotSpawnPoint", v.position + Vector3{0.0f, 1.0f, 0.0f}, o);
    engine::SceneObject& miner = world.CreateObject("MinerVisual", &o);
    AddMeshLook(miner, "Miner");
    // The miner's look is created with the vein but starts hidden.
    miner.SetActive(false);
    data.minerVisual = &miner;
    data.placementIndicator = &world.CreateObject("PlacementIndicator", &o);
    engine::SceneObject& display = Point(world, "Display", v.position + Vector3{0.0f, 3.0f, 0.0f}, o);
    display.AddComponent<engine::Canvas>().renderMode = engine::RenderMode::WorldSpace;
    auto& text = world.CreateObject("ResourceAmount", &display).AddComponent<engine::Text>();
    // A new vein is full, so 50 ore reads "50/50"; the bar below starts at 1 to match.
    text.text = fmt::format("{}/{}", v.oreAmount, v.oreAmount);
    data.resourceAmountText = &text;
    auto& bar = world.CreateObject("ProgressBar", &display).AddComponent<engine::Slider>();
    // Sets the starting value without raising a change event.
    bar.SetValueWithoutNotify(1.0f);
    data.progressBar = &bar;
  }
  return built;
}

// Nothing is read when this is called; the file is loaded each time the returned callback runs.
// The callback owns its path, settings pointer and wiring, so it can outlive the caller's
// variables.
engine::SceneBuilder LevelSceneBuilder(std::filesystem::path file, std::shared_ptr<const SettingsContent> settings,
                                       LevelWiring wire) {
  return [file = std::move(file), settings = std::move(settings), wire = std::move(wire)](engine::Scene&,
                                                                                          engine::World& world) {
    // Tested before the settings are dereferenced for loading.
    if (!settings) {
      world.Log().Error("{}: the game settings are not loaded", file.generic_string());
      return false;
    }
    Loaded<LevelData> level = LoadLevelFile(file, *settings, world);
    // ReadLevel has already logged the reason, and no object of the level has been created yet.
    if (!level.Ok()) return false;
    const LevelObjects objects = BuildLevelScene(level.Value(), settings, world);
    // Runs last so that the wiring sees the finished scene; an empty function is simply skipped.
    if (wire) wire(level.Value(), objects, world);
    return true;
  };
}

namespace {

// Spells out the ASCII ranges, so the result does not depend on the locale. Dots and slashes fail,
// which keeps a name to a single path part without an extension.
bool PlainName(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

}  // namespace

// Stops at the first bad entry and returns no partial list. The order of the names is kept, since
// it decides the build indices.
Loaded<std::vector<std::string>> LoadLevelList(const std::filesystem::path& file, engine::World& world) {
  try {
    const nlohmann::json json = content::ReadJsonFile(file);
    ObjectReader root(json, "$");
    ArrayReader list = root.Array("Levels", false);
    std::vector<std::string> names;
    for (size_t i = 0; i < list.Size(); ++i) {
      std::string name = list.String(i);
      // Names become file names and scene names.
      if (!PlainName(name))
        throw FieldError(list.ItemPath(i), "\"" + name + "\" is not a plain name (letters, digits, '_' and '-')");
      // MakeBuildList gives these two names to its first entries, so a level using one would make
      // the scene name ambiguous.
      if (name == "Start" || name == "Lobby")
        throw FieldError(list.ItemPath(i), "\"" + name + "\" is a reserved scene name");
      if (std::find(names.begin(), names.end(), name) != names.end())
        throw FieldError(list.ItemPath(i), "duplicate level \"" + name + "\"");
      // With an error code, a failing file query yields false instead of throwing a filesystem
      // exception, which the handler below would not catch.
      std::error_code ec;
      // Level files are expected in the same directory as the list. Only their presence is checked
      // here, not their content.
      if (!std::filesystem::is_regular_file(file.parent_path() / (name + ".json"), ec))
        throw FieldError(list.ItemPath(i), "no level file \"" + name + ".json\"");
      names.push_back(std::move(name));
    }
    root.Finish();
    return Loaded<std::vector<std::string>>::Success(std::move(names));
  } catch (const FieldError& e) {
    std::string message = content::FormatError(file.generic_string(), e.path, e.what());
    world.Log().Error(message);
    return Loaded<std::vector<std::string>>::Failure(std::move(message));
  }
}

// The position in the result is the build index: levels {"Cave", "Ridge"} become 2 and 3 after the
// two fixed scenes. Settings and wiring are shared by all level entries.
std::vector<engine::SceneEntry> MakeBuildList(engine::SceneBuilder start, engine::SceneBuilder lobby,
                                              const std::vector<std::string>& levels,
                                              const std::filesystem::path& levelsDir,
                                              const std::shared_ptr<const SettingsContent>& settings,
                                              const LevelWiring& wire) {
  std::vector<engine::SceneEntry> entries;
  entries.push_back({"Start", std::move(start)});
  entries.push_back({"Lobby", std::move(lobby)});
  for (const std::string& name : levels)
    entries.push_back({name, LevelSceneBuilder(levelsDir / (name + ".json"), settings, wire)});
  return entries;
}

}  // namespace Sources
