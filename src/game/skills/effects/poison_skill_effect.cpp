/*
 * Poisons a monster until it dies. Init on the host records the credit and damage and raises a
 * replicated flag, OnTick deals the damage, and the flag's hook switches the particles. No end
 * time is kept, so only the monster's death or a new spawn clears the flag.
 */
#include "game/skills/effects/poison_skill_effect.h"

#include "engine/scene_object.h"
#include "engine/view.h"
#include "game/monsters/monster_controller.h"
#include "game/session/player.h"
#include "game/skills/effects/effect_time.h"
#include "game/utility/timers.h"

namespace Sources::Skill::SkillEffects {

Player* PoisonSkillEffect::CreditedPlayer() const { return _player.Get(); }

void PoisonSkillEffect::OnSpawn() {
  _particle = Get<engine::ParticleBurst>();
  _monster = GetInParent<Monster::MonsterController>(true);
  if (_monster) {
    _monster->onDeath.Remove(this, &PoisonSkillEffect::OnMonsterDeath);
    _monster->onDeath.Add(this, &PoisonSkillEffect::OnMonsterDeath);
  }
  if (HasStateAuthority()) IsActiveEffect = false;
}

void PoisonSkillEffect::OnDestroyed() {
  if (_monster) _monster->onDeath.Remove(this, &PoisonSkillEffect::OnMonsterDeath);
}

void PoisonSkillEffect::Init(Player* owner, int damage) {
  if (!HasStateAuthority() || (_monster && _monster->Destroyed.Get())) return;
  // A later hit replaces owner and damage at once: after hits at 10 and 10.5, the damage due at 11
  // uses the second hit's values.
  _player = owner;
  _damage = damage;
  // Restarting the schedule on every hit would starve the poison of a monster under steady fire.
  if (!IsActiveEffect.Get()) _nextDamageTime = GameTimeAfter(GetWorld(), kDamageInterval);
  IsActiveEffect = true;
}

void PoisonSkillEffect::OnTick() {
  if (!HasStateAuthority() || !IsActiveEffect.Get()) return;
  const float now = EffectNow(*this);
  // The next time is counted from this tick, so a late tick deals damage once and does not catch
  // up.
  if (_nextDamageTime < now) {
    _nextDamageTime = GameTimeAfter(GetWorld(), kDamageInterval);
    if (_monster) _monster->ReceiveDamage(_player.Get(), _damage, 0.0f);
  }
}

void PoisonSkillEffect::OnMonsterDeath(Monster::MonsterController*) { IsActiveEffect = false; }

void PoisonSkillEffect::OnStateChanged() {
  if (!_particle) return;
  if (IsActiveEffect.Get())
    _particle->Play();
  else
    _particle->Stop();
}

}  // namespace Sources::Skill::SkillEffects
