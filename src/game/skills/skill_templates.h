#pragma once
// The object templates of skills: the skill choice panel of the level canvas.

#include "engine/world.h"

namespace Sources {

inline constexpr const char* kSkillChoosePanelTemplate = "UI/SkillChoosePanel";

// Registers "UI/SkillChoosePanel".
void RegisterSkillTemplates(engine::World& world);

}  // namespace Sources
