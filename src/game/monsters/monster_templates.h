#pragma once
// The monster network templates and the monsters' part of the match report.

#include <string>

#include "engine/world.h"

namespace Sources::Monster {

inline constexpr const char* kMeleTemplate = "Monsters/Mele";

// Registers "Monsters/Mele" (and the other kinds' templates where they are built) and adds the
// monster counts to this world's match reports.
void RegisterMonsterTemplates(engine::World& world);

// Per match manager on this peer: monsters spawned and killed by kind ("Mele", "Range", "Jumper").
struct MonsterCounts {
  int spawned[3] = {0, 0, 0};
  int killed[3] = {0, 0, 0};
};
const MonsterCounts& Counts(engine::World& world);
// Counts one monster of the template `templateName` ("Monsters/<Kind>").
void CountSpawned(engine::World& world, const std::string& templateName);
void CountKilled(engine::World& world, const std::string& templateName);

}  // namespace Sources::Monster
