// The tutorial level as the game builds it: a player who walks up to one of its veins plants the
// miner, and the vein's ingots are mined and collected.
#include <gtest/gtest.h>

#include "game/combat/health.h"
#include "game/flow/flow_game.h"
#include "game/mining/ingot.h"
#include "game/mining/mining_stats.h"
#include "game/mining/ore_vein.h"
#include "game/session/game_manager.h"
#include "net/movers.h"

namespace {

using flow_testing::FlowGame;
using flow_testing::GamePeer;
using Sources::Network::PlayState;

TEST(MiningLevelTest, APlayerAtATutorialVeinPlantsTheMinerAndCollectsItsIngots) {
  FlowGame game(true);
  game.content.Edit("settings.json", [](nlohmann::json& doc) { doc["ingot"]["flySpeed"] = 7.0; });
  GamePeer& p = game.Add("miner");
  ASSERT_TRUE(game.Start(p));
  ASSERT_TRUE(game.StepUntil([&] { return p.InState(PlayState::INGAME); }, 3000, true));
  game.StepFrames(2);

  Sources::OreVein* vein = nullptr;
  Sources::Player* player = nullptr;
  p.In([&] {
    auto* gm = Sources::GameManager::Instance();
    if (!gm->Mines().empty()) vein = gm->Mines()[0].Get();
    player = Sources::Player::local();
    return 0;
  });
  ASSERT_NE(vein, nullptr);
  ASSERT_NE(player, nullptr);
  const int ore = vein->CurrentOreAmount.Get();
  EXPECT_GT(ore, 0);
  EXPECT_FALSE(vein->IsMinerPlanted.Get());
  EXPECT_EQ(vein->resourceAmountText->text, fmt::format("{}/{}", ore, ore));

  auto* stats = player->Get<Sources::MiningStats>();
  ASSERT_NE(stats, nullptr);
  const engine::Vector3 beside = vein->GetTransform().Position() + engine::Vector3{1.0f, 0.0f, 0.0f};
  ASSERT_TRUE(game.StepUntil(
      [&] {
        // Held at the vein, whatever pushes it.
        if (glm::distance(player->GetTransform().Position(), beside) > 0.5f)
          p.In([&] {
            player->Get<net::CharacterMover>()->Teleport(beside);
            return 0;
          });
        return stats->ingotsCollected >= 2;
      },
      1200, true));
  EXPECT_EQ(stats->minersPlanted, 1);
  EXPECT_GE(stats->ingotsMined, 2);
  EXPECT_LT(vein->CurrentOreAmount.Get(), ore);
  EXPECT_TRUE(vein->minerVisual->ActiveSelf());
  auto* minerHealth = vein->minerVisual->Get<Sources::Health>();
  ASSERT_NE(minerHealth, nullptr);
  EXPECT_EQ(minerHealth->BaseHealth, 60);
  EXPECT_GE(player->ingots.size(), 2u);
  // Made with the tuning of the content.
  EXPECT_FLOAT_EQ(player->ingots[0]->flySpeed, 7.0f);
}

}  // namespace
