/*
 * Draws the in-world HUDs, the target markers and the damage flash into ImGui's background draw
 * list. DrawWorldOverlays runs the three passes in that order, so the flash tints what the other
 * two drew. Each pass finds its components in the world and skips the hidden ones, and the first
 * two flip y from the engine's bottom-left origin to ImGui's top-left one.
 */
#include "render/overlay.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/camera.h"
#include "engine/scene_object.h"
#include "engine/ui.h"
#include "engine/world.h"
#include "game/combat/damage_effect_controller.h"
#include "game/combat/health.h"
#include "game/combat/health_bar.h"
#include "game/combat/hud_controller.h"
#include "game/combat/target_indicator.h"
#include "game/content/looks.h"
#include "game/session/player.h"

namespace render {

namespace {

ImU32 ToImColor(const engine::Color& c, float alpha = 1.0f) {
  return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, std::clamp(c.a * alpha, 0.0f, 1.0f)));
}

// Screen point (origin bottom-left) to ImGui's (origin top-left).
ImVec2 ToImGui(const engine::Vector3& screen, int height) {
  return ImVec2(screen.x, static_cast<float>(height) - screen.y);
}

void CenteredText(ImDrawList& draw, ImVec2 centre, float size, ImU32 color, const std::string& text) {
  if (text.empty()) return;
  ImFont* font = ImGui::GetFont();
  const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.c_str());
  draw.AddText(font, size, ImVec2(centre.x - extent.x * 0.5f, centre.y - extent.y * 0.5f), color, text.c_str());
}

void DrawHuds(engine::World& world, engine::Camera& camera, ImDrawList& draw, int height) {
  const engine::Color text = Sources::LookColor(world, "Hud/Text");
  const engine::Color back = Sources::LookColor(world, "Hud/HealthBarBack");
  const engine::Color fill = Sources::LookColor(world, "Hud/HealthBar");
  for (Sources::HudController* hud : world.FindAll<Sources::HudController>()) {
    // A HUD that was never bound to a player has no place in the world to be drawn at.
    Sources::Player* player = hud->BoundPlayer();
    if (!hud->Enabled() || !player) continue;
    const engine::Vector3 screen = camera.WorldToScreenPoint(hud->GetTransform().Position());
    // A point behind the camera can still project onto the screen, so the depth is checked before
    // x and y are used.
    if (screen.z <= camera.nearClipPlane) continue;
    const ImVec2 at = ToImGui(screen, height);
    // A fixed pixel size keeps the HUD readable at the top-down camera's distance.
    const float barWidth = 72.0f, barHeight = 9.0f;
    if (hud->nameText) CenteredText(draw, ImVec2(at.x, at.y - 20.0f), 16.0f, ToImColor(text), hud->nameText->text);
    // The HUD's own health bar when it has one (its slider eases, its panel fades), else the pool.
    float health = 1.0f, barAlpha = 1.0f;
    if (Sources::HealthBar* bar = hud->healthBar.Get(); bar && bar->sliderBar) {
      health = bar->sliderBar->NormalizedValue();
      barAlpha = engine::CanvasGroup::AlphaAt(bar->Owner());
    } else if (Sources::Health* h = player->health.Get(); h && h->BaseHealth > 0) {
      // 30 of 120 gives 0.25; the casts avoid integer division, and the test above keeps zero out
      // of the divisor. With neither a bar nor a pool to read, the bar stays full.
      health = static_cast<float>(h->CurrentHealth.Get()) / static_cast<float>(h->BaseHealth);
    }
    health = std::clamp(health, 0.0f, 1.0f);
    // The HUD's point is the middle of the bar, so the edges lie 36 pixels to each side and 4.5
    // above and below.
    const ImVec2 barMin(at.x - barWidth * 0.5f, at.y - barHeight * 0.5f);
    const ImVec2 barMax(at.x + barWidth * 0.5f, at.y + barHeight * 0.5f);
    // Only the bar fades with its panel; the name and the count are drawn all the same.
    if (barAlpha > 0.0f) {
      // The back is 2 pixels larger on each side and so forms a rim round the fill.
      draw.AddRectFilled(ImVec2(barMin.x - 2, barMin.y - 2), ImVec2(barMax.x + 2, barMax.y + 2),
                         ToImColor(back, barAlpha));
      if (health > 0.0f)
        draw.AddRectFilled(barMin, ImVec2(barMin.x + barWidth * health, barMax.y), ToImColor(fill, barAlpha));
    }
    if (hud->gemCountText)
      CenteredText(draw, ImVec2(barMax.x + 14.0f, at.y), 15.0f, ToImColor(text), hud->gemCountText->text);
  }
}

void DrawTargetIndicators(engine::World& world, ImDrawList& draw, int height) {
  const engine::Color color = Sources::LookColor(world, "Hud/TargetIndicator");
  for (Sources::TargetIndicator* marker : world.FindAll<Sources::TargetIndicator>()) {
    if (!marker->Enabled() || marker->Alpha() <= 0.0f) continue;
    const engine::Vector2 p = marker->MarkerPosition();
    const ImVec2 centre(p.x, static_cast<float>(height) - p.y);
    const ImU32 c = ToImColor(color, marker->Alpha());
    draw.AddCircleFilled(centre, 9.0f, c, 16);
    // The arrow points from the screen centre toward the target (angle counter-clockwise from up).
    const float a = marker->ArrowAngleDegrees() * 3.14159265f / 180.0f;
    // Angle 0 gives (0, -1), which is up because ImGui's y grows downward, and 90 gives (-1, 0),
    // to the left.
    const ImVec2 dir(-std::sin(a), -std::cos(a));
    const ImVec2 side(-dir.y, dir.x);
    const ImVec2 tip(centre.x + dir.x * 22.0f, centre.y + dir.y * 22.0f);
    // The base sits 10 pixels out, just past the circle's radius of 9, and is 16 wide; the tip is
    // at 22.
    const ImVec2 baseL(centre.x + dir.x * 10.0f + side.x * 8.0f, centre.y + dir.y * 10.0f + side.y * 8.0f);
    const ImVec2 baseR(centre.x + dir.x * 10.0f - side.x * 8.0f, centre.y + dir.y * 10.0f - side.y * 8.0f);
    draw.AddTriangleFilled(tip, baseL, baseR, c);
  }
}

void DrawDamageFlash(engine::World& world, ImDrawList& draw, int width, int height) {
  for (Sources::DamageEffectController* effect : world.FindAll<Sources::DamageEffectController>()) {
    engine::Image* image = effect->damageEffect.Get();
    // A fully clear image is skipped. Several active effects each draw a full-screen rectangle, so
    // their tints stack.
    if (!image || !image->Owner().ActiveInHierarchy() || image->color.a <= 0.0f) continue;
    draw.AddRectFilled(ImVec2(0, 0), ImVec2(static_cast<float>(width), static_cast<float>(height)),
                       ToImColor(image->color));
  }
}

}  // namespace

void DrawWorldOverlays(engine::World& world, int width, int height) {
  ImDrawList& draw = *ImGui::GetBackgroundDrawList();
  engine::Camera* camera = engine::Camera::Main(world);
  // Only the HUDs need the camera here; markers and flash work in screen positions and are drawn
  // without one.
  if (camera) DrawHuds(world, *camera, draw, height);
  DrawTargetIndicators(world, draw, height);
  DrawDamageFlash(world, draw, width, height);
}

}  // namespace render
