/*
 * Drives a jump through a chain of tweens. On the deciding peer OnUpdate tests range and interval;
 * elsewhere FollowHost reacts to the replicated state. Both enter StartJump, which places the
 * indicator and shakes the body, then Leap moves it and EndLeap cleans up. The indicator doubles
 * as the jump's permit: destroying it during the shake calls the leap off. _isAttackState is set
 * between Leap and EndLeap and lets OnCollisionEnter deal damage.
 */
#include "game/monsters/jumper_monster.h"

#include <glm/geometric.hpp>

#include "engine/physics/collider.h"
#include "engine/physics/physics_scene.h"
#include "engine/physics/rigidbody.h"
#include "engine/tweens.h"
#include "engine/world.h"
#include "game/monsters/monster_target.h"
#include "game/monsters/navmesh_runner.h"
#include "game/session/game_manager.h"
#include "game/utility/timers.h"

namespace Sources::Monster {

using State = MonsterController::State;

float JumperMonster::Now() const { return static_cast<float>(GetWorld().Time().GameTime()); }

// Fills in the tuning at creation because the controller copies BaseHealth into the current health
// in its spawn hook; a later write would not reach the health.
void JumperMonster::OnCreate() {
  _monster = Get<MonsterController>();
  _rigidbody = Get<engine::Rigidbody>();
  if (_monster) {
    _monster->onReceiveDamage.Add(this, &JumperMonster::ReceiveDamage);
    _monster->onDeath.Add(this, &JumperMonster::OnDeath);
  }
  const GameSettings* settings = GameManager::SettingsOrNull();
  if (!settings) return;
  const JumperMonsterSettings& jumper = settings->monster.jumper;
  if (auto* runner = Get<NavmeshRunner>()) runner->Speed = jumper.speed;
  _attackRange = jumper.attackDistance;
  _attackInterval = jumper.attackInterval;
  _damage = jumper.damage;
  if (_monster) {
    _monster->DetectionInterval = jumper.detectionInterval;
    _monster->BaseHealth = jumper.baseHealth;
  }
  _jumpIndicatorPrefab = jumper.jumpIndicatorPrefab;
}

void JumperMonster::OnDestroyed() {
  if (_indicator) GetWorld().Destroy(_indicator.Get());
  if (_monster) {
    _monster->onReceiveDamage.Remove(this, &JumperMonster::ReceiveDamage);
    _monster->onDeath.Remove(this, &JumperMonster::OnDeath);
  }
}

// A hit during the shake cancels the jump, since Leap then finds its indicator gone. A hit during
// the leap comes too late for that: the end points are already fixed and the movement runs on.
void JumperMonster::ReceiveDamage(MonsterController*) {
  if (!_monster) return;
  if (_monster->CurrentState() == State::Attack && _indicator) GetWorld().Destroy(_indicator.Get());
  _monster->SetState(State::ReceiveHit);
  _hitEffectEndTime = GameTimeAfter(GetWorld(), kHitPause);
}

void JumperMonster::OnDeath(MonsterController*) {
  if (_indicator) GetWorld().Destroy(_indicator.Get());
}

void JumperMonster::OnUpdate() {
  const GameManager* game = GameManager::Instance();
  if (!game || !game->IsPlaying || !_monster) return;
  const State state = _monster->CurrentState();
  // Without a session runner there is no host to follow, so the monster goes on to the deciding
  // path below.
  if (_monster->Runner() && !_monster->HasStateAuthority()) {
    FollowHost(state);
    return;
  }
  if (state == State::Death) return;
  // Returns even in the frame that ends the pause, so the earliest new jump comes one update
  // later.
  if (state == State::ReceiveHit) {
    if (Now() > _hitEffectEndTime) _monster->SetState(State::Run);
    return;
  }
  if (MonsterTarget* target = _monster->Target.Get()) {
    const engine::Vector3 targetPosition = target->GetTransform().Position();
    // The state is not tested here, so the interval alone spaces the jumps. Shake and leap take 1
    // + 0.25 s; an interval of 1 s would start the next jump before the last one ends.
    if (engine::Distance(targetPosition, GetTransform().Position()) <= _attackRange && Now() > _nextAttackTime)
      StartJump(targetPosition);
  }
  // Reads the state again because StartJump may just have changed it.
  if (_monster->CurrentState() == State::Attack && _indicator) _indicator->transform.SetForward(_attackDirection);
}

// Targets are chosen and jumps decided on the host; another peer plays the warning when the host's
// state turns to Attack, and its copy of the body follows the host's leap.
void JumperMonster::FollowHost(State state) {
  // Kinematic, so forces and gravity do not pull this copy away from the position it is given.
  if (_rigidbody && !_rigidbody->IsKinematic()) _rigidbody->SetKinematic(true);
  const State previous = _seenState;
  _seenState = state;
  // Acts on the change, not on the state: Run to Attack starts one jump, and further frames in
  // Attack start none.
  if (state != previous) {
    if (state == State::Attack) {
      // Target is a plain field and not replicated, so this peer may have to choose its own. With
      // no target at all the jump goes straight ahead.
      if (!_monster->Target) _monster->ChooseTarget();
      const MonsterTarget* target = _monster->Target.Get();
      StartJump(target ? target->GetTransform().Position() : GetTransform().Position() + GetTransform().Forward());
    } else if (previous == State::Attack && (state == State::ReceiveHit || state == State::Death) && _indicator) {
      // The host's hit and death events are not raised here.
      GetWorld().Destroy(_indicator.Get());
    }
  }
  if (state == State::Attack && _indicator) _indicator->transform.SetForward(_attackDirection);
}

// Runs on the host and on following peers; there SetState does nothing for lack of authority,
// while the indicator and the tweens still play. The interval counts from this moment, not from
// the landing.
void JumperMonster::StartJump(const engine::Vector3& targetPosition) {
  engine::World& world = GetWorld();
  _nextAttackTime = GameTimeAfter(GetWorld(), _attackInterval);
  _monster->SetState(State::Attack);

  const engine::Vector3 position = GetTransform().Position();
  // The height is the target's own, not a difference: on a floor at 0 this is the ground direction.
  const engine::Vector3 w{targetPosition.x - position.x, targetPosition.y, targetPosition.z - position.z};
  const float length = glm::length(w);
  if (length > 0.0f) {
    // With the floor at 0, a monster at (1, 0, 1) and a target at (4, 0, 5) give w = (3, 0, 4),
    // length 5 and direction (0.6, 0, 0.8). The length test above keeps a zero vector from being
    // divided by zero.
    _attackDirection = w / length;
    _attackDirection.y = 0.0f;
  } else {
    // A target right at the monster's feet gives no direction; leap the way the monster faces.
    engine::Vector3 forward = GetTransform().Forward();
    forward.y = 0.0f;
    // A monster facing straight up or down has no flat forward either, hence the fixed axis as the
    // last resort.
    _attackDirection = glm::length(forward) > 0.0f ? glm::normalize(forward) : engine::axis::Forward;
  }

  engine::SceneObject* indicator =
      world.CreateFrom(_jumpIndicatorPrefab, engine::Vector3{position.x, 0.0f, position.z}, engine::IdentityRotation());
  if (indicator) indicator->transform.SetForward(_attackDirection);
  _indicator = indicator;

  // Drops the speed left from running, so the body does not slide on while it shakes.
  if (_rigidbody) _rigidbody->SetVelocity(engine::Vector3{0.0f});

  // Each jump keeps its own indicator, so a jump started while the last one still runs cannot end it.
  engine::Ref<engine::SceneObject> jumpIndicator = indicator;
  const engine::Vector3 direction = _attackDirection;
  world.Tweens()
      .ShakeScale(GetTransform(), kShakeDuration, 1.0f, 10, 90.0f)
      .OnComplete([this, jumpIndicator, direction] { Leap(jumpIndicator, direction); });
}

void JumperMonster::Leap(const engine::Ref<engine::SceneObject>& indicator, const engine::Vector3& direction) {
  if (!indicator || indicator->IsDestroying()) {
    // Without its indicator the jump has no landing point: no leap, and nothing can deal damage.
    _isAttackState = false;
    // Tests for Attack so that a ReceiveHit or Death set during the shake is not overwritten with
    // Run.
    if (_monster && _monster->CurrentState() == State::Attack) _monster->SetState(State::Run);
    return;
  }
  _isAttackState = true;
  const engine::Vector3 from = GetTransform().Position();
  // Measured from the indicator, not the body: from (1, 0, 1) along (0.6, 0, 0.8) the leap ends at
  // (5.8, 1, 7.4).
  const engine::Vector3 to =
      indicator->transform.Position() + direction * kLeapDistance + engine::Vector3{0.0f, kLeapHeight, 0.0f};
  // The tween holds its own reference to the body and tests it at each step, falling back to the
  // transform when there is none.
  engine::Ref<engine::Rigidbody> body = _rigidbody;
  engine::Transform* transform = &GetTransform();
  GetWorld()
      .Tweens()
      .Value(&Owner(), 0.0f, 1.0f, kLeapDuration,
             [body, transform, from, to](float t) {
               const engine::Vector3 p = from + (to - from) * t;
               if (body)
                 body->SetPosition(p);
               else
                 transform->SetPosition(p);
             })
      .OnComplete([this, indicator] { EndLeap(indicator); });
}

void JumperMonster::EndLeap(const engine::Ref<engine::SceneObject>& indicator) {
  _isAttackState = false;
  if (indicator) GetWorld().Destroy(indicator.Get());
  // SetState would accept Run over Death, so a monster killed in mid-leap has to be left alone
  // here.
  if (_monster && _monster->CurrentState() != State::Death) _monster->SetState(State::Run);
}

void JumperMonster::OnCollisionEnter(const engine::Collision& collision) {
  if (!_isAttackState || !collision.collider) return;
  // Damage is the host's decision; other peers play the leap only.
  if (!_monster || !_monster->HasStateAuthority()) return;
  // The collider may sit on a child of the target, so the search goes up through its parents.
  if (auto* target = collision.collider->Owner().GetInParent<MonsterTarget>(true)) target->ReceiveDamage(_damage);
}

}  // namespace Sources::Monster
