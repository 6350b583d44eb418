#pragma once
// The jumping monster's kind: when its target is in reach it marks the ground with a jump indicator,
// shakes for a second, then leaps a fixed distance along the mark; whatever monster target it runs
// into during the leap takes damage. A plain component; its state changes act only on the host.

#include <string>

#include "engine/component.h"
#include "engine/math.h"
#include "engine/object.h"
#include "engine/scene_object.h"
#include "game/monsters/i_attack_type.h"
#include "game/monsters/monster_controller.h"

namespace engine {
class Rigidbody;
}

namespace Sources::Monster {

class JumperMonster : public engine::Component, public IAttackType {
 public:
  static constexpr float kShakeDuration = 1.0f;
  static constexpr float kLeapDuration = 0.25f;
  static constexpr float kLeapDistance = 8.0f;
  static constexpr float kLeapHeight = 1.0f;
  static constexpr float kHitPause = 0.2f;

  engine::Component* AttackComponent() override { return this; }

  void ReceiveDamage(MonsterController* monster);
  void OnDeath(MonsterController* monster);

  // The indicator of the current jump (null when there is none).
  engine::SceneObject* Indicator() const { return _indicator.Get(); }
  const engine::Vector3& AttackDirection() const { return _attackDirection; }
  // True only while a leap is under way.
  bool IsAttackState() const { return _isAttackState; }

  void OnCreate() override;
  void OnUpdate() override;
  void OnDestroyed() override;
  void OnCollisionEnter(const engine::Collision& collision) override;

 private:
  void FollowHost(MonsterController::State state);
  void StartJump(const engine::Vector3& targetPosition);
  void Leap(const engine::Ref<engine::SceneObject>& indicator, const engine::Vector3& direction);
  void EndLeap(const engine::Ref<engine::SceneObject>& indicator);
  float Now() const;

  float _attackRange = 0.0f;
  float _attackInterval = 0.0f;
  std::string _jumpIndicatorPrefab;
  engine::Ref<MonsterController> _monster;
  float _nextAttackTime = 0.0f;
  engine::Ref<engine::Rigidbody> _rigidbody;
  bool _isAttackState = false;
  int _damage = 0;
  engine::Ref<engine::SceneObject> _indicator;
  engine::Vector3 _attackDirection{0.0f};
  float _hitEffectEndTime = 0.0f;
  // The state this peer last saw, where another peer decides the jumps.
  MonsterController::State _seenState = MonsterController::State::Idle;
};

}  // namespace Sources::Monster
