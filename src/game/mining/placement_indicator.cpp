/*
 * Chains two tweens through their completion callbacks, Up starting Down and Down starting Up;
 * _tween holds the one now running, so that Play and OnDestroyed can kill it and break the chain.
 */
#include "game/mining/placement_indicator.h"

#include "engine/scene_object.h"
#include "engine/transform.h"
#include "engine/world.h"

namespace Sources {

void PlacementIndicator::OnStart() { Play(); }

void PlacementIndicator::OnDestroyed() { _tween.Kill(); }

void PlacementIndicator::Play() {
  _tween.Kill();
  Up();
}

void PlacementIndicator::Up() {
  _tween = MoveY(distance).OnComplete([this] { Down(); });
}

void PlacementIndicator::Down() {
  _tween = MoveY(-distance).OnComplete([this] { Up(); });
}

engine::Tween PlacementIndicator::MoveY(float by) {
  engine::Transform& transform = GetTransform();
  // Each leg starts from the y it finds, so a restart midway moves the range: restarted at 0.3
  // with distance 1, the bob runs between 0.3 and 1.3.
  const float from = transform.LocalPosition().y;
  // Targets the object, so the cycle stops with it.
  return GetWorld().Tweens().Value(&Owner(), from, from + by, duration, [&transform](float y) {
    engine::Vector3 p = transform.LocalPosition();
    p.y = y;
    transform.SetLocalPosition(p);
  });
}

}  // namespace Sources
