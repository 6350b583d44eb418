/*
 * Serves spawn points by index, switches on the level's panels in one call, and moves the camera
 * rig after the frame's other updates. Parts of the level that are not set are skipped, so a level
 * may lack them.
 */
#include "game/session/level_manager.h"

#include "engine/world.h"
#include "game/mining/level_objective_panel.h"
#include "game/mining/mission_progress.h"
#include "game/session/player.h"
#include "game/session/session_manager.h"

namespace Sources {

engine::SceneObject* LevelManager::GetPlayerSpawnPoint(int id) const {
  if (id < 0 || id >= SpawnPointCount()) {
    GetWorld().Log().Error("No spawn point {} in a level of {}", id, SpawnPointCount());
    return nullptr;
  }
  return spawnPoints[id].Get();
}

void LevelManager::Activate() {
  engine::World& world = GetWorld();
  if (auto* panel = world.FindFirst<LevelObjectivePanel>(true)) panel->Active();
  if (auto* canvas = levelCanvas.Get()) canvas->SetEnabled(true);
  if (auto* progress = MissionProgress::Instance()) progress->Active();
  if (auto* oxygen = oxygenBar.Get()) oxygen->SetActive(true);
}

void LevelManager::OnLateUpdate() {
  if (Network::SessionManager::State() != Network::PlayState::INGAME) return;
  Player* local = Player::local();
  engine::SceneObject* rig = cameraObject.Get();
  if (!local || !rig || !local->body) return;
  // The offset is in world axes and applied without smoothing: a body at (2, 0, 5) with offset (0,
  // 10, -6) puts the rig at (2, 10, -1).
  rig->transform.SetPosition(local->body->transform.Position() + cameraOffset);
}

}  // namespace Sources
