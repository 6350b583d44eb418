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
  // Players take BaseHealth from the player settings; other pools (miners) keep the one they were given.
  bool usePlayerSettings = true;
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
  // The player settings have been read (a client may get its players before its level loads).
  bool HasSettings() const { return _hasSettings; }

  // BaseHealth and CurrentHealth from the player settings.
  void OnSpawn() override;
  // Regeneration: a full refill at the first tick at or after NextRegenerationTime.
  void OnTick() override;
  void OnRender() override;

 private:
  void OnCurrentHealthChanged();
  void OnHealed();
  // Reads the player settings once a match manager has them; true when they are read.
  bool ReadSettings();

  bool _hasSettings = false;
  // Healed as the change hook last saw it.
  bool _healedSeen = false;
};

// The simulation time `at` has been reached at `now` (ticks land on multiples of the tick delta, so
// a time carried in thousandths compares within a microsecond).
inline bool ReachedSimulationTime(double now, double at) { return now + 1e-6 >= at; }

}  // namespace Sources
