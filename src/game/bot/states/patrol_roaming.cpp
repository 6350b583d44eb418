/*
 * Keeps a bot with nothing better to do moving between randomly drawn patrol points: Start draws a
 * point and plans the path, and Update calls it again once the path gives no more steps.
 */
#include "game/bot/states/patrol_roaming.h"

#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/bot/bot_controller.h"
#include "game/session/level_manager.h"

namespace Sources::Bot::States {

PatrolRoaming::PatrolRoaming(::Bot::BotController& botController) : BotState(botController) {}

// Wants to run every time, so a state ranked below it would never be chosen.
bool PatrolRoaming::Check() { return true; }

void PatrolRoaming::Start() {
  path.Clear();
  LevelManager* level = _botController.GetWorld().FindFirst<LevelManager>();
  if (!level || level->patrolList.empty()) return;
  // The upper bound is exclusive: 4 points give 0 to 3, and the same point may come up twice
  // running.
  patrolIndex = _botController.RandomSource().Range(0, static_cast<int>(level->patrolList.size()));
  if (const engine::SceneObject* point = level->patrolList[static_cast<size_t>(patrolIndex)].Get())
    path.Create(_botController, point->transform.Position());
}

void PatrolRoaming::Update() {
  if (path.Advance(_botController) != BotPath::Step::Walked) {
    // Without patrol points there is nowhere to go and nothing to set.
    LevelManager* level = _botController.GetWorld().FindFirst<LevelManager>();
    if (!level || level->patrolList.empty()) return;
    _botController.SetMoveDirection(engine::Vector3{0.0f});
    Start();
  }
}

void PatrolRoaming::Refresh() {}
void PatrolRoaming::Stop() {}

}  // namespace Sources::Bot::States
