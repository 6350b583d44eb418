#pragma once
// Gives a monster template the lag-compensated hitbox that bullets test, shaped like its collider.

namespace engine {
class Collider;
class SceneObject;
}  // namespace engine

namespace Sources::Monster {

void AddHitboxLike(engine::SceneObject& root, const engine::Collider& collider);

}  // namespace Sources::Monster
