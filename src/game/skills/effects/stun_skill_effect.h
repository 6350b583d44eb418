#pragma once
// Stun on a monster: while active, every peer switches off the monster's controller, animator,
// navmesh runner and attack components, so it stands frozen; the host ends it at `_unFreezeTime`
// (engine time) or at death, and every peer switches them on again.

#include <vector>

#include "engine/object.h"
#include "net/net_object.h"
#include "net/replicated.h"

namespace engine {
class Animator;
class ParticleBurst;
}  // namespace engine

namespace Sources::Monster {
class MonsterController;
class NavmeshRunner;
}  // namespace Sources::Monster

namespace Sources::Skill::SkillEffects {

class StunSkillEffect : public net::NetComponent {
 public:
  net::Replicated<bool> IsActiveEffect{this, &StunSkillEffect::OnActiveStateChanged};

  // Host: freezes the monster for `duration` seconds from now; a stun during a stun restarts the
  // full duration.
  void Init(float duration);

  float Duration() const { return _duration; }
  float UnFreezeTime() const { return _unFreezeTime; }

  void OnSpawn() override;
  void OnTick() override;
  void OnDestroyed() override;

 private:
  void OnActiveStateChanged();
  void OnMonsterDeath(Monster::MonsterController* monster);
  // Switches the monster's own behaviour on or off.
  void SetMonsterEnabled(bool enabled);

  engine::Ref<Monster::MonsterController> _monster;
  float _duration = 0.0f;
  float _unFreezeTime = 0.0f;
  engine::Ref<engine::Animator> _animator;
  engine::Ref<Monster::NavmeshRunner> _runner;
  // The attack component of every IAttackType on the monster.
  std::vector<engine::Ref<engine::Component>> _components;
  engine::Ref<engine::ParticleBurst> _particle;
};

}  // namespace Sources::Skill::SkillEffects
