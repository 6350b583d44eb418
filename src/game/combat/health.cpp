#include "game/combat/health.h"

#include <algorithm>

#include "game/session/game_manager.h"
#include "net/runner.h"

namespace Sources {

void Health::OnSpawn() {
  // A client can receive players before its own copy of the level has loaded; the host cannot.
  const GameSettings* settings = HasStateAuthority() ? &GameManager::Settings() : GameManager::SettingsOrNull();
  if (settings) {
    BaseHealth = settings->playerSettings.baseHealth;
    _regenerationDelay = settings->playerSettings.regenerationDelay;
  }
  // A client keeps the host's values, which may already differ from full.
  if (HasStateAuthority()) {
    CurrentHealth = BaseHealth;
    Active = true;
  }
}

void Health::Hit(int damage) {
  const GameManager* game = GameManager::Instance();
  if (!game || !game->IsPlaying) return;
  if (!Active.Get()) return;
  CurrentHealth = std::clamp(CurrentHealth.Get() - damage, 0, BaseHealth);
  if (Runner()) NextRegenerationTime = static_cast<float>(Runner()->SimulationTime() + _regenerationDelay);
  onHit.Raise();
  if (CurrentHealth.Get() == 0) {
    Active = false;
    onDeath.Raise();
  }
}

void Health::AddCurrentHealth(int value) {
  Active = true;
  Healed = !Healed.Get();
  CurrentHealth = std::clamp(CurrentHealth.Get() + value, 0, BaseHealth);
}

void Health::OnCurrentHealthChanged() { onChange.Raise(BaseHealth, CurrentHealth.Get()); }

void Health::OnHealed() {}

}  // namespace Sources
