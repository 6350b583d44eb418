#pragma once
// The networked health pool of everything monsters can damage: players and planted miners.

#include <cstdint>

#include "engine/event.h"
#include "net/net_object.h"
#include "net/replicated.h"

namespace Sources {

class Health : public net::NetComponent {
 public:
  int BaseHealth = 0;
  float _regenerationDelay = 0.0f;
  net::Replicated<int32_t> CurrentHealth{this, &Health::OnCurrentHealthChanged};
  // False from the death hit until the next heal: a dead pool ignores hits and does not regenerate.
  net::Replicated<bool> Active{this};
  // Flips on every heal; every peer plays the heal effect on its change.
  net::Replicated<bool> Healed{this, &Health::OnHealed};
  // Simulation time of the full refill.
  net::Replicated<float> NextRegenerationTime{this};

  // (baseHealth, currentHealth), on every peer when CurrentHealth changes.
  engine::Event<int, int> onChange;
  // A hit brought the pool to 0.
  engine::Event<> onDeath;
  // Raised on every accepted hit.
  engine::Event<> onHit;

  // Ignored while the match is not playing or the pool is dead; negative damage heals.
  void Hit(int damage);
  // Revives the pool, heals by `value` and plays the heal effect on every peer.
  void AddCurrentHealth(int value);

  // BaseHealth and CurrentHealth from the player settings.
  void OnSpawn() override;

 private:
  void OnCurrentHealthChanged();
  void OnHealed();
};

}  // namespace Sources
