#pragma once
// The object templates of combat: the head-up display over each player.

#include "engine/world.h"

namespace Sources {

inline constexpr const char* kPlayerHudTemplate = "UI/PlayerHud";

// Registers "UI/PlayerHud".
void RegisterCombatTemplates(engine::World& world);

}  // namespace Sources
