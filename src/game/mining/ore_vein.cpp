#include "game/mining/ore_vein.h"

#include "game/mining/collect_ore_controller.h"
#include "game/mining/ingot.h"
#include "game/mining/ore_vein_data.h"
#include "game/session/game_manager.h"

namespace Sources {

void OreVein::OnCreate() {
  if (auto* data = Get<OreVeinData>(); data && oreAmount == 0) oreAmount = data->oreAmount;
}

void OreVein::OnSpawn() {
  _totalOreAmount = oreAmount;
  // A client keeps the host's amount, which may already be lower.
  if (HasStateAuthority()) CurrentOreAmount = oreAmount;
  if (GameManager* gm = GameManager::Instance()) gm->AddMine(this);
}

CollectOreController* OreVein::Collector() const { return _collectController.Get(); }

void OreVein::OnTick() {}
void OreVein::CreateOre() {}
void OreVein::UpdateUI() {}
void OreVein::StopIndicator() {}
void OreVein::SetupMiner() {}
void OreVein::OnMinerPlanted() {}
void OreVein::OnOreAmountChanged() {}

}  // namespace Sources
