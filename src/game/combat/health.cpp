#include "game/combat/health.h"

#include "game/session/game_manager.h"

namespace Sources {

void Health::OnSpawn() {
  BaseHealth = GameManager::Settings().playerSettings.baseHealth;
  // A client keeps the host's value, which may already differ from full.
  if (HasStateAuthority()) CurrentHealth = BaseHealth;
}

}  // namespace Sources
