#pragma once
// The ranged monster's kind: it keeps its distance and, on the host, starts attacks whose flag every
// peer turns into a cast effect and an explosion zone under the target.

#include <string>

#include "engine/object.h"
#include "engine/scene_object.h"
#include "game/monsters/i_attack_type.h"
#include "game/monsters/monster_controller.h"
#include "net/net_object.h"
#include "net/replicated.h"

namespace Sources::Monster {

class RangeMonster : public net::NetComponent, public IAttackType {
 public:
  static constexpr float kAttackStateDuration = 2.6f;
  static constexpr float kHitPause = 0.5f;
  // The zone sits this far above the target's feet.
  static constexpr float kZoneLift = 0.15f;
  static constexpr const char* kAttackSourceResource = "RangedAttackSource";

  // Where the host's target stood when the attack started. Targets are chosen on the host only, so
  // a peer whose copy has none places its zone here.
  net::Replicated<engine::Vector3> SkillTargetPosition{this};
  // An attack is running; turning it on makes the attack's effects on every peer.
  net::Replicated<bool> IsSkillExecution{this, &RangeMonster::OnChangeSkillExecution};

  // Where the cast effect is shown (editor).
  engine::Ref<engine::SceneObject> attackEffectPivot;

  engine::Component* AttackComponent() override { return this; }

  void ReceiveDamage(MonsterController* monster);
  // Host only.
  void StartAttackState();
  void ShowSkillEffect();

  bool InRange() const { return _inRange; }

  void OnCreate() override;
  void OnTick() override;
  void OnDestroyed() override;

 private:
  void OnChangeSkillExecution();
  void TurnTowards(const engine::Vector3& toTarget);
  float Now() const;

  int _damage = 0;
  float _attackRange = 0.0f;
  float _attackInterval = 0.0f;
  engine::Ref<MonsterController> _monster;
  float _nextAttackTime = 0.0f;
  float _endAttackStateTime = 0.0f;
  float _explosionDuration = 0.0f;
  std::string _projectilePrefab;
  float _explosionRadius = 0.0f;
  bool _inRange = false;
  float _hitEffectEndTime = 0.0f;
};

}  // namespace Sources::Monster
