#include "game/combat/health.h"

#include "game/session/game_manager.h"

namespace Sources {

void Health::OnSpawn() {
  // A client can receive players before its own copy of the level has loaded; the host cannot.
  const GameSettings* settings = HasStateAuthority() ? &GameManager::Settings() : GameManager::SettingsOrNull();
  if (settings) BaseHealth = settings->playerSettings.baseHealth;
  // A client keeps the host's value, which may already differ from full.
  if (HasStateAuthority()) CurrentHealth = BaseHealth;
}

}  // namespace Sources
