#pragma once
// Death and reborn of a player: the host hides a dead player's body for the reborn delay and then
// brings it back at its spawn point with full health. Two networked properties carry it to every peer.

#include "engine/object.h"
#include "engine/scene_object.h"
#include "net/net_object.h"
#include "net/replicated.h"

namespace Sources {

class Health;
class Player;

class RebornController : public net::NetComponent {
 public:
  // Simulation time of the reborn.
  net::Replicated<float> RebornTime{this};
  engine::Ref<engine::SceneObject> body;  // editor
  // True while the player waits for its reborn.
  net::Replicated<bool> Active{this, &RebornController::OnRebornActive};

  // Back alive, full, a monster target again and at the spawn point.
  void Reborn();

  void OnSpawn() override;
  void OnTick() override;
  void OnDestroyed() override;

 private:
  // Death handling (host): when the player comes back.
  void OnDeath();
  // Every peer: hides or shows the body; the dead local player sees the countdown.
  void OnRebornActive();

  engine::Ref<Health> _health;
  engine::Ref<Player> _player;
};

}  // namespace Sources
