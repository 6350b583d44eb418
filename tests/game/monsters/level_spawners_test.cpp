// The tutorial level's own spawners: the first level-up switches its first group on, and the wave
// chases the players over the level's navmesh.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "game/flow/flow_game.h"
#include "game/monsters/enemy_spawner.h"
#include "game/monsters/monster_controller.h"
#include "game/monsters/monster_target.h"
#include "game/session/game_manager.h"

namespace {

using flow_testing::FlowGame;
using flow_testing::GamePeer;
using Sources::GameManager;
using Sources::Monster::EnemySpawner;
using Sources::Network::PlayState;

TEST(LevelSpawnersTest, TheFirstLevelUpSendsTheLevelsFirstWave) {
  FlowGame game(true);
  GamePeer& p = game.Add("fresh");
  ASSERT_TRUE(game.Start(p));
  ASSERT_TRUE(game.StepUntil([&] { return p.InState(PlayState::INGAME); }, 3000, true));
  auto spawner = [&](const char* name) {
    return p.In([&] {
      for (auto* s : engine::World::Current().FindAll<EnemySpawner>())
        if (s->Owner().Name() == name) return s;
      return static_cast<EnemySpawner*>(nullptr);
    });
  };
  EnemySpawner* west = spawner("MeleWest");
  EnemySpawner* east = spawner("MeleEast");
  ASSERT_NE(west, nullptr);
  ASSERT_NE(east, nullptr);
  EXPECT_FALSE(west->Active.Get());
  auto monsters = [&] { return p.In([] { return GameManager::Instance()->Monsters().size(); }); };
  EXPECT_EQ(monsters(), 0u);

  // The start grant raises the level to 2, which names MeleWest; its wave is two monsters.
  ASSERT_TRUE(game.StepUntil([&] { return monsters() == 2u; }, 600));
  EXPECT_TRUE(west->Active.Get());
  EXPECT_FALSE(east->Active.Get());
  EXPECT_EQ(west->SpawnedCount(), 2);
  auto* first = p.In([] { return GameManager::Instance()->Monsters()[0].Get(); });
  const engine::Vector3 start = first->GetTransform().Position();
  game.StepFrames(120);
  EXPECT_NE(first->Target.Get(), nullptr);
  EXPECT_GT(glm::distance(first->GetTransform().Position(), start), 1.0f) << "it chases";

  nlohmann::json record = nlohmann::json::object();
  p.In([&] {
    GameManager::MatchReport(p.world()).Raise(record);
    return 0;
  });
  EXPECT_EQ(record["monsters"]["spawned"]["Mele"], 2);
}

}  // namespace
