/*
 * Turns a chosen skill into a lasting change to its player's shots. Active looks up the bullet
 * controller among the parents, stores it and, in most skills, adds handlers to its fire or spawn
 * events; a spawn handler can in turn hook the new bullet's hit event. These hooks are set up on
 * the state authority alone, while the shorter fire interval is applied on every peer. Replicated
 * fields carry the visible part, as their change callbacks play the effects.
 * SkillManager::SaveSkill ignores a key already held, so Active is not run a second time for it.
 */
#include "game/skills/shot_skills.h"

#include <array>
#include <vector>

#include "engine/layers.h"
#include "engine/log.h"
#include "engine/physics/collider.h"
#include "engine/physics/physics_scene.h"
#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/combat/bullet.h"
#include "game/combat/bullet_controller.h"
#include "game/combat/camera_shake.h"
#include "game/combat/shooting_controller.h"
#include "game/combat/weapon_effect.h"
#include "game/content/looks.h"
#include "game/monsters/monster_controller.h"
#include "game/session/player.h"
#include "game/skills/skill_objects.h"

namespace Sources::Skill {

namespace {

// A copy of an effect template at `position`, in no parent.
engine::SceneObject* PlayEffect(engine::World& world, const char* effect, const engine::Vector3& position) {
  return world.CreateFrom(effect, position, engine::IdentityRotation());
}

}  // namespace

std::string ShotSkill::Key() const { return Owner().Name(); }

// Stores the result as well as returning it, because handlers that run long after Active read
// _bulletController again.
BulletController* ShotSkill::FindBulletController() {
  _bulletController = GetInParent<BulletController>();
  if (!_bulletController) GetWorld().Log().Error("Skill {} has no BulletController among its parents", Key());
  return _bulletController.Get();
}

// --- MultipleShootSkill

void MultipleShootSkill::Active() {
  if (!HasStateAuthority()) return;
  BulletController* controller = FindBulletController();
  if (!controller || !controller->weaponEffect) return;
  controller->weaponEffect->OnFireTime.Add(this, &MultipleShootSkill::OnFire);
}

void MultipleShootSkill::OnFire(Player* player, engine::Vector3 direction) {
  StartRoutine(FireLater(engine::Ref<Player>(player), direction));
}

// The parameters are taken by value, so they live in the coroutine's frame after OnFire has
// returned; the player is held as a Ref across the wait.
engine::Routine MultipleShootSkill::FireLater(engine::Ref<Player> player, engine::Vector3 direction) {
  co_await engine::RealSeconds{kDelaySeconds};
  // Tested again because the controller may have gone during the wait.
  if (!_bulletController) co_return;
  Bullet* bullet = _bulletController->Fire(player.Get(), direction);
  if (!bullet) co_return;
  // Integer division: 25 loses 2 and becomes 23, and a damage below 10 loses nothing.
  bullet->BaseDamage -= bullet->BaseDamage / 10;
}

// --- DiagonalSkill

void DiagonalSkill::Active() {
  if (!HasStateAuthority()) return;
  BulletController* controller = FindBulletController();
  if (!controller || !controller->weaponEffect) return;
  controller->weaponEffect->OnFireTime.Add(this, &DiagonalSkill::OnFire);
}

void DiagonalSkill::OnFire(Player* owner, engine::Vector3 direction) {
  if (!_bulletController) return;
  // A zero direction is passed on unchanged, since normalizing it would divide by zero.
  engine::Vector3 d = glm::length(direction) > 0.0f ? glm::normalize(direction) : direction;
  d.y = 0.0f;
  _bulletController->Fire(owner, engine::EulerDegrees(0.0f, -kAngleDegrees, 0.0f) * d);
  _bulletController->Fire(owner, engine::EulerDegrees(0.0f, kAngleDegrees, 0.0f) * d);
}

// --- HurlingSkill

void HurlingSkill::Active() {
  if (!HasStateAuthority()) return;
  BulletController* controller = FindBulletController();
  if (!controller) return;
  controller->onBulletSpawn.Add(this, &HurlingSkill::OnBulletFire);
  // Lets bullets outlive a hit, which the loss of damage from monster to monster in OnHitMonster
  // depends on.
  controller->isDestroyWhenHit = false;
}

// Hooked bullet by bullet, as the hit event belongs to the bullet and not to the controller.
void HurlingSkill::OnBulletFire(Bullet* bullet) { bullet->OnHitMonster.Add(this, &HurlingSkill::OnHitMonster); }

void HurlingSkill::OnHitMonster(Bullet* bullet, Monster::MonsterController*) {
  const int32_t d = bullet->BaseDamage;
  // The third is rounded down, so 10 becomes 7 and then 5.
  bullet->BaseDamage = d - d / 3;
  if (bullet->BaseDamage == 0) bullet->Detonate();
}

// --- AttackDamageBoostSkill

void AttackDamageBoostSkill::Active() {
  if (!HasStateAuthority()) return;
  BulletController* controller = FindBulletController();
  if (!controller) return;
  controller->onBulletSpawn.Add(this, &AttackDamageBoostSkill::OnBulletFire);
  // Written on the host only; the change reaches the other peers by replication and OnSelected
  // shows the effect there.
  Selected = true;
}

// The fifth is rounded down: 12 becomes 14, and a damage below 5 stays as it is.
void AttackDamageBoostSkill::OnBulletFire(Bullet* bullet) { bullet->BaseDamage += bullet->BaseDamage / 5; }

void AttackDamageBoostSkill::OnSelected() {
  if (!Selected.Get()) return;
  PlayEffect(GetWorld(), kAttackUpEffect, GetTransform().Position() + engine::axis::Up * 2.0f);
}

// --- AttackSpeedBoostSkill

void AttackSpeedBoostSkill::Active() {
  // Every peer: the host fires the real shots, the owner's client predicts them.
  BulletController* controller = FindBulletController();
  if (!controller || !controller->shootingController) return;
  ShootingController& shooting = *controller->shootingController;
  // Scales the current interval by 0.8, so 0.5 becomes 0.4 and any earlier change to it is kept.
  shooting.ShootInterval = shooting.ShootInterval + shooting.ShootInterval * -0.2f;
  if (HasStateAuthority()) AttackSpeedSelected = true;
}

void AttackSpeedBoostSkill::OnAttackSpeedSelected() {
  if (!AttackSpeedSelected.Get()) return;
  PlayEffect(GetWorld(), kAttackSpeedUpEffect, GetTransform().Position() + engine::axis::Up * 2.0f);
}

// --- DeathBombSkill

void DeathBombSkill::Active() {
  if (!HasStateAuthority()) return;
  BulletController* controller = FindBulletController();
  if (!controller) return;
  controller->onBulletSpawn.Add(this, &DeathBombSkill::OnBulletFire);
}

void DeathBombSkill::OnBulletFire(Bullet* bullet) { bullet->OnHitMonster.Add(this, &DeathBombSkill::OnHitMonster); }

void DeathBombSkill::OnHitMonster(Bullet* bullet, Monster::MonsterController* monster) {
  if (!monster) return;
  // Once per monster and owner, however often it is hit.
  monster->onDeath.Remove(this, &DeathBombSkill::OnDeath);
  monster->onDeath.Add(this, &DeathBombSkill::OnDeath);
  // Kept for OnDeath, which receives no bullet but has to name a player as the source of the
  // explosion's damage.
  _player = bullet->Player.Get();
}

void DeathBombSkill::OnDeath(Monster::MonsterController* monster) {
  if (!monster || !HasStateAuthority()) return;
  // The position goes before the count: OnExplosionVfx acts once the count differs and reads the
  // position at that moment, so the new one must already be in place.
  ExplosionPosition = monster->GetTransform().Position();
  ExplosionCount = ExplosionCount.Get() + 1;

  std::array<engine::Collider*, kMaxColliders> found{};
  const int n = GetWorld().Physics().OverlapSphere(ExplosionPosition.Get(), kRadius, found,
                                                   engine::MaskOf(engine::layers::Monster));
  // Collected first: a monster this kills explodes in turn, running another query before we are done.
  std::vector<engine::Ref<Monster::MonsterController>> victims;
  for (int i = 0; i < n; ++i) {
    if (!found[i] || !found[i]->CompareTag("Enemy")) continue;
    auto* other = found[i]->GetInParent<Monster::MonsterController>();
    // The dying monster is left out, as it stands at the centre of its own explosion.
    if (other && other != monster) victims.emplace_back(other);
  }
  // Each reference is tested just before use, since the explosion of an earlier victim may have
  // removed a later one.
  for (const auto& victim : victims)
    if (victim) victim->ReceiveDamage(_player.Get(), kDamage, 0.0f);
}

void DeathBombSkill::OnExplosionVfx() {
  // The position and the count change together; show one effect for both.
  if (ExplosionCount.Get() == _shownCount) return;
  // Takes over the current count instead of adding one, so several explosions arriving together
  // show a single effect at the latest position.
  _shownCount = ExplosionCount.Get();
  engine::World& world = GetWorld();
  if (engine::SceneObject* effect =
          PlayEffect(world, kDeathBombEffect, ExplosionPosition.Get() + engine::axis::Up * 1.0f))
    world.Destroy(effect, 1.0f);
  // _player is a plain reference filled in by OnHitMonster, so it is null on a peer that handled
  // no hit; the effect above still shows there and only the shake is skipped.
  if (!_player) return;
  if (CameraShake* shake = _player->GetCameraShake()) {
    shake->ShakeCaller(0.06f, 0.1f);
    shake->ShakeDo(0.06f, 1.0f);
  }
}

// --- The player's skill objects and the effects they show

void AddShotSkills(engine::SceneObject& skills, engine::World& world) {
  // The object name doubles as the skill's key. SaveSkill compares it with the chosen key, so the
  // two must stay equal for the skill to be activated.
  world.CreateObject(kMultipleShootKey, &skills).AddComponent<MultipleShootSkill>();
  world.CreateObject(kDiagonalKey, &skills).AddComponent<DiagonalSkill>();
  world.CreateObject(kHurlingKey, &skills).AddComponent<HurlingSkill>();
  world.CreateObject(kAttackDamageBoostKey, &skills).AddComponent<AttackDamageBoostSkill>();
  world.CreateObject(kAttackSpeedBoostKey, &skills).AddComponent<AttackSpeedBoostSkill>();
  world.CreateObject(kDeathBombKey, &skills).AddComponent<DeathBombSkill>();
}

// PlayEffect makes its copies by these names, so they have to be registered before a skill shows
// its effect.
void RegisterShotSkillTemplates(engine::World& world) {
  RegisterBurstEffectTemplate(world, kAttackUpEffect);
  RegisterBurstEffectTemplate(world, kAttackSpeedUpEffect);
  RegisterBurstEffectTemplate(world, kDeathBombEffect);
}

}  // namespace Sources::Skill
