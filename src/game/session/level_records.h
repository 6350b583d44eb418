#pragma once
// Editor values of the game manager and the level manager, set by the level file.

#include <memory>
#include <vector>

#include "engine/component.h"
#include "engine/math.h"
#include "engine/object.h"
#include "engine/scene_object.h"
#include "engine/ui.h"
#include "game/content/game_settings.h"

namespace Sources {

// Values for GameManager.
class GameManagerData : public engine::Component {
 public:
  std::shared_ptr<const GameSettings> settings;
  int playerCount = 0;
};

// Values for LevelManager.
class LevelManagerData : public engine::Component {
 public:
  std::vector<engine::Ref<engine::SceneObject>> patrolList;
  std::vector<engine::Ref<engine::SceneObject>> spawnPoints;
  engine::Ref<engine::SceneObject> cameraObject;
  engine::Vector3 cameraOffset{0.0f};
  engine::Ref<engine::Canvas> levelCanvas;
};

}  // namespace Sources
