#include "game/mining/mining_templates.h"

#include "engine/scene_object.h"
#include "engine/ui.h"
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

void BuildMissionProgress(engine::SceneObject& root, engine::World& world) {
  root.AddComponent<engine::UIRect>();
  auto& progress = root.AddComponent<MissionProgress>();
  engine::SceneObject& bar = world.CreateObject("ProgressBar", &root);
  bar.AddComponent<engine::UIRect>();
  auto& slider = bar.AddComponent<engine::Slider>();
  slider.interactable = false;
  progress.progressBar = &slider;
  progress.goalText = &AddText(world, root, "GoalText", "", 22);
}

void BuildLevelObjectivePanel(engine::SceneObject& root, engine::World& world) {
  root.AddComponent<engine::UIRect>();
  engine::SceneObject& effect = world.CreateObject("Effect", &root);
  effect.AddComponent<engine::UIRect>();
  effect.AddComponent<engine::Image>();
  auto& text = AddText(world, root, "ObjectiveText", "", 40);
  auto& panel = root.AddComponent<LevelObjectivePanel>();
  panel.objectiveText = &text;
  panel.effect = &effect;
}

void BuildOxygenBar(engine::SceneObject& root, engine::World& world) {
  root.AddComponent<engine::UIRect>();
  engine::SceneObject& bar = world.CreateObject("Bar", &root);
  bar.AddComponent<engine::UIRect>();
  auto& image = bar.AddComponent<engine::Image>();
  image.fillMethod = engine::FillMethod::Horizontal;
  auto& oxygen = root.AddComponent<OxygenBarController>();
  oxygen.barImage = &image;
}

void BuildIngot(engine::SceneObject& root, engine::World&) {
  root.AddComponent<net::NetObject>();
  root.AddComponent<Ingot>();
  AddMeshLook(root, "Ingot");
}

}  // namespace

void RegisterMiningTemplates(engine::World& world) {
  world.RegisterTemplate(kMissionProgressTemplate, BuildMissionProgress);
  world.RegisterTemplate(kLevelObjectivePanelTemplate, BuildLevelObjectivePanel);
  world.RegisterTemplate(kOxygenBarTemplate, BuildOxygenBar);
  world.RegisterTemplate(kIngotTemplate, BuildIngot);
}

}  // namespace Sources
