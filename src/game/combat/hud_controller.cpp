/*
 * Binds one HUD to a player and afterwards keeps it above that player in every late update. Init
 * may run again, as each call replaces the canvas, name and player it stored.
 */
#include "game/combat/hud_controller.h"

#include "engine/camera.h"
#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/combat/health.h"
#include "game/combat/health_bar.h"
#include "game/session/player.h"

namespace Sources {

void HudController::Init(Player* player) {
  _canvas = Get<engine::Canvas>();
  if (_canvas) _canvas->worldCamera = engine::Camera::Main(GetWorld());
  if (healthBar && player) healthBar->Init(player->health.Get());
  if (nameText && player) nameText->text = player->UserName.value_or("");
  _player = player;
}

void HudController::UpdateOreCount(int count) {
  if (gemCountText) gemCountText->text = std::to_string(count);
}

Player* HudController::BoundPlayer() const { return _player.Get(); }

// The player's own transform stands in when it has no body, and an unbound HUD stays where it is.
void HudController::OnLateUpdate() {
  Player* player = _player.Get();
  if (!player) return;
  const engine::Transform& anchor = player->body ? player->body->transform : player->GetTransform();
  GetTransform().SetPosition(anchor.Position() + engine::Vector3{0.0f, 2.8f, 0.0f});
}

}  // namespace Sources
