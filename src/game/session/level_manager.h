#pragma once
// The per-level component: spawn points, bot patrol points, the camera rig and the level canvas. It
// activates the level's panels when the match starts and makes the camera follow the local player.

#include <vector>

#include "engine/component.h"
#include "engine/math.h"
#include "engine/object.h"
#include "engine/scene_object.h"
#include "engine/ui.h"

namespace Sources {

class LevelManager : public engine::Component {
 public:
  std::vector<engine::Ref<engine::SceneObject>> patrolList, spawnPoints;
  engine::Ref<engine::SceneObject> cameraObject;
  engine::Vector3 cameraOffset{0.0f};
  engine::Ref<engine::Canvas> levelCanvas;
  // The oxygen countdown's object, left inactive by the level until the match starts: a countdown
  // running while the session still waits for players would end the match before it began.
  engine::Ref<engine::SceneObject> oxygenBar;

  // spawnPoints[id]; null (logged) when out of range.
  engine::SceneObject* GetPlayerSpawnPoint(int id) const;
  int SpawnPointCount() const { return static_cast<int>(spawnPoints.size()); }
  // Objective panel, level canvas, mission progress, and the oxygen countdown started.
  void Activate();
  // Camera follow while INGAME.
  void OnLateUpdate() override;
};

}  // namespace Sources
