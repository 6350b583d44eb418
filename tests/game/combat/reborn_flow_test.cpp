// Death and reborn in a whole tutorial match: the level's own reborn page and the match report.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../flow/flow_game.h"
#include "game/combat/health.h"
#include "game/combat/reborn_controller.h"
#include "game/combat/reborn_page.h"
#include "game/monsters/monster_target.h"
#include "game/session/game_manager.h"

namespace {

using flow_testing::FlowGame;
using flow_testing::GamePeer;
using Sources::Player;
using Sources::Network::PlayState;

TEST(RebornFlowTest, TheLocalPlayerDiesInTheTutorialSeesItsCountdownAndIsCountedInTheReport) {
  FlowGame game(true);
  GamePeer& p = game.Add("fresh");
  ASSERT_TRUE(game.Start(p));
  ASSERT_TRUE(game.StepUntil([&] { return p.InState(PlayState::INGAME); }, 3000, true));
  Player* local = p.In([] { return Player::local(); });
  ASSERT_NE(local, nullptr);
  Sources::RebornPage* page = p.In([] { return engine::World::Current().FindFirst<Sources::RebornPage>(true); });
  ASSERT_NE(page, nullptr) << "every level has a reborn page";
  EXPECT_FALSE(page->IsVisible());

  p.In([&] {
    // One point more than a full pool kills in a single hit, whatever base health the level's
    // settings give.
    local->Get<Sources::MonsterTarget>()->ReceiveDamage(local->health->BaseHealth + 1);
    return 0;
  });
  auto* reborn = local->Get<Sources::RebornController>();
  // Both conditions share one wait because the page and the hidden body need not appear in the
  // same step.
  ASSERT_TRUE(game.StepUntil([&] { return page->IsVisible() && !local->body->ActiveSelf(); }, 10));
  // The limit is 1800 steps, half a minute at 60 steps a second, so a reborn that never comes
  // fails here instead of hanging.
  ASSERT_TRUE(game.StepUntil([&] { return !reborn->Active.Get(); }, 60 * 30));
  EXPECT_TRUE(local->body->ActiveSelf());
  EXPECT_TRUE(local->Alive());
  // The page may outlast the wait for the reborn, so its disappearance gets a wait of its own.
  ASSERT_TRUE(game.StepUntil([&] { return !page->IsVisible(); }, 120));
  EXPECT_EQ(page->timerText->text, "0");

  nlohmann::json record = nlohmann::json::object();
  p.In([&] {
    // Raising the event passes the record to its listeners, which write their parts into it; it
    // has to be a JSON object beforehand.
    Sources::GameManager::MatchReport(p.world()).Raise(record);
    return 0;
  });
  ASSERT_EQ(record["players"].size(), 2u) << record.dump();
  // Monsters may come for the bot meanwhile; the local player died once.
  int humans = 0;
  for (const auto& row : record["players"]) {
    if (row["bot"].get<bool>()) continue;
    ++humans;
    EXPECT_EQ(row["name"], local->UserName.value_or("?"));
    EXPECT_EQ(row["deaths"], 1);
    EXPECT_EQ(row["reborns"], 1);
    // A lower bound, since hits after the reborn may add to what the killing blow took.
    EXPECT_GE(row["damageTaken"].get<int>(), local->health->BaseHealth);
  }
  // Without this count the loop would also pass if the report held bots only.
  EXPECT_EQ(humans, 1);
}

}  // namespace
