/*
 * Flies a shot, finds what it hits and shows the effect. The position is not added up step by
 * step: Rebase stores an origin, a velocity and a start tick, and FlightPosition works out the
 * place at a given tick from them, so OnTick and OnRender agree. Fire starts the flight, OnTick
 * moves and tests hits with state authority only, and Detonate stops it by setting the flag that
 * OnDestroyedChanged answers with the effect. Fire reads _speed, so LoadSettings has to run first
 * for its values to count.
 */
#include "game/combat/bullet.h"

#include <algorithm>

#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/combat/combat_stats.h"
#include "game/monsters/monster_controller.h"
#include "game/session/game_manager.h"
#include "game/session/player.h"
#include "net/runner.h"

namespace Sources {

namespace {
constexpr double kLifeSeconds = 10.0;
constexpr float kHitEffectSeconds = 1.0f;
}  // namespace

void Bullet::LoadSettings() {
  const GameSettings* settings = GameManager::SettingsOrNull();
  if (!settings) return;
  const GunSettings& gun = settings->playerSettings.gun;
  BaseDamage = gun.baseDamage;
  _speed = gun.speed;
  _pushForce = gun.pushForce;
  hitParticle = kHitParticleTemplate;
}

void Bullet::Fire(Sources::Player* player, const engine::Vector3& direction) {
  Player = player;
  engine::Transform& transform = GetTransform();
  transform.SetParent(nullptr);
  // Flattened but not rescaled: a shot aimed up or down flies level and a little slower.
  _direction = {direction.x, 0.0f, direction.z};
  // A shot straight up or down flattens to zero and has no heading, so the old facing stays.
  if (glm::length(_direction) > 0.0f) transform.SetForward(_direction);
  net::SessionRunner* runner = Runner();
  if (!runner) return;
  lifeTimer = net::TickCountdown::FromSeconds(*runner, kLifeSeconds);
  // The first tick step after this one moves the bullet one step.
  Rebase(_speed * _direction, static_cast<int32_t>(runner->Tick()));
}

void Bullet::Detonate() {
  if (IsDestroyed()) return;
  NetworkedDestroyed = true;
  // Zero velocity from the current position pins the bullet where it is, at whatever tick it is
  // asked for.
  if (net::SessionRunner* runner = Runner()) Rebase(engine::Vector3(0.0f), static_cast<int32_t>(runner->Tick()));
}

// No predicted instances are ever made (bullets spawn on the host only), so the networked flag is
// the only one.
bool Bullet::IsDestroyed() const { return NetworkedDestroyed.Get(); }

engine::Vector3 Bullet::FlightPosition(double tick) const {
  // A render tick before the start tick is held at the origin. With velocity 20, 3 ticks and a
  // step of 0.02 s the offset is 20 * 0.06 = 1.2.
  const double ticks = std::max(0.0, tick - static_cast<double>(FlightStartTick.Get()));
  const net::SessionRunner* runner = Runner();
  const double dt = runner ? runner->DeltaSeconds() : 0.0;
  return FlightOrigin.Get() + FlightVelocity.Get() * static_cast<float>(ticks * dt);
}

void Bullet::Rebase(const engine::Vector3& velocity, int32_t startTick) {
  // The three change together: a new velocity with the old origin or tick would make the bullet
  // jump.
  FlightOrigin = GetTransform().Position();
  FlightVelocity = velocity;
  FlightStartTick = startTick;
}

void Bullet::Place(double tick) { GetTransform().SetPosition(FlightPosition(tick)); }

void Bullet::OnSpawn() {
  if (!HasStateAuthority()) OnStateLoaded();
}

void Bullet::OnStateLoaded() {
  const engine::Vector3 v = FlightVelocity.Get();
  const engine::Vector3 flat{v.x, 0.0f, v.z};
  if (glm::length(flat) > 0.0f) GetTransform().SetForward(flat);
}

void Bullet::OnTick() {
  net::SessionRunner* runner = Runner();
  if (!runner || !HasStateAuthority()) return;
  const GameManager* game = GameManager::Instance();
  const int32_t tick = static_cast<int32_t>(runner->Tick());
  if (!game || !game->IsPlaying) {
    if (FlightVelocity.Get() != engine::Vector3(0.0f)) Rebase(engine::Vector3(0.0f), tick);
    return;
  }
  // Comes after the pause check, so a bullet is not despawned here while the game is not playing.
  if (lifeTimer.Get().Expired(*runner)) {
    runner->Despawn(GetNetObject());
    return;
  }
  // A detonated bullet stays spawned until its life runs out, without moving or hitting.
  if (IsDestroyed()) return;

  const engine::Vector3 velocity = _speed * _direction;
  // Resuming after a pause: this step moves one step from where the bullet stopped.
  if (FlightVelocity.Get() == engine::Vector3(0.0f) && velocity != engine::Vector3(0.0f)) Rebase(velocity, tick - 1);
  Place(tick);

  const float flat = glm::length(_direction);
  if (!(flat > 0.0f)) return;
  // The ray looks ahead from the new position by one step, but at least by the radius: speed 20
  // and 0.02 s give 0.4, so a radius of 0.5 would win.
  const float length = std::max(_bulletRadius, _speed * runner->DeltaTime());
  net::LagCompensatedHit hit;
  const net::PlayerSlot shooter = GetNetObject() ? GetNetObject()->InputAuthority() : net::PlayerSlot::None();
  if (!runner->LagCompensatedRaycast(GetTransform().Position(), _direction / flat, length, shooter, hit) || !hit.object)
    return;

  if (hit.object->CompareTag("Enemy")) {
    Monster::MonsterController* monster = hit.object->GetInParent<Monster::MonsterController>();
    if (!monster) return;
    HitPoint = hit.point;
    // A bullet that goes on through a monster can meet it on several ticks; only a different one
    // counts as a new hit.
    if (monster == _lastHitMonster.Get()) return;
    engine::Ref<Bullet> self(*this);
    engine::Ref<Monster::MonsterController> struck(monster);
    OnHitMonster.Raise(this, monster);
    // A listener may have ended the bullet or the monster.
    if (!self || !GetNetObject() || !GetNetObject()->IsValid() || !struck) return;
    // Read before the damage, which may itself destroy the monster, so that a killing hit still
    // counts.
    const bool damaging = !monster->Destroyed.Get();
    monster->ReceiveDamage(Player.Get(), BaseDamage, _pushForce);
    if (damaging && Player)
      if (auto* stats = Player->Get<CombatStats>()) ++stats->hits;
    _lastHitMonster = monster;
    if (IsDestroyWhenHit) Detonate();
  } else if (hit.object->CompareTag("Wall")) {
    HitPoint = hit.point;
    Detonate();
  }
}

void Bullet::OnRender() {
  net::SessionRunner* runner = Runner();
  if (!runner) return;
  // Clients draw it with the interpolated monsters, at the render tick.
  Place(runner->IsServer() ? static_cast<double>(runner->Tick()) : runner->RenderTick());
}

void Bullet::OnHit() { PlayHitEffect(); }

void Bullet::OnDestroyedChanged() {
  if (!NetworkedDestroyed.Get()) return;
  PlayHitEffect();
  if (visualBody) visualBody->SetActive(false);
}

void Bullet::PlayHitEffect() {
  // LoadSettings leaves early without settings, so the template may still be empty.
  if (hitParticle.empty()) hitParticle = kHitParticleTemplate;
  engine::World& world = GetWorld();
  engine::SceneObject* effect = world.CreateFrom(hitParticle);
  if (!effect) return;
  effect->transform.SetPosition(HitPoint.Get());
  effect->transform.SetRotation(GetTransform().Rotation());
  const engine::Vector3 e = effect->transform.EulerAngles();
  effect->transform.SetEulerAngles({e.x - 90.0f, e.y, e.z});
  world.Destroy(effect, kHitEffectSeconds);
}

}  // namespace Sources
