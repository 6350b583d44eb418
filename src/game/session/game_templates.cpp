/*
 * Builds the game's core objects in code and registers each builder with the world under a
 * template name. RegisterCoreTemplates is the entry point; a builder receives an existing root
 * object, adds components and child objects to it, and stores pointers to the parts its controller
 * needs. The builders keep no state between calls. They go on using component references after
 * adding further components, which relies on the engine keeping component addresses stable.
 */
#include "game/session/game_templates.h"

#include "engine/animator.h"
#include "engine/layers.h"
#include "engine/physics/collider.h"
#include "engine/scene_object.h"
#include "engine/ui.h"
#include "game/combat/health.h"
#include "game/combat/hud_controller.h"
#include "game/combat/movement_controller.h"
#include "game/mining/ingot.h"
#include "game/mining/level_objective_panel.h"
#include "game/mining/mission_progress.h"
#include "game/mining/oxygen_bar_controller.h"
#include "game/session/input_controller.h"
#include "game/session/network_input_data.h"
#include "game/session/player.h"
#include "game/session/session_manager.h"
#include "game/skills/skill_choose_panel.h"
#include "game/skills/skill_manager.h"
#include "net/config_hash.h"
#include "net/movers.h"
#include "net/net_object.h"

namespace Sources {

namespace {

// Returns the component rather than the new child object, because callers store its address in
// their controller's fields.
engine::Text& AddText(engine::World& world, engine::SceneObject& parent, const char* name, const char* text,
                      int fontSize) {
  engine::SceneObject& o = world.CreateObject(name, &parent);
  o.AddComponent<engine::UIRect>();
  auto& t = o.AddComponent<engine::Text>();
  t.text = text;
  t.fontSize = fontSize;
  t.alignment = engine::TextAnchor::MiddleCenter;
  return t;
}

// The root carries collision, networking and game logic, while the Animator sits on the Body
// child. Player reaches its parts through pointers that are wired at the end, once the children
// exist.
void BuildPlayer(engine::SceneObject& root, engine::World& world) {
  root.SetTag("Player");
  root.SetLayer(engine::layers::Player);
  auto& capsule = root.AddComponent<engine::Collider>();
  capsule.shape = engine::ColliderShape::Capsule;
  capsule.radius = 0.4f;
  capsule.height = 1.8f;
  // Half the height, 1.8 / 2 = 0.9, lifts the capsule so that its foot rests at the root's origin,
  // and the object can be placed by a point on the floor.
  capsule.center = {0.0f, 0.9f, 0.0f};
  root.AddComponent<net::NetObject>();
  auto& mover = root.AddComponent<net::CharacterMover>();
  mover.settings.acceleration = 50.0f;
  mover.settings.braking = 60.0f;
  mover.settings.maxSpeed = 8.0f;  // raised to the player's speed at spawn when that is higher
  auto& player = root.AddComponent<Player>();
  auto& movement = root.AddComponent<MovementController>();
  root.AddComponent<Network::InputController>();
  root.AddComponent<Health>();

  engine::SceneObject& body = world.CreateObject("Body", &root);
  auto& animator = body.AddComponent<engine::Animator>();
  animator.AddClip("Idle", 1.0f, true);
  animator.AddClip("Run", 0.8f, true);
  animator.AddState("Idle", "Idle");
  animator.AddState("Run", "Run");
  // The bool "run" alone drives both transitions: true leads from Idle to Run, false leads back.
  // VelocityX and VelocityZ take part in neither.
  animator.AddTransition("Idle", "Run", {{"run", engine::ConditionKind::If, 0.0f}});
  animator.AddTransition("Run", "Idle", {{"run", engine::ConditionKind::IfNot, 0.0f}});
  animator.SetBool("run", false);
  animator.SetFloat("VelocityX", 0.0f);
  animator.SetFloat("VelocityZ", 0.0f);

  engine::SceneObject& collect = world.CreateObject("IngotCollectPoint", &root);
  collect.transform.SetLocalPosition({0.0f, 1.2f, 0.0f});
  world.CreateObject("RangeIndicator", &root);
  engine::SceneObject& skills = world.CreateObject("Skills", &root);
  skills.AddComponent<Skill::SkillManager>();

  // Other code depends on these links: the camera follow in LevelManager, for one, skips a local
  // player whose body is null.
  player.body = &body;
  player.ingotCollectPoint = &collect;
  player.movementController = &movement;
}

void BuildSessionManager(engine::SceneObject& root, engine::World&) {
  root.AddComponent<net::NetObject>();
  root.AddComponent<Network::SessionManager>();
}

void BuildPlayerHud(engine::SceneObject& root, engine::World& world) {
  auto& canvas = root.AddComponent<engine::Canvas>();
  canvas.renderMode = engine::RenderMode::WorldSpace;
  auto& rect = root.AddComponent<engine::UIRect>();
  rect.sizeDelta = {2.0f, 0.8f};
  auto& hud = root.AddComponent<HudController>();
  // The gem count starts as "0" so that it reads properly before its first update, while name and
  // info stay blank until they are set.
  hud.nameText = &AddText(world, root, "Name", "", 24);
  hud.gemCountText = &AddText(world, root, "GemCount", "0", 20);
  hud.infoText = &AddText(world, root, "Info", "", 16);
}

void BuildSkillChoosePanel(engine::SceneObject& root, engine::World& world) {
  root.AddComponent<engine::UIRect>();
  root.AddComponent<engine::CanvasGroup>();
  auto& panel = root.AddComponent<Skill::SkillChoosePanel>();
  // Each pass appends to both lists, so one index means the same button in buttonImages and
  // buttonTexts: 0 is FirstSkill, 2 is ThirdSkill. Appending to one list alone would pair icons
  // with the wrong captions.
  for (const char* name : {"FirstSkill", "SecondSkill", "ThirdSkill"}) {
    engine::SceneObject& button = world.CreateObject(name, &root);
    button.AddComponent<engine::UIRect>();
    button.AddComponent<engine::Button>();
    engine::SceneObject& icon = world.CreateObject("Icon", &button);
    icon.AddComponent<engine::UIRect>();
    panel.buttonImages.emplace_back(&icon.AddComponent<engine::Image>());
    panel.buttonTexts.emplace_back(&AddText(world, button, "Caption", "", 18));
  }
  // The panel starts hidden, so whoever offers the skills has to activate this root first.
  root.SetActive(false);
}

void BuildMissionProgress(engine::SceneObject& root, engine::World& world) {
  root.AddComponent<engine::UIRect>();
  auto& progress = root.AddComponent<MissionProgress>();
  engine::SceneObject& bar = world.CreateObject("ProgressBar", &root);
  bar.AddComponent<engine::UIRect>();
  auto& slider = bar.AddComponent<engine::Slider>();
  // The slider only displays progress, so player input must not move it.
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
  // With a horizontal fill the bar can shrink sideways through the image's fill amount while its
  // rect keeps its size.
  image.fillMethod = engine::FillMethod::Horizontal;
  auto& oxygen = root.AddComponent<OxygenBarController>();
  oxygen.barImage = &image;
}

void BuildIngot(engine::SceneObject& root, engine::World&) {
  root.AddComponent<net::NetObject>();
  root.AddComponent<Ingot>();
}

}  // namespace

void RegisterCoreTemplates(engine::World& world) {
  // InputController writes this record in OnInput and reads it back in OnTick, so its type is
  // declared along with the player template that carries the controller.
  net::DeclareInputRecord<Network::NetworkInputData>(world);
  // MultiplayerManager spawns the player and the session manager by these same constants; a
  // different name here would leave its prefab fields pointing at nothing.
  world.RegisterTemplate(kPlayerTemplate, BuildPlayer);
  world.RegisterTemplate(kSessionManagerTemplate, BuildSessionManager);
  world.RegisterTemplate(kPlayerHudTemplate, BuildPlayerHud);
  world.RegisterTemplate(kSkillChoosePanelTemplate, BuildSkillChoosePanel);
  world.RegisterTemplate(kMissionProgressTemplate, BuildMissionProgress);
  world.RegisterTemplate(kLevelObjectivePanelTemplate, BuildLevelObjectivePanel);
  world.RegisterTemplate(kOxygenBarTemplate, BuildOxygenBar);
  world.RegisterTemplate(kIngotTemplate, BuildIngot);
}

}  // namespace Sources
