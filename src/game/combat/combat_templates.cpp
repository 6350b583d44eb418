#include "game/combat/combat_templates.h"

#include "engine/scene_object.h"
#include "engine/ui.h"
#include "game/combat/hud_controller.h"
#include "game/utility/template_text.h"

namespace Sources {

namespace {

using Utility::AddText;

void BuildPlayerHud(engine::SceneObject& root, engine::World& world) {
  auto& canvas = root.AddComponent<engine::Canvas>();
  canvas.renderMode = engine::RenderMode::WorldSpace;
  auto& rect = root.AddComponent<engine::UIRect>();
  rect.sizeDelta = {2.0f, 0.8f};
  auto& hud = root.AddComponent<HudController>();
  hud.nameText = &AddText(world, root, "Name", "", 24);
  hud.gemCountText = &AddText(world, root, "GemCount", "0", 20);
  hud.infoText = &AddText(world, root, "Info", "", 16);
}

}  // namespace

void RegisterCombatTemplates(engine::World& world) { world.RegisterTemplate(kPlayerHudTemplate, BuildPlayerHud); }

}  // namespace Sources
