#pragma once
// The ground circle of one ranged attack: a local object every peer makes for itself. It grows during
// its countdown and explodes where it was made; only the host's zone deals damage.

#include "engine/component.h"
#include "engine/object.h"
#include "engine/scene_object.h"

namespace Sources::Monster {

class MonsterController;

class ExplosionZone : public engine::Component {
 public:
  // The outer circle, scaled to the zone's diameter.
  engine::Ref<engine::SceneObject> visual;
  // The inner fill; grows to a scale of 1 during the countdown.
  engine::Ref<engine::SceneObject> insideZone;
  // The explosion effect, an inactive child until the explosion.
  engine::Ref<engine::SceneObject> explosionObject;

  // Most colliders one explosion processes.
  static constexpr int kMaxHits = 2;

  void Init(MonsterController* monster, int damage, float explosionDuration, float zoneRadius);
  void Explode();
  // The casting monster died: the zone goes at once and never explodes.
  void OnDeathMonster(MonsterController* monster);

  int Damage() const { return _damage; }
  float ZoneRadius() const { return _zoneRadius; }
  bool Exploded() const { return _exploded; }

  void OnDestroyed() override;

 private:
  int _damage = 0;
  float _zoneRadius = 0.0f;
  engine::Ref<MonsterController> _monster;
  bool _exploded = false;
};

}  // namespace Sources::Monster
