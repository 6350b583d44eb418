/*
 * Builds the mining HUD pieces and the ingot from code, each registered under a template name. A
 * builder fills the root it is given, creates the children and points the root's component at
 * them; Place does the HUD layout. Ingot tuning travels through the world's statics:
 * SetIngotSettings stores it and BuildIngot copies it, so it must be set before an ingot is built.
 */
#include "game/mining/mining_templates.h"

#include "engine/layers.h"
#include "engine/physics/collider.h"
#include "engine/physics/rigidbody.h"
#include "engine/scene_object.h"
#include "engine/ui.h"
#include "game/content/game_settings.h"
#include "game/content/looks.h"
#include "game/mining/ingot.h"
#include "game/mining/level_objective_panel.h"
#include "game/mining/mission_progress.h"
#include "game/mining/oxygen_bar_controller.h"
#include "game/utility/template_text.h"
#include "net/net_object.h"

namespace Sources {

namespace {

using Utility::AddText;

// Layout of the HUD pieces on the level canvas: `anchor` is where in the screen the piece hangs.
engine::UIRect& Place(engine::SceneObject& o, engine::Vector2 anchor, engine::Vector2 position, engine::Vector2 size) {
  // Reuses a rect the object already has, so placing it again just overwrites the layout.
  auto* rect = o.Get<engine::UIRect>();
  if (!rect) rect = &o.AddComponent<engine::UIRect>();
  // Equal anchors make sizeDelta the full size, and the pivot puts the same point of the piece on
  // the anchor. With {0.5, 1} and y -16, its y = 1 edge lies 16 inside the parent's.
  rect->anchorMin = rect->anchorMax = rect->pivot = anchor;
  rect->anchoredPosition = position;
  rect->sizeDelta = size;
  return *rect;
}

// The bar (22 high) and the text (36) sit at opposite edges of the 64 high root, leaving 6 between
// them.
void BuildMissionProgress(engine::SceneObject& root, engine::World& world) {
  Place(root, {0.5f, 1.0f}, {0.0f, -16.0f}, {420.0f, 64.0f});
  auto& progress = root.AddComponent<MissionProgress>();
  engine::SceneObject& bar = world.CreateObject("ProgressBar", &root);
  Place(bar, {0.5f, 1.0f}, {0.0f, 0.0f}, {400.0f, 22.0f});
  auto& slider = bar.AddComponent<engine::Slider>();
  slider.interactable = false;
  progress.progressBar = &slider;
  progress.goalText = &AddText(world, root, "GoalText", "", 22);
  Place(progress.goalText->Owner(), {0.5f, 0.0f}, {0.0f, 0.0f}, {400.0f, 36.0f});
}

void BuildLevelObjectivePanel(engine::SceneObject& root, engine::World& world) {
  Place(root, {0.5f, 0.5f}, {0.0f, 180.0f}, {800.0f, 90.0f});
  // A child of its own, so the panel can switch the backdrop off while the root stays active.
  engine::SceneObject& effect = world.CreateObject("Effect", &root);
  Place(effect, {0.5f, 0.5f}, {0.0f, 0.0f}, {800.0f, 90.0f});
  effect.AddComponent<engine::Image>().color = {0.0f, 0.0f, 0.0f, 0.55f};
  auto& text = AddText(world, root, "ObjectiveText", "", 40);
  Place(text.Owner(), {0.5f, 0.5f}, {0.0f, 0.0f}, {800.0f, 90.0f});
  auto& panel = root.AddComponent<LevelObjectivePanel>();
  panel.objectiveText = &text;
  panel.effect = &effect;
}

void BuildOxygenBar(engine::SceneObject& root, engine::World& world) {
  // On the same parent, mission progress spans 16 to 80 from this edge (16 + 64), so starting at
  // 88 leaves a gap of 8.
  Place(root, {0.5f, 1.0f}, {0.0f, -88.0f}, {400.0f, 16.0f});
  engine::SceneObject& bar = world.CreateObject("Bar", &root);
  Place(bar, {0.5f, 0.5f}, {0.0f, 0.0f}, {400.0f, 16.0f});
  auto& image = bar.AddComponent<engine::Image>();
  image.color = {0.35f, 0.8f, 1.0f, 1.0f};
  image.fillMethod = engine::FillMethod::Horizontal;
  auto& oxygen = root.AddComponent<OxygenBarController>();
  oxygen.barImage = &image;
}

// Light, so that the throw (a force over one physics step) sends it a few metres.
constexpr float kIngotMass = 0.1f;

// Holds default IngotSettings until SetIngotSettings is called for the world.
struct IngotTemplateStatics {
  IngotSettings settings;
};

void BuildIngot(engine::SceneObject& root, engine::World& world) {
  // On its own layer: players, monsters and the mover queries pass through; it rests on the floor.
  root.SetLayer(engine::layers::Pickup);
  root.AddComponent<net::NetObject>();
  auto& body = root.AddComponent<engine::Rigidbody>();
  body.SetMass(kIngotMass);
  body.SetFreezeRotation(true);
  auto& box = root.AddComponent<engine::Collider>();
  box.shape = engine::ColliderShape::Box;
  box.size = {0.35f, 0.2f, 0.35f};
  // Half the height of 0.2, so the box spans 0 to 0.2 and the root's origin is at its underside.
  box.center = {0.0f, 0.1f, 0.0f};
  auto& ingot = root.AddComponent<Ingot>();
  const IngotSettings& tuning = world.Statics<IngotTemplateStatics>().settings;
  ingot.flySpeed = tuning.flySpeed;
  ingot.movementCurve = tuning.movementCurve;
  ingot.movementCurveXZ = tuning.movementCurveXZ;
  // Separate from the root because Ingot hides just this child on delivery and shows it again when
  // thrown.
  engine::SceneObject& visual = world.CreateObject("Visual", &root);
  visual.transform.SetLocalPosition({0.0f, -0.2f, 0.0f});
  AddMeshLook(visual, "Ingot");
  ingot.visual = &visual;
}

}  // namespace

// Affects ingots built afterwards; those already built keep their copied speed and curves.
void SetIngotSettings(engine::World& world, const IngotSettings& settings) {
  world.Statics<IngotTemplateStatics>().settings = settings;
}

void RegisterMiningTemplates(engine::World& world) {
  world.RegisterTemplate(kMissionProgressTemplate, BuildMissionProgress);
  world.RegisterTemplate(kLevelObjectivePanelTemplate, BuildLevelObjectivePanel);
  world.RegisterTemplate(kOxygenBarTemplate, BuildOxygenBar);
  world.RegisterTemplate(kIngotTemplate, BuildIngot);
}

}  // namespace Sources
