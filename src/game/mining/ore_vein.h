#pragma once
// An ore vein of the level. The host plants a miner when a player first comes near, mines one ingot
// per period while ore is left and hands the waiting ingots to a living player in range; every peer
// shows the planting and the ore left through the change hooks.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/object.h"
#include "engine/scene_object.h"
#include "engine/ui.h"
#include "net/net_object.h"
#include "net/replicated.h"

namespace engine {
class Collider;
}

namespace Sources {

class Ingot;
class CollectOreController;
class Player;

class OreVein : public net::NetComponent {
 public:
  net::Replicated<bool> IsMinerPlanted{this, &OreVein::OnMinerPlanted};
  net::Replicated<int32_t> CurrentOreAmount{this, &OreVein::OnOreAmountChanged};

  // Editor values (the level's vein data fills them on creation when they were not set).
  float collectRange = 0.0f;
  float minePeriod = 1.0f;
  engine::Ref<engine::SceneObject> placementIndicator;
  int oreAmount = 0;
  engine::Ref<engine::Text> resourceAmountText;
  std::string ingotPrefab;
  // Mined here and not yet sent to a player; filled on the host only.
  std::vector<engine::Ref<Ingot>> minedIngots;
  engine::Ref<engine::Slider> progressBar;
  float playerDetectionRange = 0.0f;
  engine::Ref<engine::SceneObject> spawnPoint;
  engine::Ref<engine::SceneObject> minerVisual;

  int MinedIngotCount() const { return static_cast<int>(minedIngots.size()); }
  int TotalOreAmount() const { return _totalOreAmount; }
  // The ingots lying at the vein for a player to collect, as this peer sees them: the waiting list
  // on the host; on a client, the ingots thrown from this vein's spawn point that nobody was handed
  // yet (the list stays empty there).
  int WaitingIngotCount() const;
  // A client's record of an ingot thrown from this vein.
  void NoteThrownIngot(Ingot& ingot);
  CollectOreController* Collector() const;

  // Host: mines one ingot.
  void CreateOre();
  // The text and the bar; also the collector's transfer callback.
  void UpdateUI();
  void StopIndicator();
  void SetupMiner();

  void OnCreate() override;
  void OnSpawn() override;
  void OnTick() override;
  void OnRender() override;

 private:
  // Editor values from the level's vein data, once.
  void ApplyData();
  // Host: the planting query; the first player it finds is credited with the miner.
  void Plant();
  void OnMinerPlanted();
  void OnOreAmountChanged();

  engine::Ref<CollectOreController> _collectController;
  int _totalOreAmount = 0;
  std::vector<engine::Collider*> _colliders;
  float _nextMineTime = 0.0f;
  bool _indicatorDeactive = false;
  std::vector<engine::Ref<Ingot>> _thrownHere;
  bool _dataApplied = false;
  // Whose arrival planted the miner (host), for the mining counts.
  engine::Ref<Player> _planter;
};

}  // namespace Sources
