/*
 * Adds a lag-compensated hitbox to the root by copying a collider's centre, radius and shape, so
 * the collider must be filled in first.
 */
#include "game/monsters/monster_hitbox.h"

#include <algorithm>

#include "engine/physics/collider.h"
#include "engine/scene_object.h"
#include "net/lag_compensation.h"

namespace Sources::Monster {

void AddHitboxLike(engine::SceneObject& root, const engine::Collider& collider) {
  auto& box = root.AddComponent<net::LagCompensatedHitbox>();
  box.center = collider.center;
  box.radius = collider.radius;
  if (collider.shape == engine::ColliderShape::Capsule) {
    box.shape = net::HitboxShape::Capsule;
    // A capsule can't be shorter than its two end caps: radius 0.5 with height 0.6 gives 1.0.
    box.height = std::max(collider.height, 2.0f * collider.radius);
  } else {
    box.shape = net::HitboxShape::Sphere;
    box.height = 2.0f * collider.radius;
  }
}

}  // namespace Sources::Monster
