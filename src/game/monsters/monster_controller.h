#pragma once
// The networked heart of every monster: behaviour state, health, death and removal, the target it
// chases. The kind component (melee, ranged, jumper) next to it sets the tuning and drives the attack
// states; NavmeshRunner walks it. Only the host changes state, applies damage and removes the dead.

#include <cstdint>
#include <vector>

#include "engine/event.h"
#include "engine/object.h"
#include "net/net_object.h"
#include "net/replicated.h"

namespace engine {
class Animator;
class SceneObject;
class MeshView;
}  // namespace engine

namespace Sources {
class MonsterTarget;
class Player;
}  // namespace Sources

namespace Sources::Monster {

// The effect played where a monster dies.
inline constexpr const char* kDeathEffectTemplate = "ElectricDeathBlue";

// The kind component must set BaseHealth before the controller's spawn hook copies it (on creation,
// or in a spawn hook of a component placed before the controller in the template).
class MonsterController : public net::NetComponent {
 public:
  enum class State : uint8_t { Idle = 0, Run = 1, Attack = 2, Death = 3, ReceiveHit = 4 };

  // Seconds the dead body stays before the host removes it.
  static constexpr double kRemoveDelaySeconds = 2.0;

  net::Replicated<State> networkedState{this, &MonsterController::OnStateChanged};
  net::Replicated<bool> Destroyed{this};
  net::Replicated<int32_t> CurrentHealth{this, &MonsterController::OnHealthChanged};
  net::Replicated<net::TickCountdown> DestroyTimer{this};

  // Editor: the visible body; it flashes on hits and is hidden on death.
  engine::Ref<engine::SceneObject> visualBody;
  // Set by the kind component.
  float DetectionInterval = 1.0f;
  int BaseHealth = 0;
  // What the monster chases and attacks; chosen every DetectionInterval while running.
  engine::Ref<MonsterTarget> Target;

  // Host: raised once, when the monster dies.
  engine::Event<MonsterController*> onDeath;
  // Host: raised for every damaging hit that leaves the monster alive.
  engine::Event<MonsterController*> onReceiveDamage;

  State CurrentState() const { return networkedState.Get(); }
  // Writes the state without the authority test of SetState.
  void SetCurrentState(State value) { networkedState = value; }
  // Stores `value` when this peer has state authority and it differs from the current state.
  void SetState(State value, bool isAlwaysAnimate = false);
  // Called before the network spawn: every monster starts running.
  void Init();
  // One hit on the host; `player` is credited with the kill. `pushForce` is accepted and not used.
  void ReceiveDamage(Player* player, int damage, float pushForce = 0.0f);

  // Simulation time of the next target choice.
  float NextDetectionTime() const { return _nextDetectionTime; }
  // Chooses the target now (a player within detectOnlyPlayerDistance, else the nearest player or
  // miner); the tick step calls it every DetectionInterval while running.
  void ChooseTarget();

  engine::Animator* GetAnimator() const;

  // Start or renew the status effects on the monster's effect children (host).
  void ActiveFlameSkillEffect(Player* player, int damage);
  void ActivePoisonSkill(Player* bulletPlayer, int damage);
  void ActiveStunEffect(float stunEffectDuration);

  void OnSpawn() override;
  void OnDespawn() override;
  void OnTick() override;
  void OnUpdate() override;
  void OnDisabled() override;
  void OnDestroyed() override;

 private:
  void OnStateChanged();
  void OnHealthChanged();
  void Unregister();
  void PlayDeathEffect();
  void CollectViews(engine::SceneObject& root);

  engine::Ref<engine::Animator> _animator;
  // Every mesh view under visualBody: they flash on hits.
  std::vector<engine::Ref<engine::MeshView>> _views;
  int32_t _seenHealth = 0;
  bool _dead = false;
  float _nextDetectionTime = 0.0f;
  // Game time until which the body shows its hit flash.
  float _flashEndTime = -1.0f;
  bool _registered = false;
};

}  // namespace Sources::Monster
