/*
 * Runs one timed blast: Init sizes the circle and starts the fill and the countdown together, and
 * Explode ends both with damage and an effect. The monster's death can end the countdown first.
 * Explode and OnDeathMonster both finish by destroying the owner, and OnDestroyed then undoes the
 * event subscription.
 */
#include "game/monsters/explosion_zone.h"

#include <array>

#include "engine/layers.h"
#include "engine/physics/collider.h"
#include "engine/physics/physics_scene.h"
#include "engine/tweens.h"
#include "engine/view.h"
#include "engine/world.h"
#include "game/monsters/monster_controller.h"
#include "game/monsters/monster_target.h"

namespace Sources::Monster {

void ExplosionZone::Init(MonsterController* monster, int damage, float explosionDuration, float zoneRadius) {
  _monster = monster;
  _zoneRadius = zoneRadius;
  _damage = damage;
  // The scale is a diameter: a radius of 3 gives 6.
  if (visual) visual->transform.SetLocalScale(engine::Vector3(2.0f * zoneRadius));
  if (insideZone) GetWorld().Tweens().Scale(insideZone->transform, 1.0f, explosionDuration);
  if (monster) monster->onDeath.Add(this, &ExplosionZone::OnDeathMonster);
  // Same duration as the fill's tween, so the circle is full when the blast comes.
  CallLater(&ExplosionZone::Explode, explosionDuration);
}

void ExplosionZone::Explode() {
  if (_exploded) return;
  _exploded = true;
  if (_monster && _monster->HasStateAuthority()) {
    std::array<engine::Collider*, kMaxHits> hits{};
    const int count =
        GetWorld().Physics().OverlapSphere(GetTransform().Position(), _zoneRadius, hits,
                                           engine::MaskOf(engine::layers::Player), engine::QueryTriggers::Collide);
    // Targets are looked up before any damage lands, so a death reaction cannot pull a collider away.
    std::array<engine::Ref<MonsterTarget>, kMaxHits> targets{};
    for (int i = 0; i < count; ++i)
      if (hits[i]) targets[i] = hits[i]->Owner().GetInParent<MonsterTarget>(true);
    for (int i = 0; i < count; ++i)
      if (targets[i]) targets[i]->ReceiveDamage(_damage);
  }
  engine::World& world = GetWorld();
  if (explosionObject) {
    explosionObject->SetActive(true);
    // Detached because the effect stays 0.5 s while the zone goes after 0.1 s; as a child it would
    // go with the zone.
    explosionObject->transform.SetParent(nullptr);
    if (auto* burst = explosionObject->Get<engine::ParticleBurst>()) burst->Play();
    world.Destroy(explosionObject.Get(), 0.5f);
  }
  world.Destroy(&Owner(), 0.1f);
}

void ExplosionZone::OnDeathMonster(MonsterController*) {
  if (IsDestroying() || Owner().IsDestroying()) return;
  // Cancelled before the destroy, so the pending countdown cannot still set off the blast.
  CancelCallLater(&ExplosionZone::Explode);
  GetWorld().Destroy(&Owner());
}

void ExplosionZone::OnDestroyed() {
  if (_monster) _monster->onDeath.Remove(this, &ExplosionZone::OnDeathMonster);
}

}  // namespace Sources::Monster
