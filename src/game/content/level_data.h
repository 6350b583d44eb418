#pragma once
// Editor values a level scene carries for the components that run it, held as plain data components
// that those components read. Each area keeps its own records; the level's navigation is the loader's.

#include "engine/component.h"
#include "engine/navigation/nav_geometry.h"
#include "engine/navigation/navigation.h"
#include "game/mining/ore_vein_data.h"
#include "game/monsters/spawner_data.h"
#include "game/session/level_records.h"
#include "game/skills/experience_system_data.h"

namespace Sources {

// What the level's navmesh is built from (floor walkable; walls and see-through obstacles blocking),
// and the navmesh built from it when the level loads, removed with the level.
class LevelNavigation : public engine::Component {
 public:
  engine::NavGeometry geometry;
  engine::NavMeshSettings settings;
  engine::NavDataHandle data;

  void OnDestroyed() override;
};

}  // namespace Sources
