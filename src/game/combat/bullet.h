#pragma once
// The networked projectile. The host moves it every tick, casts a lag-compensated ray ahead of it,
// damages the monsters it meets and ends it on walls, monster hits or after 10 s; clients draw it and
// play its hit and destruction effects from replicated state.

#include <cstdint>
#include <string>

#include "engine/event.h"
#include "engine/math.h"
#include "engine/object.h"
// Complete types for the Ref members, so every user of a Bullet can make and destroy one.
#include "game/monsters/monster_controller.h"
#include "game/session/player.h"
#include "net/net_object.h"
#include "net/replicated.h"

namespace engine {
class SceneObject;
}

namespace Sources {

inline constexpr const char* kHitParticleTemplate = "HitParticle";

class Bullet : public net::NetComponent {
 public:
  engine::Ref<engine::SceneObject> visualBody;  // editor

  // The shooter, credited with the hits.
  engine::Ref<Sources::Player> Player;
  int32_t BaseDamage = 0;
  bool IsDestroyWhenHit = true;

  net::Replicated<bool> NetworkedDestroyed{this, &Bullet::OnDestroyedChanged};
  net::Replicated<engine::Vector3> HitPoint{this, &Bullet::OnHit};
  net::Replicated<net::TickCountdown> lifeTimer{this};
  // The flight as every peer places it: at tick t the bullet is at
  // FlightOrigin + FlightVelocity × (t − FlightStartTick) × tick delta. The host re-bases it whenever
  // the motion changes (fire, pause, resume, detonation), so positions never travel per tick.
  net::Replicated<engine::Vector3> FlightOrigin{this};
  net::Replicated<engine::Vector3> FlightVelocity{this};
  net::Replicated<int32_t> FlightStartTick{this};

  // Raised on the host before the damage of every new monster hit.
  engine::Event<Bullet*, Monster::MonsterController*> OnHitMonster;

  // Owner, direction (flattened, not rescaled), facing and a 10 s life.
  void Fire(Sources::Player* player, const engine::Vector3& direction);
  // Marks the bullet destroyed, once.
  void Detonate();
  // The gun's damage, speed and push force, and the hit particle.
  void LoadSettings();

  const engine::Vector3& Direction() const { return _direction; }
  float Speed() const { return _speed; }
  bool IsDestroyed() const;
  // Where the flight puts the bullet at host tick `tick` (with fraction); never before its start.
  engine::Vector3 FlightPosition(double tick) const;
  Monster::MonsterController* LastHitMonster() const { return _lastHitMonster.Get(); }

  void OnSpawn() override;
  void OnTick() override;
  void OnRender() override;
  void OnStateLoaded() override;

 private:
  // Starts a new leg of the flight at the current position: `velocity` from tick `startTick` on.
  void Rebase(const engine::Vector3& velocity, int32_t startTick);
  void Place(double tick);
  void OnDestroyedChanged();
  void OnHit();
  void PlayHitEffect();

  float _speed = 0.0f;
  float _pushForce = 0.0f;
  float _bulletRadius = 1.0f;
  engine::Vector3 _direction{0.0f};
  bool _predictedDestroyed = false;
  engine::Ref<Monster::MonsterController> _lastHitMonster;
  std::string hitParticle;
};

}  // namespace Sources
