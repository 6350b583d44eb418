#pragma once
// Marks an object monsters may chase and damage (players and planted miners), keeps the match
// manager's target registries and is the one way monster attacks deal damage.

#include "engine/component.h"
#include "engine/event.h"
#include "engine/object.h"

namespace Sources {

class Health;

class MonsterTarget : public engine::Component {
 public:
  // Raised with the damage before every hit is applied.
  engine::Event<int> onReceiveDamage;

  // The object carries a Player; otherwise it is a miner. Set on start.
  bool IsPlayer() const { return _isPlayer; }

  // Appends this target to its registry (a second call adds a second entry). Without a match manager
  // yet (a client whose level is still loading) it is appended once one exists.
  void Active();
  // Removes one entry from its registry; listener on the health's death.
  void OnDeath();
  void ReceiveDamage(int damage);

  void OnStart() override;
  void OnUpdate() override;
  void OnDestroyed() override;

 private:
  bool _isPlayer = false;
  // Registrations waiting for a match manager.
  int _pending = 0;
  engine::Ref<Health> _health;
};

}  // namespace Sources
