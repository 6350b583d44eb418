#pragma once
// The melee kind: runs at its target, stands and strikes when in reach, pauses briefly when hit.
// Plain component; its state changes act only where the monster has state authority.

#include <string_view>

#include "engine/component.h"
#include "engine/object.h"
#include "game/monsters/i_attack_type.h"

namespace Sources::Monster {

class MonsterController;
class NavmeshRunner;

class MeleMonster : public engine::Component, public IAttackType {
 public:
  // Seconds of the pause after a damaging hit.
  static constexpr float kHitPauseSeconds = 0.2f;
  // Chase speed while the target is within the player's detection distance.
  static constexpr float kNearChaseSpeed = 5.0f;

  engine::Component* AttackComponent() override { return this; }

  void OnReceiveDamage(MonsterController* monster);
  // Strike moment of the attack animation.
  void OnHit();
  // End of the strike.
  void OnAttackStateEnd();

  float AttackRange() const { return _attackRange; }
  int Damage() const { return _damage; }

  void OnCreate() override;
  void OnUpdate() override;
  void OnDestroyed() override;
  void OnAnimationEvent(std::string_view name) override;

 private:
  float _attackRange = 0.0f;
  float _attackInterval = 0.0f;
  int _damage = 0;
  engine::Ref<MonsterController> _monster;
  float _nextAttackTime = 0.0f;
  engine::Ref<NavmeshRunner> _runner;
  float _hitEffectEndTime = 0.0f;
};

}  // namespace Sources::Monster
