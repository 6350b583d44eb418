#pragma once
// Helpers for the health and reborn tests: stepping to a condition, and reading what a peer shows.

#include <functional>
#include <string>

#include "../core/core_test_support.h"
#include "engine/scene_object.h"
#include "engine/view.h"
#include "game/combat/health.h"
#include "game/combat/reborn_controller.h"
#include "game/combat/reborn_page.h"
#include "game/monsters/monster_target.h"
#include "game/ui/ui_builder.h"

namespace combat_testing {

// Steps until `done` holds, at most `frames` frames; true when it held.
template <class StepFn>
bool StepUntil(StepFn step, const std::function<bool()>& done, int frames = 2000) {
  for (int i = 0; i < frames; ++i) {
    if (done()) return true;
    step();
  }
  return done();
}

// Heal effects under an object (each one a copy of "HealOnceLoop").
inline int HealEffects(engine::SceneObject& object) {
  int n = 0;
  for (engine::Transform* child : object.transform.Children())
    if (child->Owner().Name().find("HealOnceLoop") != std::string::npos) ++n;
  return n;
}

// Entries of `target` in its registry of the current match manager.
inline int Registered(Sources::MonsterTarget* target) {
  Sources::GameManager* gm = Sources::GameManager::Instance();
  if (!gm || !target) return 0;
  int n = 0;
  for (auto& t : target->IsPlayer() ? gm->MonsterTargetPlayers() : gm->MonsterTargetMiners())
    if (t.Get() == target) ++n;
  return n;
}

// The level's reborn page, made from its template in the current world.
inline Sources::RebornPage* AddRebornPage(engine::World& world) {
  Game::UI::RegisterUiTemplates(world);
  engine::SceneObject* page = world.CreateFrom(Game::UI::kRebornPageTemplate);
  return page ? page->Get<Sources::RebornPage>() : nullptr;
}

}  // namespace combat_testing
