/*
 * Holds the replicated state and health of a monster and turns their changes into visuals. The
 * authority writes them through SetState and ReceiveDamage; the change callbacks then set the
 * animation trigger, the hit flash and the death effect. Death has two halves: ReceiveDamage marks
 * it, raises onDeath and starts a timer, while OnHealthChanged hides the body. OnTick despawns the
 * object when the timer runs out, and until then picks targets for a running monster.
 */
#include "game/monsters/monster_controller.h"

#include <algorithm>
#include <limits>

#include "engine/animator.h"
#include "engine/physics/collider.h"
#include "engine/scene_object.h"
#include "engine/view.h"
#include "game/combat/combat_stats.h"
#include "game/session/player.h"
#include "net/lag_compensation.h"
#include "engine/world.h"
#include "game/monsters/monster_target.h"
#include "game/monsters/monster_templates.h"
#include "game/session/game_manager.h"
#include "game/skills/effects/flame_skill_effect.h"
#include "game/skills/effects/poison_skill_effect.h"
#include "game/skills/effects/stun_skill_effect.h"
#include "net/runner.h"

namespace Sources::Monster {

namespace {

constexpr float kFlashSeconds = 0.1f;
constexpr float kDeathEffectSeconds = 3.0f;

// Death has no trigger and yields null: the body is hidden at that point instead of animated.
const char* TriggerOf(MonsterController::State state) {
  switch (state) {
    case MonsterController::State::Idle:
      return "idle";
    case MonsterController::State::Run:
      return "run";
    case MonsterController::State::Attack:
      return "attack";
    case MonsterController::State::ReceiveHit:
      return "receive_hit";
    case MonsterController::State::Death:
      break;
  }
  return nullptr;
}

}  // namespace

engine::Animator* MonsterController::GetAnimator() const { return _animator.Get(); }

// Does not guard Death: a later Run would replace it, so callers test for Death themselves.
void MonsterController::SetState(State value, bool /*isAlwaysAnimate*/) {
  if (!HasStateAuthority() || value == networkedState.Get()) return;
  networkedState = value;
}

void MonsterController::Init() { SetState(State::Run, false); }

void MonsterController::OnSpawn() {
  _animator = Owner().GetInChildren<engine::Animator>(true);
  // A client keeps the host's health, which may already be below full.
  if (HasStateAuthority()) CurrentHealth = BaseHealth;
  // Starting point for spotting hits: a peer that joins at 60 of 100 health starts from 60 and
  // shows no flash for the missing 40.
  _seenHealth = CurrentHealth.Get();
  // Emptied first, so a repeated spawn does not list the same views twice.
  _views.clear();
  if (visualBody) CollectViews(*visualBody);
  if (GameManager* game = GameManager::Instance()) {
    game->Monsters().emplace_back(this);
    _registered = true;
  }
  if (const net::NetObject* object = GetNetObject()) CountSpawned(GetWorld(), object->TemplateName());
}

// Walks the whole tree below the body, parent before children.
void MonsterController::CollectViews(engine::SceneObject& root) {
  for (const auto& c : root.Components())
    if (auto* view = dynamic_cast<engine::MeshView*>(c.get())) _views.emplace_back(view);
  for (engine::Transform* child : root.transform.Children()) CollectViews(child->Owner());
}

void MonsterController::OnDespawn() { Unregister(); }

void MonsterController::OnDestroyed() { Unregister(); }

// Reached from death, despawn and destruction alike; the flag lets the first call do the work. The
// sweep also drops references that have become null.
void MonsterController::Unregister() {
  if (!_registered) return;
  _registered = false;
  if (GameManager* game = GameManager::Instance())
    std::erase_if(game->Monsters(), [this](const engine::Ref<MonsterController>& m) { return !m || m.Get() == this; });
}

void MonsterController::OnTick() {
  net::SessionRunner* runner = Runner();
  if (!runner) return;
  // Comes before the test for a running game, so a dead body is still removed after play has
  // stopped.
  if (HasStateAuthority() && Destroyed.Get()) {
    if (DestroyTimer.Get().Expired(*runner)) runner->Despawn(GetNetObject());
    return;
  }
  const GameManager* game = GameManager::Instance();
  if (!game || !game->IsPlaying) {
    if (_animator) _animator->SetEnabled(false);
    return;
  }
  if (networkedState.Get() != State::Run) return;
  // With an interval of 1 s, a choice made at 10 s is followed by the next once the time is past
  // 11 s.
  if (static_cast<double>(_nextDetectionTime) >= runner->SimulationTime()) return;
  ChooseTarget();
}

void MonsterController::ChooseTarget() {
  // Cleared first, so the old target does not survive a search that finds nobody.
  Target = nullptr;
  if (net::SessionRunner* runner = Runner())
    _nextDetectionTime = static_cast<float>(runner->SimulationTime() + DetectionInterval);
  GameManager* game = GameManager::Instance();
  if (!game) return;
  const engine::Vector3 here = GetTransform().Position();
  float best = std::numeric_limits<float>::max();
  // Both searches share `best`, so a miner replaces a player only when strictly nearer; at equal
  // distance the earlier find stays.
  auto search = [&](const std::vector<engine::Ref<MonsterTarget>>& targets) {
    for (const engine::Ref<MonsterTarget>& t : targets) {
      if (!t) continue;
      const float d = glm::distance(t->GetTransform().Position(), here);
      if (d < best) {
        Target = t;
        best = d;
      }
    }
  };
  search(game->MonsterTargetPlayers());
  const GameSettings* settings = GameManager::SettingsOrNull();
  const float playerOnly = settings ? settings->monster.detectOnlyPlayerDistance : 0.0f;
  // With a limit of 5, a player at 4 is kept even if a miner stands at 1. A player at 8 loses to a
  // miner at 6 but not to one at 9. With no player, `best` is still the largest float and the
  // miners are searched.
  if (best <= playerOnly) return;
  search(game->MonsterTargetMiners());
}

void MonsterController::ReceiveDamage(Player* player, int damage, float /*pushForce*/) {
  const GameManager* game = GameManager::Instance();
  if (!game || !game->IsPlaying || Destroyed.Get()) return;
  // Damage is the host's to apply; a client's copy follows the replicated health.
  if (!HasStateAuthority()) return;
  // The result may fall below zero, so death is tested as "not above 0": at 30 health, a hit of 10
  // leaves 20 and raises onReceiveDamage, a hit of 30 kills.
  CurrentHealth = CurrentHealth.Get() - damage;
  if (CurrentHealth.Get() > 0) {
    onReceiveDamage.Raise(this);
    return;
  }
  networkedState = State::Death;
  // From here on the check at the top turns further hits away, which keeps the kill credit and
  // onDeath to one per monster.
  Destroyed = true;
  if (net::SessionRunner* runner = Runner())
    DestroyTimer = net::TickCountdown::FromSeconds(*runner, kRemoveDelaySeconds);
  // The body stays for the removal delay; with its collider and hitbox off it no longer blocks or
  // catches shots meanwhile.
  if (auto* collider = Owner().GetInChildren<engine::Collider>(true)) collider->SetEnabled(false);
  if (auto* hitbox = Get<net::LagCompensatedHitbox>()) hitbox->SetEnabled(false);
  if (player)
    if (auto* stats = player->Get<CombatStats>()) ++stats->kills;
  // Raised last, so listeners already see the Death state and the Destroyed flag.
  onDeath.Raise(this);
}

void MonsterController::OnStateChanged() {
  const char* trigger = TriggerOf(networkedState.Get());
  if (trigger && _animator) _animator->SetTrigger(trigger);
}

void MonsterController::OnHealthChanged() {
  const int health = CurrentHealth.Get();
  // The first value a peer sees is the spawn's full health, not a hit. A stunned (disabled)
  // controller could not fade the flash out, so a frozen body does not flash.
  if (health < _seenHealth && Enabled()) {
    _flashEndTime = static_cast<float>(GetWorld().Time().GameTime()) + kFlashSeconds;
    for (const auto& view : _views)
      if (view) view->flash = 1.0f;
  }
  // Updated even when the flash was skipped, so a hit taken while disabled does not flash at the
  // next change.
  _seenHealth = health;
  if (health > 0 || _dead) return;
  // Health may change again at or below zero; the flag keeps the effect and the kill count to a
  // single run.
  _dead = true;
  PlayDeathEffect();
  if (visualBody) visualBody->SetActive(false);
  // Leaves the monster list at death instead of waiting for the despawn about 2 s later.
  Unregister();
  if (const net::NetObject* object = GetNetObject()) CountKilled(GetWorld(), object->TemplateName());
}

void MonsterController::OnUpdate() {
  if (_flashEndTime < 0.0f) return;
  const float left = _flashEndTime - static_cast<float>(GetWorld().Time().GameTime());
  // Fades in a straight line: with 0.05 s of the 0.1 s left the flash is 0.5. The clamp turns a
  // late frame's negative rest into 0.
  const float flash = std::clamp(left / kFlashSeconds, 0.0f, 1.0f);
  for (const auto& view : _views)
    if (view) view->flash = flash;
  // A negative end time means no flash is running and lets the next updates return at once.
  if (left <= 0.0f) _flashEndTime = -1.0f;
}

// A stun switches the controller off mid-flash: the body must not stay lit until it wakes.
void MonsterController::OnDisabled() {
  _flashEndTime = -1.0f;
  for (const auto& view : _views)
    if (view) view->flash = 0.0f;
}

// Like the two methods below, does nothing when the monster has no child with the matching effect.
void MonsterController::ActiveFlameSkillEffect(Player* player, int damage) {
  if (auto* effect = Owner().GetInChildren<Skill::SkillEffects::FlameSkillEffect>(true)) effect->Init(player, damage);
}

void MonsterController::ActivePoisonSkill(Player* bulletPlayer, int damage) {
  if (auto* effect = Owner().GetInChildren<Skill::SkillEffects::PoisonSkillEffect>(true))
    effect->Init(bulletPlayer, damage);
}

void MonsterController::ActiveStunEffect(float stunEffectDuration) {
  if (auto* effect = Owner().GetInChildren<Skill::SkillEffects::StunSkillEffect>(true))
    effect->Init(stunEffectDuration);
}

void MonsterController::PlayDeathEffect() {
  engine::World& world = GetWorld();
  if (!world.HasTemplate(kDeathEffectTemplate)) return;
  // One unit above the monster's origin. The effect is an object of its own and lasts 3 s, so it
  // outlives the body, which the host removes after 2 s.
  const engine::Vector3 at = GetTransform().Position() + engine::Vector3{0.0f, 1.0f, 0.0f};
  if (engine::SceneObject* effect = world.CreateFrom(kDeathEffectTemplate, at, engine::IdentityRotation())) {
    if (auto* burst = effect->Get<engine::ParticleBurst>()) burst->Play();
    world.Destroy(effect, kDeathEffectSeconds);
  }
}

}  // namespace Sources::Monster
