/*
 * Takes a vein from untouched to exhausted. On the state authority OnTick first searches for a
 * nearby player, and once the miner is planted it mines an ingot each time the period has passed;
 * the replicated flag and amount drive the visuals through their change hooks. The waiting list
 * minedIngots ties the parts together: CreateOre appends to it, the collector made by SetupMiner
 * works on it through a pointer, and StopIndicator waits until it is empty. ApplyData has to run
 * before the ore amount is used in OnSpawn.
 */
#include "game/mining/ore_vein.h"

#include <fmt/format.h>

#include <span>

#include "engine/layers.h"
#include "engine/physics/collider.h"
#include "engine/physics/physics_scene.h"
#include "engine/world.h"
#include "game/combat/target_indicator.h"
#include "game/mining/collect_ore_controller.h"
#include "game/mining/ingot.h"
#include "game/mining/mining_stats.h"
#include "game/mining/ore_vein_data.h"
#include "game/session/game_manager.h"
#include "game/session/player.h"
#include "game/utility/timers.h"
#include "net/runner.h"

namespace Sources {

void OreVein::OnCreate() { ApplyData(); }

// Called on creation and again on spawn; the flag makes the second call do nothing, so values
// changed in between are kept. Without vein data the fields keep what they already hold.
void OreVein::ApplyData() {
  if (_dataApplied) return;
  _dataApplied = true;
  const OreVeinData* data = Get<OreVeinData>();
  if (!data) return;
  collectRange = data->collectRange;
  minePeriod = data->minePeriod;
  placementIndicator = data->placementIndicator;
  oreAmount = data->oreAmount;
  resourceAmountText = data->resourceAmountText;
  ingotPrefab = data->ingotPrefab;
  progressBar = data->progressBar;
  playerDetectionRange = data->playerDetectionRange;
  spawnPoint = data->spawnPoint;
  minerVisual = data->minerVisual;
}

void OreVein::OnSpawn() {
  ApplyData();
  // The total is not replicated: each peer takes it from its own editor values, as the divisor for
  // the text and the bar.
  _totalOreAmount = oreAmount;
  // A client keeps the host's amount, which may already be lower.
  if (HasStateAuthority()) CurrentOreAmount = oreAmount;
  _colliders.assign(2, nullptr);
  if (GameManager* gm = GameManager::Instance()) gm->AddMine(this);
}

int OreVein::WaitingIngotCount() const {
  if (HasStateAuthority()) return MinedIngotCount();
  int waiting = 0;
  // Filtered again here because the record is pruned only when another ingot is thrown, so it may
  // still hold ingots that were destroyed, handed out or delivered since.
  for (const engine::Ref<Ingot>& ingot : _thrownHere)
    if (ingot && ingot->OwnerId.Get() == Ingot::kNoOwner && !ingot->Delivered()) ++waiting;
  return waiting;
}

void OreVein::NoteThrownIngot(Ingot& ingot) {
  std::erase_if(_thrownHere, [](const engine::Ref<Ingot>& i) { return !i || i->OwnerId.Get() != Ingot::kNoOwner; });
  _thrownHere.emplace_back(&ingot);
}

CollectOreController* OreVein::Collector() const { return _collectController.Get(); }

void OreVein::OnTick() {
  if (HasStateAuthority() && CurrentOreAmount.Get() > 0) {
    if (IsMinerPlanted.Get()) {
      const auto now = static_cast<float>(GetWorld().Time().GameTime());
      // _nextMineTime starts at 0, so the first ingot does not wait for a period: it comes on the
      // tick after planting, as soon as the game time is above 0.
      if (now > _nextMineTime) {
        _nextMineTime = GameTimeAfter(GetWorld(), minePeriod);
        CreateOre();
      }
    } else {
      Plant();
    }
  }
  StopIndicator();
}

// Clients do not tick the vein; they stop the indicator from here.
void OreVein::OnRender() { StopIndicator(); }

void OreVein::Plant() {
  // The vector's size is the capacity of the query below, so at most two colliders are reported.
  if (_colliders.size() != 2) _colliders.assign(2, nullptr);
  // The runner steps the world's default physics scene: the player colliders live there on every peer.
  const int found = GetWorld().Physics().OverlapSphere(
      GetTransform().Position(), playerDetectionRange, std::span<engine::Collider*>(_colliders),
      engine::MaskOf(engine::layers::Player), engine::QueryTriggers::Collide);
  if (found <= 0) return;
  // Any hit on the player layer plants the miner. If no collider has a Player above it, _planter
  // stays empty and the later ingots are credited to nobody.
  IsMinerPlanted = true;
  for (int i = 0; i < found; ++i) {
    Player* player = _colliders[i] ? _colliders[i]->Owner().GetInParent<Player>() : nullptr;
    if (!player) continue;
    _planter = player;
    if (auto* stats = player->Get<MiningStats>()) ++stats->minersPlanted;
    break;
  }
}

void OreVein::CreateOre() {
  net::SessionRunner* runner = Runner();
  if (!runner) return;
  // The ore is used up before the spawn, whatever its outcome; the planter's ingotsMined goes up
  // only when an object was spawned.
  CurrentOreAmount = CurrentOreAmount.Get() - 1;
  const engine::Vector3 at = spawnPoint ? spawnPoint->transform.Position() : GetTransform().Position();
  const net::NetObject* spawned = runner->Spawn(ingotPrefab, at, engine::IdentityRotation(), net::PlayerSlot::None(),
                                                [this](net::SessionRunner&, net::NetObject& object) {
                                                  if (Ingot* ingot = object.Owner().Get<Ingot>())
                                                    minedIngots.emplace_back(ingot);
                                                });
  if (spawned)
    if (Player* planter = _planter.Get())
      if (auto* stats = planter->Get<MiningStats>()) ++stats->ingotsMined;
  UpdateUI();
  // Clearing the flag hides the miner through OnMinerPlanted. It does not lead to a new planting,
  // since OnTick plants only while ore is left.
  if (CurrentOreAmount.Get() == 0) IsMinerPlanted = false;
}

void OreVein::UpdateUI() {
  const int left = CurrentOreAmount.Get();
  if (left == 0) {
    if (resourceAmountText) resourceAmountText->text = "FINISHED";
    return;
  }
  if (resourceAmountText) resourceAmountText->text = fmt::format("{}/{}", left, _totalOreAmount);
  // With 3 of 12 left the text reads "3/12" and the bar stands at 0.25. The check on the total
  // prevents a division by zero.
  if (progressBar && _totalOreAmount > 0)
    progressBar->SetValue(static_cast<float>(left) / static_cast<float>(_totalOreAmount));
}

void OreVein::StopIndicator() {
  // Runs on every tick and render, so the flag limits the stop to once. On the host the last
  // waiting ingot must be gone too; on a client the list is empty, so the amount alone decides.
  if (_indicatorDeactive || !minedIngots.empty() || CurrentOreAmount.Get() != 0) return;
  if (auto* indicator = Get<TargetIndicator>()) indicator->Stop();
  _indicatorDeactive = true;
}

void OreVein::SetupMiner() {
  // The hook can run more than once, but the vein gets one collector. It is not removed when the
  // ore runs out, so ingots still waiting keep their collector.
  if (_collectController) return;
  auto& collector = Owner().AddComponent<CollectOreController>();
  _collectController = &collector;
  // The collector keeps a pointer into this component and a callback on it, so neither may be used
  // after the vein is gone.
  collector.Init(&minedIngots, collectRange, [this] { UpdateUI(); });
}

void OreVein::OnMinerPlanted() {
  if (!IsMinerPlanted.Get()) {
    if (minerVisual) minerVisual->SetActive(false);
    return;
  }
  SetupMiner();
  if (minerVisual) minerVisual->SetActive(true);
  if (placementIndicator) placementIndicator->SetActive(false);
}

void OreVein::OnOreAmountChanged() { UpdateUI(); }

}  // namespace Sources
