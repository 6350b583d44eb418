// The player registry: order, lookups and clean-up.
#include <gtest/gtest.h>

#include "core_test_support.h"
#include "game/session/player_manager.h"

namespace {

using core_testing::CoreWorld;
using Sources::Player;
using Sources::PlayerManager;

// Checks the player registry through its static functions, on players spawned into a CoreWorld.
// This helper flattens the registry into a list of ids, with -99 for an entry whose player is
// gone, so one comparison covers both order and membership. The tests go through sorting, lookup,
// removal, the dropping of destroyed players and the reset.
std::vector<int> Ids() {
  std::vector<int> ids;
  for (const auto& p : PlayerManager::AllPlayers()) ids.push_back(p ? p->PlayerID() : -99);
  return ids;
}

TEST(PlayerManagerTest, PlayersAreSortedByIdWithBotsFirstInSpawnOrder) {
  CoreWorld w;
  Player* one = w.Spawn(net::PlayerSlot(1));
  Player* zero = w.Spawn(net::PlayerSlot(0));
  Player* botA = w.Spawn(net::PlayerSlot::None(), {}, true);
  Player* botB = w.Spawn(net::PlayerSlot::None(), {}, true);
  ASSERT_TRUE(one && zero && botA && botB);
  // Spawned as 1, 0, bot, bot; bots carry id -1, so they sort ahead of slot 0.
  EXPECT_EQ(Ids(), (std::vector<int>{-1, -1, 0, 1}));
  const auto& all = PlayerManager::AllPlayers();
  EXPECT_EQ(all[0].Get(), botA);
  EXPECT_EQ(all[1].Get(), botB);
  EXPECT_EQ(w.log().Count("Player Added"), 4u);
  EXPECT_EQ(PlayerManager::GetNextIndex(), 4);

  // Both bots answer to -1, and the lookup gives the one spawned first.
  EXPECT_EQ(PlayerManager::GetPlayerFromID(-1), botA);
  EXPECT_EQ(PlayerManager::GetPlayerFromID(1), one);
  EXPECT_EQ(PlayerManager::GetPlayerFromID(7), nullptr);
  EXPECT_EQ(PlayerManager::Get(net::PlayerSlot(0)), zero);
  EXPECT_EQ(PlayerManager::Get(net::PlayerSlot(5)), nullptr);
  EXPECT_EQ(PlayerManager::IngotTotal(), 0);
}

TEST(PlayerManagerTest, RemoveTakesOutOnlyRegisteredPlayers) {
  CoreWorld w;
  Player* zero = w.Spawn(net::PlayerSlot(0));
  Player* one = w.Spawn(net::PlayerSlot(1));
  PlayerManager::RemovePlayer(zero);
  EXPECT_TRUE(w.log().Contains(engine::LogLevel::Info, "Player Removed 0"));
  EXPECT_EQ(Ids(), (std::vector<int>{1}));

  // The log is emptied so that a repeated or null removal can be shown to write nothing.
  w.log().ClearLines();
  PlayerManager::RemovePlayer(zero);
  PlayerManager::RemovePlayer(nullptr);
  EXPECT_TRUE(w.log().Lines().empty());
  EXPECT_EQ(Ids(), (std::vector<int>{1}));
  EXPECT_EQ(PlayerManager::AllPlayers()[0].Get(), one);
}

TEST(PlayerManagerTest, GetDropsDestroyedEntriesOnItsWay) {
  CoreWorld w;
  Player* zero = w.Spawn(net::PlayerSlot(0));
  Player* one = w.Spawn(net::PlayerSlot(1));
  // The dead entry sorts after player 0, yet looking up slot 0 must still meet it and drop it.
  w.world().Destroy(&one->Owner());
  w.Step();
  EXPECT_EQ(PlayerManager::AllPlayers().size(), 2u);  // stale until met
  EXPECT_EQ(PlayerManager::Get(net::PlayerSlot(0)), zero);
  EXPECT_EQ(w.log().Count("Removing null player"), 1u);
  EXPECT_EQ(Ids(), (std::vector<int>{0}));
}

TEST(PlayerManagerTest, ResetEmptiesTheRegistryAndClearsTheLocalPlayer) {
  CoreWorld w;
  Player* host = w.Spawn(net::PlayerSlot(0));
  ASSERT_EQ(Player::local(), host);
  PlayerManager::ResetPlayerManager();
  EXPECT_TRUE(w.log().Contains(engine::LogLevel::Info, "Clearing Player Manager"));
  EXPECT_EQ(PlayerManager::GetNextIndex(), 0);
  EXPECT_EQ(Player::local(), nullptr);
}

}  // namespace
