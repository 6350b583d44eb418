#pragma once
// The object templates of mining: the ingot, and the level canvas pieces that show the mission and
// the oxygen.

#include "engine/world.h"

namespace Sources {
struct IngotSettings;
}

namespace Sources {

// Level interface pieces, for the level scene's canvas.
inline constexpr const char* kMissionProgressTemplate = "UI/MissionProgress";
inline constexpr const char* kLevelObjectivePanelTemplate = "UI/LevelObjectivePanel";
inline constexpr const char* kOxygenBarTemplate = "UI/OxygenBar";
inline constexpr const char* kIngotTemplate = "Ingot";

// Registers "Ingot", "UI/MissionProgress", "UI/LevelObjectivePanel" and "UI/OxygenBar".
void RegisterMiningTemplates(engine::World& world);
// The tuning ingots made from now on get (the defaults of IngotSettings until set).
void SetIngotSettings(engine::World& world, const IngotSettings& settings);

}  // namespace Sources
