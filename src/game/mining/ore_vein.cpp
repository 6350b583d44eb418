#include "game/mining/ore_vein.h"

#include "game/session/game_manager.h"
#include "game/mining/ore_vein_data.h"

namespace Sources {

void OreVein::OnCreate() {
  if (auto* data = Get<OreVeinData>(); data && oreAmount == 0) oreAmount = data->oreAmount;
}

void OreVein::OnSpawn() {
  _totalOreAmount = oreAmount;
  // A client keeps the host's amount, which may already be lower.
  if (HasStateAuthority()) _currentOreAmount = oreAmount;
  if (GameManager* gm = GameManager::Instance()) gm->AddMine(this);
}

}  // namespace Sources
