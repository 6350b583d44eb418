#pragma once
// The object templates of the match core, each registered by its own area.

#include "engine/world.h"
#include "game/combat/combat_templates.h"
#include "game/mining/mining_templates.h"
#include "game/monsters/monster_templates.h"
#include "game/session/session_templates.h"
#include "game/skills/skill_templates.h"

namespace Sources {

// Registers the templates of the session, combat, skill, mining and monster areas.
void RegisterCoreTemplates(engine::World& world);

}  // namespace Sources
