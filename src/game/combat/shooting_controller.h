#pragma once
// Automatic aim and fire: every tick the nearest living monster within detection distance is faced,
// and after a short aim delay shot at the gun's interval while it is within attack range.

#include <cstdint>

#include "engine/math.h"
#include "engine/object.h"
#include "net/net_object.h"
#include "net/replicated.h"

namespace engine {
class Animator;
class Canvas;
class SceneObject;
}  // namespace engine

namespace Sources {

namespace Monster {
class MonsterController;
}
class Player;
class WeaponEffect;

class ShootingController : public net::NetComponent {
 public:
  engine::Ref<WeaponEffect> weaponEffect;        // editor
  engine::Ref<engine::Animator> animator;        // editor: receives the bool "aim"
  engine::Ref<engine::SceneObject> firePivot;    // editor: where monsters are searched from

  net::Replicated<int32_t> fireTick{this, &ShootingController::OnFireTickChanged};
  net::Replicated<engine::Vector3> MonsterDirection{this};
  net::Replicated<net::TickCountdown> shootTimer{this};

  // Seconds between two shots; the attack-speed skill shortens it.
  float ShootInterval = 0.0f;

  static int AimKey();

  void OnSpawn() override;
  void OnTick() override;

  // Shots fired by this peer's runs of the tick step (forward ticks only).
  int ShotsFired() const { return _shots; }

 private:
  bool TryGetNearliestEnemy(const engine::Vector3& pivotPosition, float distance,
                            Monster::MonsterController*& nearliestMonster) const;
  void OnFireTickChanged();
  // The visibility test against the level's canvas, looked up by name on first use.
  bool TargetOnScreen(const Monster::MonsterController& target);
  // Copies the settings once they can be read.
  void EnsureTuning();

  float _detectionDistance = 0.0f;
  float _aimTime = 0.0f;
  float _aimDelay = 0.0f;
  float _attackRange = 0.0f;
  engine::Ref<Player> _player;
  engine::Ref<engine::Canvas> _inLevelCanvas;
  int _shots = 0;
  bool _tuned = false;
};

}  // namespace Sources
