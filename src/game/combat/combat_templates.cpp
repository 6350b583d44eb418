/*
 * Builds combat objects in code and registers them by template name, so that other code can create
 * them from the name alone. The HUD and the bullet have their own builders here, while the three
 * burst effects share one registration helper. Registering also attaches the combat report to the
 * world.
 */
#include "game/combat/combat_templates.h"

#include "engine/scene_object.h"
#include "engine/ui.h"
#include "engine/view.h"
#include "game/combat/bullet.h"
#include "game/combat/combat_report.h"
#include "game/combat/health_bar.h"
#include "game/combat/hud_controller.h"
#include "game/combat/weapon_effect.h"
#include "game/content/looks.h"
#include "game/utility/template_text.h"
#include "net/net_object.h"

namespace Sources {

namespace {

using Utility::AddText;

// Builds the world-space canvas with its texts and health bar, and wires each part into
// HudController, whose references would otherwise stay unset.
void BuildPlayerHud(engine::SceneObject& root, engine::World& world) {
  auto& canvas = root.AddComponent<engine::Canvas>();
  canvas.renderMode = engine::RenderMode::WorldSpace;
  auto& rect = root.AddComponent<engine::UIRect>();
  rect.sizeDelta = {2.0f, 0.8f};
  auto& hud = root.AddComponent<HudController>();
  hud.nameText = &AddText(world, root, "Name", "", 24);
  hud.gemCountText = &AddText(world, root, "GemCount", "0", 20);
  hud.infoText = &AddText(world, root, "Info", "", 16);

  engine::SceneObject& barObject = world.CreateObject("HealthBar", &root);
  auto& barRect = barObject.AddComponent<engine::UIRect>();
  barRect.anchoredPosition = {0.0f, -0.3f};
  barRect.sizeDelta = {1.6f, 0.15f};
  auto& group = barObject.AddComponent<engine::CanvasGroup>();
  // The bar is display only: it neither blocks pointer raycasts nor accepts input.
  group.blocksRaycasts = false;
  auto& slider = barObject.AddComponent<engine::Slider>();
  slider.interactable = false;
  // Starts full without raising the slider's change event.
  slider.SetValueWithoutNotify(1.0f);
  auto& bar = barObject.AddComponent<HealthBar>();
  bar.sliderBar = &slider;
  bar.view = &group;
  hud.healthBar = &bar;
}

// A bullet flies at gun height; its look is authored for an object standing on the ground.
void BuildBullet(engine::SceneObject& root, engine::World& world) {
  root.AddComponent<net::NetObject>();
  auto& bullet = root.AddComponent<Bullet>();
  engine::SceneObject& body = world.CreateObject("Body", &root);
  // Lowers only the look, not the root that flies: with the root at height 1.2, the body's origin
  // is at 0.2.
  body.transform.SetLocalPosition({0.0f, -1.0f, 0.0f});
  AddMeshLook(body, kBulletTemplate);
  bullet.visualBody = &body;
}

}  // namespace

void RegisterCombatTemplates(engine::World& world) {
  world.RegisterTemplate(kPlayerHudTemplate, BuildPlayerHud);
  RegisterBurstEffectTemplate(world, kHealOnceLoopTemplate);
  world.RegisterTemplate(kBulletTemplate, BuildBullet);
  RegisterBurstEffectTemplate(world, kHitParticleTemplate);
  RegisterBurstEffectTemplate(world, kMuzzleFlashTemplate);
  // Attach ignores repeated calls for the same world, so registering again adds no second
  // listener.
  CombatReport::Attach(world);
}

}  // namespace Sources
