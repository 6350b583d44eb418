#pragma once
// The object templates of the match core.

#include "engine/world.h"

namespace Sources {

inline constexpr const char* kPlayerTemplate = "Player";
inline constexpr const char* kSessionManagerTemplate = "SessionManager";
inline constexpr const char* kPlayerHudTemplate = "UI/PlayerHud";
// Level interface pieces, for the level scene's canvas.
inline constexpr const char* kSkillChoosePanelTemplate = "UI/SkillChoosePanel";
inline constexpr const char* kMissionProgressTemplate = "UI/MissionProgress";
inline constexpr const char* kLevelObjectivePanelTemplate = "UI/LevelObjectivePanel";
inline constexpr const char* kOxygenBarTemplate = "UI/OxygenBar";
inline constexpr const char* kIngotTemplate = "Ingot";

// Registers "Player", "SessionManager", "UI/PlayerHud" and the other templates above.
void RegisterCoreTemplates(engine::World& world);

}  // namespace Sources
