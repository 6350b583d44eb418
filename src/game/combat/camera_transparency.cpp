/*
 * Fades whatever stands between the camera and the local player. Each late update collects the
 * obstacles on that line, restores those of the previous frame that are no longer among them,
 * fades the current ones and keeps the new list for the next frame. Without a local player, or
 * when disabled, everything still listed is restored.
 */
#include "game/combat/camera_transparency.h"

#include <algorithm>

#include "engine/layers.h"
#include "engine/physics/collider.h"
#include "engine/physics/physics_scene.h"
#include "engine/view.h"
#include "engine/world.h"
#include "game/session/player.h"

namespace Sources {

namespace {

void SetFade(engine::SceneObject& object, float fade) {
  // The value is assigned, not multiplied, so fading an object again each frame, or twice through
  // two colliders, does not darken it further.
  for (engine::MeshView* view : object.GetAll<engine::MeshView>()) view->fade = fade;
}

}  // namespace

void CameraTransparency::OnLateUpdate() {
  Player* player = Player::local();
  if (!player) {
    Restore();
    return;
  }
  const engine::Transform& target = player->body ? player->body->transform : player->GetTransform();
  // Aim at the middle of the body, not the feet on the floor.
  const engine::Vector3 to = target.Position() + engine::Vector3{0.0f, 0.9f, 0.0f};
  const engine::Vector3 from = GetTransform().Position();
  const float distance = engine::Distance(from, to);
  std::vector<engine::Ref<engine::SceneObject>> found;
  // Guards the division below; with the camera on the target point nothing is found, and all
  // earlier obstacles are restored.
  if (distance > 1e-4f) {
    std::vector<engine::RaycastHit> hits;
    GetWorld().Physics().RaycastAll(from, (to - from) / distance, distance, hits,
                                    engine::MaskOf(engine::layers::CameraObstacle));
    for (const engine::RaycastHit& hit : hits)
      if (hit.collider) found.emplace_back(&hit.collider->Owner());
  }
  // Every obstacle that stopped blocking the view is shown again, whatever the count.
  for (engine::Ref<engine::SceneObject>& old : _obstructions) {
    engine::SceneObject* o = old.Get();
    // An obstacle may have been destroyed since the last frame.
    if (!o) continue;
    const bool still = std::any_of(found.begin(), found.end(), [o](const auto& f) { return f.Get() == o; });
    if (!still) SetFade(*o, 1.0f);
  }
  for (engine::Ref<engine::SceneObject>& f : found)
    if (engine::SceneObject* o = f.Get()) SetFade(*o, fadedAlpha);
  _obstructions = std::move(found);
}

void CameraTransparency::OnDisabled() { Restore(); }

void CameraTransparency::Restore() {
  for (engine::Ref<engine::SceneObject>& old : _obstructions)
    if (engine::SceneObject* o = old.Get()) SetFade(*o, 1.0f);
  _obstructions.clear();
}

}  // namespace Sources
