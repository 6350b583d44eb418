/*
 * Chases, faces and strikes the controller's target. OnUpdate sets the walking speed and enters
 * Attack when reach and interval allow, but deals no damage itself. The attack animation does the
 * rest through OnAnimationEvent: OnHit applies the damage and OnAttackStateEnd returns to Run. A
 * hit taken puts the monster in ReceiveHit until a timer in OnUpdate releases it.
 */
#include "game/monsters/mele_monster.h"

#include <algorithm>

#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/monsters/monster_controller.h"
#include "game/monsters/monster_target.h"
#include "game/monsters/navmesh_runner.h"
#include "game/session/game_manager.h"
#include "game/utility/timers.h"

namespace Sources::Monster {

namespace {

// Slack for a target that steps back during the swing: with a range of 2, the strike still lands
// at 2.5.
constexpr float kHitReachFactor = 1.25f;
constexpr float kFaceRate = 20.0f;

float Now(const engine::Component& c) { return static_cast<float>(c.GetWorld().Time().GameTime()); }

}  // namespace

// BaseHealth has to be set by now, as the controller copies it when it spawns. Without settings
// the attack range stays 0.
void MeleMonster::OnCreate() {
  _monster = Get<MonsterController>();
  _runner = Get<NavmeshRunner>();
  const GameSettings* settings = GameManager::SettingsOrNull();
  if (!settings) {
    GetWorld().Log().Warning("MeleMonster: no match settings, the monster keeps its defaults");
  } else {
    const MeleMonsterSettings& mele = settings->monster.mele;
    if (_runner) _runner->Speed = mele.speed;
    _attackRange = mele.attackDistance;
    _attackInterval = mele.attackInterval;
    _damage = mele.damage;
    if (_monster) {
      _monster->DetectionInterval = mele.detectionInterval;
      _monster->BaseHealth = mele.baseHealth;
    }
  }
  if (_monster) _monster->onReceiveDamage.Add(this, &MeleMonster::OnReceiveDamage);
}

void MeleMonster::OnDestroyed() {
  if (_monster) _monster->onReceiveDamage.Remove(this, &MeleMonster::OnReceiveDamage);
}

void MeleMonster::OnReceiveDamage(MonsterController* /*monster*/) {
  if (!_monster) return;
  _monster->SetState(MonsterController::State::ReceiveHit);
  // A further hit during the pause moves its end, so the 0.2 s count from the latest hit.
  _hitEffectEndTime = GameTimeAfter(GetWorld(), kHitPauseSeconds);
}

void MeleMonster::OnUpdate() {
  const GameManager* game = GameManager::Instance();
  if (!game || !game->IsPlaying || !_monster) return;
  using State = MonsterController::State;
  const State state = _monster->CurrentState();
  // Tested first, since the SetState calls below would otherwise bring a dead monster back to Run
  // or Attack.
  if (state == State::Death) return;
  const float now = Now(*this);
  if (state == State::ReceiveHit) {
    if (now > _hitEffectEndTime) _monster->SetState(State::Run);
    return;
  }
  MonsterTarget* target = _monster->Target.Get();
  if (!target) return;
  engine::Transform& transform = GetTransform();
  engine::Vector3 offset = target->GetTransform().Position() - transform.Position();
  const float d = glm::length(offset);
  if (const GameSettings* settings = GameManager::SettingsOrNull(); settings && _runner)
    _runner->Speed = d < settings->playerSettings.detectionDistance ? kNearChaseSpeed : settings->monster.range.speed;
  if (d <= _attackRange) {
    // Must follow the chase speed set above, which is written again each frame and would keep the
    // monster walking.
    if (_runner) _runner->Speed = 0.0f;
    if (now > _nextAttackTime) {
      _nextAttackTime = GameTimeAfter(GetWorld(), _attackInterval);
      // SetState ignores an unchanged state, so a strike still under way is not triggered again.
      _monster->SetState(State::Attack);
    }
    // Flattened for turning only, so the body does not tilt toward a higher or lower target; the
    // reach test used the full distance.
    offset.y = 0.0f;
    const float flat = glm::length(offset);
    if (flat > 1e-4f) {
      const engine::Vector3 n = offset / flat;
      // The share of the turn made this frame: 0.01 s gives 0.2, and from 0.05 s on it is capped
      // at 1, which stops the turn from overshooting.
      const float t = std::clamp(GetWorld().Time().DeltaTime() * kFaceRate, 0.0f, 1.0f);
      // Turns the fraction t of the way toward the target each frame.
      const engine::Vector3 f = transform.Forward();
      const engine::Vector3 facing = f + (n - f) * t;
      // Facing exactly away with t = 0.5 makes the blend a zero vector, which gives no direction;
      // the old facing is then kept.
      if (glm::length(facing) > 1e-4f) transform.SetForward(facing);
    }
    return;
  }
  // Attack is left alone here: a target that walks out of reach does not cut the swing short, and
  // OnAttackStateEnd ends it.
  if (state == State::Idle) _monster->SetState(State::Run);
}

// Measures the distance anew, because the target may have moved since the attack began.
void MeleMonster::OnHit() {
  if (!_monster) return;
  MonsterTarget* target = _monster->Target.Get();
  if (!target) return;
  const float d = glm::distance(target->GetTransform().Position(), GetTransform().Position());
  if (d <= _attackRange * kHitReachFactor) target->ReceiveDamage(_damage);
}

void MeleMonster::OnAttackStateEnd() {
  if (!_monster || _monster->CurrentState() == MonsterController::State::Death) return;
  _monster->SetState(MonsterController::State::Run);
}

void MeleMonster::OnAnimationEvent(std::string_view name) {
  // The strings must match the event names in the attack animation; other names are ignored.
  if (name == "OnHit")
    OnHit();
  else if (name == "OnAttackStateEnd")
    OnAttackStateEnd();
}

}  // namespace Sources::Monster
