/*
 * Builds an ore vein in code for mining tests and reads back what comes of it. The template has to
 * be registered in a world before a vein can be placed there; the spawn then runs a callback that
 * writes the chosen tuning into the new vein. The remaining helpers move a player and read the
 * ingot count and the ingots. Nothing is kept here between calls: the state lives in the world and
 * its components.
 */
#pragma once
// A vein template like the level's (spawn point, miner visual with its health and target, placement
// indicator, text and bar, target indicator), placed with chosen tuning, and helpers that watch its
// ingots.

#include <string>
#include <vector>

#include "engine/physics/rigidbody.h"
#include "engine/scene_object.h"
#include "engine/ui.h"
#include "engine/world.h"
#include "game/combat/health.h"
#include "game/combat/target_indicator.h"
#include "game/mining/collect_ore_controller.h"
#include "game/mining/ingot.h"
#include "game/mining/mining_stats.h"
#include "game/mining/mining_templates.h"
#include "game/mining/ore_vein.h"
#include "game/monsters/monster_target.h"
#include "game/session/player.h"
#include "net/movers.h"
#include "net/net_object.h"
#include "net/runner.h"

namespace mining_testing {

inline constexpr const char* kVeinTemplate = "Test/MiningVein";
inline constexpr const char* kAuthoredText = "authored";
inline constexpr int kMinerHealth = 30;

// PlaceVein takes these values when no tuning is passed, so a test sets just the fields it is
// about.
struct VeinTuning {
  int ore = 10;
  float minePeriod = 1.0f;
  float collectRange = 3.0f;
  float detectionRange = 2.0f;
};

inline void RegisterVeinTemplate(engine::World& world) {
  world.RegisterTemplate(kVeinTemplate, [](engine::SceneObject& root, engine::World& w) {
    root.AddComponent<net::NetObject>();
    root.AddComponent<Sources::TargetIndicator>();
    auto& vein = root.AddComponent<Sources::OreVein>();
    vein.ingotPrefab = Sources::kIngotTemplate;
    engine::SceneObject& spawn = w.CreateObject("IngotSpawnPoint", &root);
    // Relative to the vein: one placed at (2, 0, 3), unrotated as in PlaceVein, has its spawn
    // point at (2, 1, 3).
    spawn.transform.SetLocalPosition({0.0f, 1.0f, 0.0f});
    vein.spawnPoint = &spawn;
    engine::SceneObject& miner = w.CreateObject("MinerVisual", &root);
    auto& health = miner.AddComponent<Sources::Health>();
    health.usePlayerSettings = false;
    health.BaseHealth = kMinerHealth;
    miner.AddComponent<Sources::MonsterTarget>();
    // Switched off last, once health and target are attached, so a fresh vein has a complete miner
    // that is not yet active.
    miner.SetActive(false);
    vein.minerVisual = &miner;
    vein.placementIndicator = &w.CreateObject("PlacementIndicator", &root);
    auto& text = w.CreateObject("ResourceAmount", &root).AddComponent<engine::Text>();
    text.text = kAuthoredText;
    vein.resourceAmountText = &text;
    auto& bar = w.CreateObject("ProgressBar", &root).AddComponent<engine::Slider>();
    // Starts full, as the text starts with a marker string: a test can tell from a changed value
    // that something wrote to them.
    bar.SetValueWithoutNotify(1.0f);
    vein.progressBar = &bar;
  });
}

// Host only.
inline Sources::OreVein* PlaceVein(net::SessionRunner& runner, engine::Vector3 at, VeinTuning t = {}) {
  // The tuning is captured by value, so the callback holds no reference to this function's
  // parameter.
  net::NetObject* o = runner.Spawn(kVeinTemplate, at, engine::IdentityRotation(), net::PlayerSlot::None(),
                                   [t](net::SessionRunner&, net::NetObject& object) {
                                     auto* v = object.Owner().Get<Sources::OreVein>();
                                     v->oreAmount = t.ore;
                                     v->minePeriod = t.minePeriod;
                                     v->collectRange = t.collectRange;
                                     v->playerDetectionRange = t.detectionRange;
                                   });
  // Null when the spawn gives no object, so callers should check the result before they use it.
  return o ? o->Owner().Get<Sources::OreVein>() : nullptr;
}

inline void Teleport(Sources::Player* p, engine::Vector3 at) { p->Get<net::CharacterMover>()->Teleport(at); }

// Gives -1 for a player without stats, which keeps that apart from a player who has collected 0.
inline int Collected(const Sources::Player* p) {
  const auto* s = p->Get<Sources::MiningStats>();
  return s ? s->ingotsCollected : -1;
}

// Every ingot of the world, delivered or not.
inline std::vector<Sources::Ingot*> Ingots(engine::World& world) { return world.FindAll<Sources::Ingot>(true); }

}  // namespace mining_testing
