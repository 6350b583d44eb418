#pragma once
// What the status effects share: their clock (the host's game time) and their tuning.

#include "engine/component.h"
#include "engine/world.h"
#include "game/content/game_settings.h"
#include "game/session/game_manager.h"

namespace Sources::Skill::SkillEffects {

inline float EffectNow(const engine::Component& c) { return static_cast<float>(c.GetWorld().Time().GameTime()); }

// The skill tuning of the match; null (and a warning) when no match manager has settings.
inline const SkillSettings* EffectSettings(const engine::Component& c, const char* who) {
  if (const GameSettings* s = GameManager::SettingsOrNull()) return &s->skills;
  c.GetWorld().Log().Warning("{}: no match settings, the hit has no effect", who);
  return nullptr;
}

}  // namespace Sources::Skill::SkillEffects
