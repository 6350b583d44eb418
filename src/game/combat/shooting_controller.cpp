/*
 * Picks a target for the player every tick and fires at it automatically. A tick passes through a
 * chain of gates: match state, target found, aim delay, attack range, shot countdown and, for the
 * controlling peer, visibility on screen. A shot restarts the replicated countdown and writes
 * fireTick, whose change hook plays the fire effect. Counting and camera shake come last and are
 * left out when ticks are simulated again.
 */
#include "game/combat/shooting_controller.h"

#include <functional>

#include "engine/animator.h"
#include "engine/camera.h"
#include "engine/scene_object.h"
#include "engine/ui.h"
#include "engine/world.h"
#include "game/combat/camera_shake.h"
#include "game/combat/combat_stats.h"
#include "game/combat/movement_controller.h"
#include "game/combat/weapon_effect.h"
#include "game/monsters/detection_utility.h"
#include "game/monsters/monster_controller.h"
#include "game/session/game_manager.h"
#include "game/session/player.h"
#include "game/session/session_manager.h"
#include "net/runner.h"

namespace Sources {

namespace {
constexpr const char* kAim = "aim";
constexpr const char* kInLevelCanvas = "InLevelCanvas";
}  // namespace

int ShootingController::AimKey() {
  // The mask clears the sign bit, so the key is never negative.
  static const int key = static_cast<int>(std::hash<std::string_view>{}(kAim)&0x7fffffff);
  return key;
}

void ShootingController::OnSpawn() {
  _player = Get<Player>();
  EnsureTuning();
}

void ShootingController::EnsureTuning() {
  if (_tuned) return;
  // A client can receive players before its own copy of the level has loaded.
  const GameSettings* all = GameManager::SettingsOrNull();
  if (!all) return;
  // The copy happens once, so a ShootInterval shortened afterwards is not overwritten by the
  // settings.
  _tuned = true;
  const PlayerSettings& settings = all->playerSettings;
  ShootInterval = settings.gun.attackInterval;
  _detectionDistance = settings.detectionDistance;
  _aimDelay = settings.gun.aimDelay;
  _attackRange = settings.gun.attackDistance;
}

bool ShootingController::TryGetNearliestEnemy(const engine::Vector3& pivotPosition, float distance,
                                              Monster::MonsterController*& nearliestMonster) const {
  nearliestMonster = nullptr;
  GameManager* game = GameManager::Instance();
  if (!game) return false;
  // Starting from the search distance rules out anything farther. With a distance of 10 and
  // monsters at 8, 12 and 5, the first is taken, the second skipped and the third wins.
  float best = distance;
  for (const engine::Ref<Monster::MonsterController>& monster : game->Monsters()) {
    if (!monster || monster->CurrentState() == Monster::MonsterController::State::Death) continue;
    const float d = glm::length(monster->GetTransform().Position() - pivotPosition);
    // `<=`: of two monsters at the same distance the later one wins.
    if (d <= best) {
      nearliestMonster = monster.Get();
      best = d;
    }
  }
  return nearliestMonster != nullptr;
}

bool ShootingController::TargetOnScreen(const Monster::MonsterController& target) {
  if (!_inLevelCanvas) {
    if (engine::SceneObject* o = GetWorld().FindByName(kInLevelCanvas)) _inLevelCanvas = o->Get<engine::Canvas>();
  }
  // Without the level's canvas (or its camera) there is no screen to leave: nothing is held back.
  if (!_inLevelCanvas || !_inLevelCanvas->worldCamera) return true;
  return Monster::DetectionUtility::CheckVisionPosition(target.GetTransform(), *_inLevelCanvas->worldCamera,
                                                        *_inLevelCanvas, 0.0f)
      .first;
}

void ShootingController::OnTick() {
  net::SessionRunner* runner = Runner();
  if (!runner || !_player) return;
  EnsureTuning();
  if (Network::SessionManager::State() != Network::PlayState::INGAME || !_player->Alive()) return;

  const engine::Vector3 pivot = firePivot ? firePivot->transform.Position() : GetTransform().Position();
  Monster::MonsterController* target = nullptr;
  const bool found = TryGetNearliestEnemy(pivot, _detectionDistance, target);
  // Null when nothing was found, which lets the body turn back to its movement direction.
  if (MovementController* movement = _player->movementController.Get()) movement->LookTarget = target;
  if (animator) animator->SetBool(kAim, found);

  const double now = GetWorld().Time().GameTime();
  if (!found) {
    // Pushed ahead on every tick without a target, so the delay counts from the last such tick: at
    // 10.0 s with a delay of 0.3 s, firing waits until after 10.3 s. Switching straight from one
    // monster to another does not restart it.
    _aimTime = static_cast<float>(now + _aimDelay);
    return;
  }
  // Both sides rounded alike: an aim that ends on a frame ends there wherever the frame lies.
  if (static_cast<float>(now) <= _aimTime) return;

  const engine::Vector3 weapon = weaponEffect ? weaponEffect->GetTransform().Position() : GetTransform().Position();
  // Measured from the weapon rather than the search pivot, so its length is the range tested
  // below. It is updated even when a later gate holds the shot back.
  MonsterDirection = target->GetTransform().Position() - weapon;
  const engine::Vector3 direction = MonsterDirection.Get();
  if (glm::length(direction) > _attackRange) return;
  if (shootTimer.Get().Running(*runner)) return;

  const bool controlling = HasInputAuthority();
  // Only the controlling peer tests this, because the canvas and camera are those of its own view.
  if (controlling && !TargetOnScreen(*target)) return;

  shootTimer = net::TickCountdown::FromSeconds(*runner, ShootInterval);
  // A zero vector cannot be normalised, so Fire is skipped then, while the countdown and fireTick
  // still advance.
  if (weaponEffect && glm::length(direction) > 0.0f) weaponEffect->Fire(glm::normalize(direction));
  // Shots on different ticks store different values, which is what triggers the change hook.
  fireTick = static_cast<int32_t>(runner->Tick());

  // Predicted ticks can run more than once; stopping here keeps each shot from being counted or
  // shaking the camera again.
  if (!runner->IsForward()) return;
  ++_shots;
  if (runner->IsServer())
    if (auto* stats = Get<CombatStats>()) ++stats->shots;
  if (controlling) {
    CameraShake* shake = _player->GetCameraShake();
    if (!shake) shake = GetWorld().FindFirst<CameraShake>();
    if (shake) {
      shake->ShakeCaller(0.04f, 0.2f);
      shake->ShakeDo(0.04f, 0.3f);
    }
  }
}

void ShootingController::OnFireTickChanged() {
  if (weaponEffect) weaponEffect->FireEffect();
}

}  // namespace Sources
