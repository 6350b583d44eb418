/*
 * Burns a monster over time after a flaming hit. Init sets the credit, damage and end time on the
 * host, OnTick deals the damage, and the replicated flag's hook plays or stops the particles. The
 * monster's death ends the burn early.
 */
#include "game/skills/effects/flame_skill_effect.h"

#include "engine/scene_object.h"
#include "engine/view.h"
#include "game/monsters/monster_controller.h"
#include "game/session/player.h"
#include "game/skills/effects/effect_time.h"
#include "game/utility/timers.h"

namespace Sources::Skill::SkillEffects {

Player* FlameSkillEffect::CreditedPlayer() const { return _player.Get(); }

void FlameSkillEffect::OnSpawn() {
  _particle = Get<engine::ParticleBurst>();
  _monster = GetInParent<Monster::MonsterController>(true);
  if (_monster) {
    // Removing before adding keeps a repeated spawn from subscribing the handler twice.
    _monster->onDeath.Remove(this, &FlameSkillEffect::OnMonsterDeath);
    _monster->onDeath.Add(this, &FlameSkillEffect::OnMonsterDeath);
  }
  if (HasStateAuthority()) IsShowEffect = false;
  if (_particle) _particle->Stop();
}

void FlameSkillEffect::OnDestroyed() {
  if (_monster) _monster->onDeath.Remove(this, &FlameSkillEffect::OnMonsterDeath);
}

void FlameSkillEffect::Init(Player* owner, int damage) {
  if (!HasStateAuthority() || (_monster && _monster->Destroyed.Get())) return;
  const SkillSettings* settings = EffectSettings(*this, "FlameSkillEffect");
  if (!settings) return;
  _player = owner;
  _damage = damage;
  // Each hit moves the end but not the next damage. With a duration of 3 and an interval of 1,
  // hits at 10 and 10.5 end the burn at 13.5, with the first damage still due at 11.
  _endTime = GameTimeAfter(GetWorld(), settings->flame.effectDuration);
  // Restarting the schedule on every hit would starve the burn of a monster under steady fire.
  if (!IsShowEffect.Get()) _nextDamageTime = GameTimeAfter(GetWorld(), settings->flame.damageInterval);
  IsShowEffect = true;
}

void FlameSkillEffect::OnTick() {
  if (!HasStateAuthority() || !IsShowEffect.Get()) return;
  const GameSettings* settings = GameManager::SettingsOrNull();
  if (!settings) return;
  const float now = EffectNow(*this);
  // Damage comes before the end check, so damage due on the burn's last tick is still dealt.
  if (_nextDamageTime <= now) {
    _nextDamageTime = GameTimeAfter(GetWorld(), settings->skills.flame.damageInterval);
    if (_monster) _monster->ReceiveDamage(_player.Get(), _damage, 0.0f);
  }
  if (_endTime <= now) IsShowEffect = false;
}

void FlameSkillEffect::OnMonsterDeath(Monster::MonsterController*) {
  SetEnabled(false);
  if (_particle) _particle->Stop();
  IsShowEffect = false;
}

void FlameSkillEffect::OnParticleStateChanged() {
  if (!_particle) return;
  if (IsShowEffect.Get())
    _particle->Play();
  else
    _particle->Stop();
}

}  // namespace Sources::Skill::SkillEffects
