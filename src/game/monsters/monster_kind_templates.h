#pragma once
// The templates of the ranged and jumping monsters and of what they leave on the ground.

#include "engine/world.h"

namespace Sources::Monster {

inline constexpr const char* kRangeMonsterTemplate = "Monsters/Range";
inline constexpr const char* kExplosionZoneTemplate = "Monsters/ExplosionZone";
inline constexpr const char* kJumperMonsterTemplate = "Monsters/Jumper";
inline constexpr const char* kJumpIndicatorTemplate = "Monsters/JumpIndicator";

// Registers "Monsters/Range", "Monsters/ExplosionZone", "Monsters/Jumper", "Monsters/JumpIndicator"
// and the cast effect "RangedAttackSource".
void RegisterMonsterKindTemplates(engine::World& world);

}  // namespace Sources::Monster
