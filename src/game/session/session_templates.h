#pragma once
// The object templates of the session: the player and the session manager.

#include "engine/world.h"

namespace Sources {

inline constexpr const char* kPlayerTemplate = "Player";
inline constexpr const char* kSessionManagerTemplate = "SessionManager";

// Registers "Player" and "SessionManager".
void RegisterSessionTemplates(engine::World& world);

}  // namespace Sources
