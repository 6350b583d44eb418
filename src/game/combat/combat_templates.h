#pragma once
// The object templates of combat: the head-up display over each player and the heal effect.

#include "engine/world.h"

namespace Sources {

inline constexpr const char* kPlayerHudTemplate = "UI/PlayerHud";
// A one-shot heal burst that removes itself once played.
inline constexpr const char* kHealOnceLoopTemplate = "HealOnceLoop";
// The gun's bullet (a network object), as content/settings.json names it.
inline constexpr const char* kBulletTemplate = "Bullet";

// Registers "UI/PlayerHud", "HealOnceLoop", "Bullet", "HitParticle", "MuzzleFlash", and the combat fields of the match
// report.
void RegisterCombatTemplates(engine::World& world);

}  // namespace Sources
