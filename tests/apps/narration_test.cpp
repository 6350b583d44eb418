// The counts the match-over line names from the match report.

#include "apps/narration.h"

#include <gtest/gtest.h>

#include "game/session/game_manager.h"

namespace {

using nlohmann::json;
using orebound_app::MatchCountsText;
using orebound_app::MatchOverText;

TEST(MatchCountsText, NamesTheCountsTheRecordHas) {
  struct Case {
    const char* name;
    json record;
    const char* expected;
  };
  const json players =
      json::array({{{"name", "a"}, {"bot", false}, {"deaths", 2}, {"reborns", 1}, {"damageTaken", 100}},
                   {{"name", "b"}, {"bot", true}, {"deaths", 0}, {"reborns", 0}, {"damageTaken", 40.4}}});
  const json monsters = {{"spawned", {{"Jumper", 3}, {"Mele", 6}, {"Range", 3}}},
                         {"killed", {{"Jumper", 1}, {"Mele", 3}, {"Range", 0}}}};
  const Case cases[] = {
      {"Both",
       {{"monsters", monsters}, {"players", players}},
       "monsters: 12 spawned (Mele 6, Range 3, Jumper 3), 4 killed; deaths 2, reborns 1, damage taken 140"},
      {"MonstersOnly", {{"monsters", monsters}}, "monsters: 12 spawned (Mele 6, Range 3, Jumper 3), 4 killed"},
      {"PlayersOnly", {{"players", players}}, "deaths 2, reborns 1, damage taken 140"},
      {"NoCounts", {{"stones", 3}}, ""},
      {"KindsNeverSpawnedLeftOut",
       {{"monsters", {{"spawned", {{"Mele", 2}, {"Range", 0}, {"Jumper", 0}}}, {"killed", {{"Mele", 2}}}}}},
       "monsters: 2 spawned (Mele 2), 2 killed"},
      {"NothingSpawned",
       {{"monsters", {{"spawned", {{"Mele", 0}}}, {"killed", json::object()}}}},
       "monsters: 0 spawned, 0 killed"},
      {"AnotherKindAfterTheThree",
       {{"monsters", {{"spawned", {{"Boss", 1}, {"Mele", 1}}}}}},
       "monsters: 2 spawned (Mele 1, Boss 1), 0 killed"},
      // Malformed parts are passed over, never trusted.
      {"WrongTypes", {{"monsters", "many"}, {"players", {{"deaths", 1}}}}, ""},
      {"WrongCounts",
       {{"monsters", {{"spawned", {{"Mele", "six"}, {"Range", 2}}}}},
        {"players", json::array({"x", {{"deaths", "two"}, {"reborns", 1}}})}},
       "monsters: 2 spawned (Range 2), 0 killed; deaths 0, reborns 1, damage taken 0"},
      {"EmptyPlayers", {{"players", json::array()}}, ""},
      {"KillsAndSkillsSummed",
       {{"players",
         json::array(
             {{{"deaths", 1}, {"reborns", 0}, {"damageTaken", 30}, {"kills", 5}, {"skills", {"Stun", "Diagonal"}}},
              {{"deaths", 0}, {"reborns", 0}, {"damageTaken", 0}, {"kills", 2}, {"skills", json::array()}}})}},
       "deaths 1, reborns 0, damage taken 30, kills 7, skills 2"},
      {"CombatCountsOnly", {{"players", json::array({{{"kills", 3}, {"skills", {"Flame"}}}})}}, "kills 3, skills 1"},
      {"SkillsNotKeysAreNotCounted",
       {{"players", json::array({{{"kills", "many"}, {"skills", {"Flame", 4, nullptr}}}})}},
       "kills 0, skills 1"},
      {"NotAnObject", json::array({1, 2}), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchCountsText(c.record), c.expected) << c.name;
}

TEST(MatchOverText, NamesTheOutcomeAndTheStonesEachPlayerCollected) {
  struct Case {
    const char* name;
    Sources::MatchOutcome outcome;
    json record;
    const char* expected;
  };
  auto row = [](const char* name, bool bot, bool left, json stones) {
    return json{{"name", name}, {"bot", bot}, {"left", left}, {"ingotsCollected", stones}};
  };
  const Case cases[] = {
      {"NoPlayerRows", {false, 4, 30}, {{"stones", 4}}, "match over: mission failed, 4 of 30 stones; you walked 12 m"},
      {"OnePlayer",
       {false, 7, 30},
       {{"players", json::array({row("Hosty", false, false, 7)})}},
       "match over: mission failed, 7 of 30 stones (Hosty 7); you walked 12 m"},
      {"TwoWithABot",
       {true, 30, 30},
       {{"players", json::array({row("Player12", false, false, 18), row("Player40", true, false, 12)})}},
       "match over: mission complete, 30 of 30 stones (Player12 18, bot Player40 12); you walked 12 m"},
      {"APlayerThatLeft",
       {true, 30, 30},
       {{"players", json::array({row("Hosty", false, false, 20), row("Player40", true, false, 7),
                                 row("Quitter", false, true, 3)})}},
       "match over: mission complete, 30 of 30 stones (Hosty 20, bot Player40 7, Quitter 3 before leaving); you "
       "walked 12 m"},
      {"WithTheOtherCounts",
       {false, 2, 30},
       {{"players",
         json::array(
             {{{"name", "Hosty"}, {"ingotsCollected", 2}, {"deaths", 1}, {"reborns", 1}, {"damageTaken", 50}}})}},
       "match over: mission failed, 2 of 30 stones (Hosty 2); you walked 12 m; deaths 1, reborns 1, damage "
       "taken 50"},
      // Rows without a usable count are left out; a row without a name is still counted.
      {"MalformedRows",
       {false, 5, 30},
       {{"players", json::array({"x",
                                 row("NoCount", false, false, "many"),
                                 {{"bot", false}, {"ingotsCollected", 5}},
                                 {{"name", 7}, {"ingotsCollected", 0}}})}},
       "match over: mission failed, 5 of 30 stones (? 5, ? 0); you walked 12 m"},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchOverText(c.outcome, c.record, 12.3), c.expected) << c.name;
}

}  // namespace
