/*
 * Turns bullet hits into burn, poison and stun effects on monsters. Activating a skill subscribes
 * it to the bullet controller above it; each bullet then spawned gets the skill's hit listener,
 * and the hit ends in the override of the concrete skill. The monster runs the effect itself, so a
 * skill keeps no record of whom it has hit.
 */
#include "game/skills/status_skills.h"

#include "engine/random.h"
#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/combat/bullet.h"
#include "game/combat/bullet_controller.h"
#include "game/monsters/monster_controller.h"
#include "game/session/game_manager.h"
#include "game/session/player.h"
#include "game/skills/skill_objects.h"

namespace Sources::Skill {

std::string StatusSkillBase::Key() const { return Owner().Name(); }

void StatusSkillBase::WireBullets(const char* who) {
  // Dropping the earlier subscription first means a repeated activation does not leave two
  // listeners behind, which would apply the effect twice per hit.
  if (_bulletController) _bulletController->onBulletSpawn.Remove(this, &StatusSkillBase::BulletSpawn);
  _bulletController = GetInParent<BulletController>(true);
  if (!_bulletController) {
    GetWorld().Log().Warning("{}: no bullet controller among the parents, the skill has no effect", who);
    return;
  }
  _bulletController->onBulletSpawn.Add(this, &StatusSkillBase::BulletSpawn);
}

void StatusSkillBase::OnDestroyed() {
  if (_bulletController) _bulletController->onBulletSpawn.Remove(this, &StatusSkillBase::BulletSpawn);
}

void StatusSkillBase::BulletSpawn(Bullet* bullet) {
  if (bullet) bullet->OnHitMonster.Add(this, &StatusSkillBase::OnHitMonster);
}

void FlameSkill::OnHitMonster(Bullet* bullet, Monster::MonsterController* monster) {
  if (bullet && monster) monster->ActiveFlameSkillEffect(bullet->Player.Get(), _damage);
}

void PoisonSkill::OnHitMonster(Bullet* bullet, Monster::MonsterController* monster) {
  if (bullet && monster) monster->ActivePoisonSkill(bullet->Player.Get(), _damage);
}

void StunSkill::OnHitMonster(Bullet*, Monster::MonsterController* monster) {
  if (!monster) return;
  const GameSettings* settings = GameManager::SettingsOrNull();
  if (!settings) return;
  // The roll is 0 to 99, so with effectPercent at 25 the rolls 0 to 24 stun and 25 does not; 0
  // never stuns and 100 always does.
  const int roll = GetWorld().Random().Range(0, 100);
  if (settings->skills.stun.effectPercent > static_cast<float>(roll))
    monster->ActiveStunEffect(settings->skills.stun.effectDuration);
}

namespace {

template <class Skill>
void AddSkill(engine::SceneObject& skills, engine::World& world, const char* key) {
  // The object's name is what Key() returns, so the text given here is also the skill's key.
  world.CreateObject(key, &skills).AddComponent<Skill>();
}

}  // namespace

void AddStatusSkills(engine::SceneObject& skills, engine::World& world) {
  AddSkill<FlameSkill>(skills, world, "Flame");
  AddSkill<PoisonSkill>(skills, world, "Poison");
  AddSkill<StunSkill>(skills, world, "Stun");
}

// The effects live on the monster templates (SkillEffects::AddMonsterSkillEffects); nothing to add.
void RegisterStatusSkillTemplates(engine::World&) {}

}  // namespace Sources::Skill
