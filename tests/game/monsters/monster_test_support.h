#pragma once
// Worlds for the monster tests: the core test worlds with monster tuning, a walkable floor (and
// optional walls) in the navigation, targets placed by hand, and monsters spawned by the host.

#include <memory>
#include <vector>

#include "engine/navigation/nav_geometry.h"
#include "engine/navigation/navigation.h"
#include "engine/scene_object.h"
#include "game/core/core_test_support.h"
#include "game/monsters/monster_controller.h"
#include "game/monsters/monster_target.h"
#include "game/monsters/monster_templates.h"
#include "game/session/session_manager.h"

namespace monster_testing {

// Core tuning plus monster values the tests reason about (melee reach 1.6, strike every 1.2 s).
inline std::shared_ptr<Sources::GameSettings> MonsterSettings() {
  auto s = core_testing::TestSettings();
  s->monster.detectOnlyPlayerDistance = 8.0f;
  s->monster.mele = {Sources::Monster::kMeleTemplate, 10, 3.5f, 0.5f, 1.6f, 1.2f, 60};
  s->monster.range.speed = 4.0f;
  return s;
}

struct Box {
  engine::Vector3 center, size;
};

// A 40 x 40 floor with its top at y = 0, and `walls` standing on it.
inline void AddNavigation(engine::World& world, const std::vector<Box>& walls = {}) {
  engine::NavGeometry g;
  g.AddBox({0.0f, -0.5f, 0.0f}, {40.0f, 1.0f, 40.0f}, engine::IdentityRotation());
  for (const Box& b : walls) g.AddBox(b.center, b.size, engine::IdentityRotation(), engine::NavArea::Blocking);
  engine::NavMeshSettings settings;
  settings.agentRadius = 0.5f;
  ASSERT_TRUE(world.Navigation().AddData(g, settings).Valid());
}

// A target at `position`: registered as a miner on its first frame; `player` moves it to the players'
// list instead (a player object brings a whole player along, which these cases do not need).
inline Sources::MonsterTarget* PlaceTarget(engine::World& world, engine::Vector3 position, bool player) {
  engine::SceneObject& o = world.CreateObject(player ? "PlayerTarget" : "MinerTarget");
  o.transform.SetPosition(position);
  auto* target = &o.AddComponent<Sources::MonsterTarget>();
  world.Step(1.0 / 60.0);
  if (player) {
    auto* gm = Sources::GameManager::Instance();
    std::erase_if(gm->MonsterTargetMiners(), [&](const auto& t) { return t.Get() == target; });
    gm->MonsterTargetPlayers().emplace_back(target);
  }
  return target;
}

inline Sources::Monster::MonsterController* SpawnMele(net::SessionRunner& runner, engine::Vector3 position) {
  net::NetObject* o = runner.Spawn(Sources::Monster::kMeleTemplate, position, engine::IdentityRotation(),
                                   net::PlayerSlot::None(), [](net::SessionRunner&, net::NetObject& object) {
                                     object.Owner().Get<Sources::Monster::MonsterController>()->Init();
                                   });
  return o ? o->Owner().Get<Sources::Monster::MonsterController>() : nullptr;
}

inline void StartPlaying(net::SessionRunner& runner) {
  core_testing::SpawnSessionManager(runner);
  Sources::Network::SessionManager::SetState(Sources::Network::PlayState::INGAME);
}

}  // namespace monster_testing
