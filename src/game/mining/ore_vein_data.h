#pragma once
// Editor values of an ore vein, set by the level file; OreVein reads them when it is created.

#include <string>

#include "engine/component.h"
#include "engine/object.h"
#include "engine/scene_object.h"
#include "engine/ui.h"

namespace Sources {

// Values for OreVein. The scene objects are children of the vein's object.
class OreVeinData : public engine::Component {
 public:
  float collectRange = 0.0f;
  float minePeriod = 1.0f;
  engine::Ref<engine::SceneObject> placementIndicator;
  int oreAmount = 0;
  engine::Ref<engine::Text> resourceAmountText;
  std::string ingotPrefab;
  engine::Ref<engine::Slider> progressBar;
  float playerDetectionRange = 0.0f;
  engine::Ref<engine::SceneObject> spawnPoint;
  engine::Ref<engine::SceneObject> minerVisual;
  // Health of the planted miner, which monsters may attack.
  int minerHealth = 1;
};

}  // namespace Sources
