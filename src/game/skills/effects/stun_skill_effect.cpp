/*
 * Freezes a monster for a set time by disabling its controller, animator, runner and attack
 * components. OnSpawn collects these, Init freezes on the host, and OnTick wakes the monster when
 * the time is up. Other peers follow through the replicated flag's hook.
 */
#include "game/skills/effects/stun_skill_effect.h"

#include "engine/animator.h"
#include "engine/scene_object.h"
#include "engine/view.h"
#include "game/monsters/i_attack_type.h"
#include "game/monsters/monster_controller.h"
#include "game/monsters/navmesh_runner.h"
#include "game/skills/effects/effect_time.h"
#include "game/utility/timers.h"

namespace Sources::Skill::SkillEffects {

void StunSkillEffect::OnSpawn() {
  _particle = Get<engine::ParticleBurst>();
  _monster = GetInParent<Monster::MonsterController>(true);
  // Emptied first so that a repeated spawn does not list the attack components twice.
  _components.clear();
  if (_monster) {
    _monster->onDeath.Remove(this, &StunSkillEffect::OnMonsterDeath);
    _monster->onDeath.Add(this, &StunSkillEffect::OnMonsterDeath);
    engine::SceneObject& monster = _monster->Owner();
    _animator = monster.GetInChildren<engine::Animator>(true);
    _runner = monster.Get<Monster::NavmeshRunner>();
    for (Monster::IAttackType* attack : monster.GetAll<Monster::IAttackType>())
      if (engine::Component* c = attack->AttackComponent()) _components.emplace_back(c);
  }
  if (HasStateAuthority()) IsActiveEffect = false;
}

void StunSkillEffect::OnDestroyed() {
  if (_monster) _monster->onDeath.Remove(this, &StunSkillEffect::OnMonsterDeath);
}

void StunSkillEffect::Init(float duration) {
  if (!HasStateAuthority() || (_monster && _monster->Destroyed.Get())) return;
  _duration = duration;
  // The latest stun decides the end, even if it is shorter: 3 seconds from time 10 gives 13, and a
  // 1 second stun at 11 brings that forward to 12.
  _unFreezeTime = GameTimeAfter(GetWorld(), duration);
  IsActiveEffect = true;
  // The host freezes at once; the change hook would leave the rest of this tick to the monster.
  SetMonsterEnabled(false);
}

void StunSkillEffect::OnTick() {
  if (!HasStateAuthority() || !IsActiveEffect.Get()) return;
  if (!(_unFreezeTime < EffectNow(*this))) return;
  SetMonsterEnabled(true);
  IsActiveEffect = false;
  if (_particle) _particle->Stop();
}

void StunSkillEffect::OnMonsterDeath(Monster::MonsterController*) {
  // A stun and a death in one tick raise no change hook on the host: wake the monster here.
  SetMonsterEnabled(true);
  SetEnabled(false);
  if (_particle) _particle->Stop();
  IsActiveEffect = false;
}

// On the host this repeats what Init or OnTick has already done, which is harmless because it sets
// the same enabled values.
void StunSkillEffect::OnActiveStateChanged() {
  const bool frozen = IsActiveEffect.Get();
  if (_particle) {
    if (frozen)
      _particle->Play();
    else
      _particle->Stop();
  }
  SetMonsterEnabled(!frozen);
}

// This effect is not among the disabled components, so its OnTick keeps running and can end the
// stun.
void StunSkillEffect::SetMonsterEnabled(bool enabled) {
  if (_monster) _monster->SetEnabled(enabled);
  if (_animator) _animator->SetEnabled(enabled);
  if (_runner) _runner->SetEnabled(enabled);
  for (const engine::Ref<engine::Component>& c : _components)
    if (c) c->SetEnabled(enabled);
}

}  // namespace Sources::Skill::SkillEffects
