/*
 * Drives the ranged monster by comparing deadlines with the game time: a hit pauses it, an attack
 * holds it in place, and otherwise distance to the target decides between attacking, idling and
 * running. OnTick makes these choices on the peer with state authority. StartAttackState turns on
 * IsSkillExecution, and the change of that flag leads to ShowSkillEffect, which makes the cast
 * effect and the zone on each peer.
 */
#include "game/monsters/range_monster.h"

#include <algorithm>

#include "engine/world.h"
#include "game/monsters/explosion_zone.h"
#include "game/monsters/monster_target.h"
#include "game/monsters/navmesh_runner.h"
#include "game/session/game_manager.h"
#include "game/utility/timers.h"

namespace Sources::Monster {

using State = MonsterController::State;

float RangeMonster::Now() const { return static_cast<float>(GetWorld().Time().GameTime()); }

// The tuning is taken on creation, so the base health is in place before the controller's spawn hook
// copies it, whatever the order of the components.
void RangeMonster::OnCreate() {
  _monster = Get<MonsterController>();
  // Subscribed before the settings are checked, so a monster without settings still reacts to
  // hits.
  if (_monster) _monster->onReceiveDamage.Add(this, &RangeMonster::ReceiveDamage);
  const GameSettings* settings = GameManager::SettingsOrNull();
  if (!settings) return;
  const RangeMonsterSettings& range = settings->monster.range;
  if (auto* runner = Get<NavmeshRunner>()) runner->Speed = range.speed;
  _attackRange = range.attackDistance;
  _attackInterval = range.attackInterval;
  _damage = range.damage;
  if (_monster) {
    _monster->DetectionInterval = range.detectionInterval;
    _monster->BaseHealth = range.baseHealth;
  }
  _explosionDuration = range.explosionDuration;
  _explosionRadius = range.explosionRadius;
  _projectilePrefab = range.explosionPrefab;
}

void RangeMonster::OnDestroyed() {
  if (_monster) _monster->onReceiveDamage.Remove(this, &RangeMonster::ReceiveDamage);
}

// A hit ends a running attack and restarts the pause: hits at 10.0 and 10.3 hold the monster until
// 10.8. Nothing here removes a zone that was already made.
void RangeMonster::ReceiveDamage(MonsterController*) {
  if (!_monster) return;
  _monster->SetState(State::ReceiveHit);
  _hitEffectEndTime = GameTimeAfter(GetWorld(), kHitPause);
  if (HasStateAuthority()) IsSkillExecution = false;
}

// The offset is not scaled to unit length, so a distant target turns the monster faster. With k at
// 0.2, facing (0, 0, 1) and a target at (4, 0, 0), the blend is (0.8, 0, 0.8), a turn of 45
// degrees in one tick.
void RangeMonster::TurnTowards(const engine::Vector3& toTarget) {
  engine::Transform& t = GetTransform();
  const float k = std::clamp(static_cast<float>(GetWorld().Time().FixedDeltaTime()) * 10.0f, 0.0f, 1.0f);
  const engine::Vector3 f = t.Forward();
  t.SetForward(f + (toTarget - f) * k);
}

void RangeMonster::OnTick() {
  if (!HasStateAuthority() || !_monster) return;
  const GameManager* game = GameManager::Instance();
  if (!game || !game->IsPlaying) return;
  MonsterTarget* target = _monster->Target.Get();
  if (!target) return;
  const State state = _monster->CurrentState();
  if (state == State::Death) return;

  const engine::Vector3 v = target->GetTransform().Position() - GetTransform().Position();
  _inRange = glm::length(v) <= _attackRange;
  if (state == State::ReceiveHit) {
    // Idle holds until the next tick, which picks what to do from the distance.
    if (Now() > _hitEffectEndTime) _monster->SetState(State::Idle);
    TurnTowards(v);
    return;
  }
  // The monster neither turns nor moves during an attack, and the flag must fall before it can
  // rise again. So an attack begun at 10.0 blocks the next until after 12.6, even if the interval
  // is shorter.
  if (IsSkillExecution.Get()) {
    if (Now() > _endAttackStateTime) IsSkillExecution = false;
    return;
  }
  if (_inRange) {
    TurnTowards(v);
    // The interval runs from the start of the last attack; until it is over the monster idles,
    // facing its target.
    if (Now() > _nextAttackTime) {
      StartAttackState();
      return;
    }
    _monster->SetState(State::Idle);
    return;
  }
  _monster->SetState(State::Run);
}

void RangeMonster::StartAttackState() {
  if (!HasStateAuthority() || !_monster) return;
  _nextAttackTime = GameTimeAfter(GetWorld(), _attackInterval);
  _monster->SetState(State::Attack);
  // Written before the flag, so the position is in place when the flag's change makes the effects.
  if (MonsterTarget* target = _monster->Target.Get()) SkillTargetPosition = target->GetTransform().Position();
  IsSkillExecution = true;
  _endAttackStateTime = GameTimeAfter(GetWorld(), kAttackStateDuration);
}

void RangeMonster::OnChangeSkillExecution() { ShowSkillEffect(); }

void RangeMonster::ShowSkillEffect() {
  // The change hook also runs when the flag falls, which must show nothing.
  if (!IsSkillExecution.Get()) return;
  engine::World& world = GetWorld();
  if (engine::SceneObject* source = world.CreateFrom(kAttackSourceResource, attackEffectPivot.Get()))
    source->transform.SetLocalPosition(engine::Vector3{0.0f});
  MonsterTarget* target = _monster ? _monster->Target.Get() : nullptr;
  // With authority, a lost target means no zone; other peers fall back on the replicated position.
  if (!target && HasStateAuthority()) return;
  const engine::Vector3 under = target ? target->GetTransform().Position() : SkillTargetPosition.Get();
  const engine::Vector3 at = under + engine::Vector3{0.0f, kZoneLift, 0.0f};
  engine::SceneObject* zoneObject = world.CreateFrom(_projectilePrefab, at, engine::IdentityRotation());
  if (!zoneObject) return;
  auto* zone = zoneObject->Get<ExplosionZone>();
  if (!zone) {
    world.Log().Error("RangeMonster: template \"" + _projectilePrefab + "\" has no ExplosionZone");
    // Without the component the object could not be set up, so it is not left in the world.
    world.Destroy(zoneObject);
    return;
  }
  // The zone's template has no network object: each peer sets up its own from the settings it read
  // in OnCreate.
  zone->Init(_monster.Get(), _damage, _explosionDuration, _explosionRadius);
}

}  // namespace Sources::Monster
