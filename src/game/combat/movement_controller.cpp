/*
 * Turns a player's replicated movement direction into steps of its character mover, a body heading
 * and animation values. The tick step blends the heading and publishes it as FacingYaw, which
 * peers that only interpolate the object copy back onto their transform while rendering. Spawn,
 * Move and the tick each retry the settings first, so a player that arrives before its level picks
 * up its speed later. VelocityLimit is independent of this and caps a rigid body in the physics
 * step.
 */
#include "game/combat/movement_controller.h"

#include <algorithm>
#include <cmath>

#include "engine/physics/rigidbody.h"
#include "engine/world.h"
#include "game/monsters/monster_controller.h"
#include "game/session/game_manager.h"
#include "game/session/player.h"
#include "game/session/session_manager.h"
#include "net/runner.h"

namespace Sources {

namespace {
constexpr const char* kRun = "run";
constexpr const char* kVelocityX = "VelocityX";
constexpr const char* kVelocityZ = "VelocityZ";
constexpr float kRadToDeg = 57.29577951308232f;
constexpr float kDegToRad = 0.017453292519943295f;
}  // namespace

Player* MovementController::GetPlayer() const { return _player.Get(); }

void MovementController::OnCreate() {
  _player = Get<Player>();
  _animator = GetInChildren<engine::Animator>(true);
  _networkCharacterRunner = Get<net::CharacterMover>();
}

void MovementController::EnsureTuning() {
  if (_tuned) return;
  // A client can receive players before its own copy of the level has loaded.
  const GameSettings* all = GameManager::SettingsOrNull();
  if (!all) return;
  // Set only once the settings were found, so earlier calls leave the speed at 0 and a later one
  // tries again.
  _tuned = true;
  const PlayerSettings& settings = all->playerSettings;
  _speed = settings.speed;
  _rotateLerpFactor = settings.rotationSpeed;
  // The mover's cap must not undercut the player's speed.
  if (_networkCharacterRunner && _networkCharacterRunner->settings.maxSpeed < _speed)
    _networkCharacterRunner->settings.maxSpeed = _speed;
}

void MovementController::OnSpawn() {
  EnsureTuning();
  if (HasStateAuthority()) {
    const engine::Vector3 f = GetTransform().Forward();
    // The arguments are x then z, so yaw 0 faces +z and a forward of (1, 0, 0) gives 90 degrees.
    FacingYaw = std::atan2(f.x, f.z) * kRadToDeg;
  } else {
    ApplyFacingYaw();
  }
}

void MovementController::Move() {
  EnsureTuning();
  if (_networkCharacterRunner) _networkCharacterRunner->Move(_speed * MovementDirection.Get());
}

void MovementController::OnTick() {
  EnsureTuning();
  engine::Transform& transform = GetTransform();
  engine::Vector3 desired;
  // A look target wins over the movement direction, so the body can face a monster while it walks
  // elsewhere.
  if (LookTarget) {
    desired = LookTarget->GetTransform().Position() - transform.Position();
    desired.y = 0.0f;
    const float length = glm::length(desired);
    // A target straight above or below leaves no horizontal direction, and dividing by that zero
    // length would give NaN.
    if (!(length > 0.0f)) return;
    desired /= length;
  } else {
    desired = MovementDirection.Get();
    if (glm::length(desired) == 0.0f) return;
  }
  // With a tick of 0.02 s and a factor of 10, t is 0.2, a fifth of the way; the clamp stops a
  // large factor from overshooting.
  const float t = std::clamp(Runner()->DeltaTime() * _rotateLerpFactor, 0.0f, 1.0f);
  const engine::Vector3 forward = transform.Forward();
  engine::Vector3 blended = forward + (desired - forward) * t;
  blended.y = 0.0f;
  // Exactly opposite directions at t = 0.5 cancel to zero, which is no heading, so the old one
  // stays.
  if (glm::length(blended) <= 0.0f) return;
  transform.SetForward(blended);
  const engine::Vector3 f = transform.Forward();
  FacingYaw = std::atan2(f.x, f.z) * kRadToDeg;
}

void MovementController::OnStateLoaded() {
  // A predicted player restarts its re-simulation from the host's facing.
  if (net::NetObject* object = GetNetObject(); object && object->IsPredicted()) ApplyFacingYaw();
}

void MovementController::ApplyFacingYaw() {
  // Remembered so that OnRender touches the transform only when the replicated yaw has changed.
  _drawnYaw = FacingYaw.Get();
  const float yaw = _drawnYaw * kDegToRad;
  GetTransform().SetForward({std::sin(yaw), 0.0f, std::cos(yaw)});
}

void MovementController::OnRender() {
  net::SessionRunner* runner = Runner();
  net::NetObject* object = GetNetObject();
  // Peers that only draw this object have no tick step for it: they take the replicated facing.
  if (runner && object && runner->Interpolates(*object) && FacingYaw.Get() != _drawnYaw) ApplyFacingYaw();

  if (Network::SessionManager::State() != Network::PlayState::INGAME || !_animator) return;
  const engine::Vector3 direction = MovementDirection.Get();
  const engine::Transform& transform = GetTransform();
  const float dt = GetWorld().Time().DeltaTime();
  _animator->SetBool(kRun, glm::length(direction) > 0.05f);
  // The world direction is projected onto the body's axes: a unit step along its right gives 1
  // here and 0 for VelocityZ.
  _animator->SetFloat(kVelocityX, glm::dot(direction, transform.Right()), 0.1f, dt);
  _animator->SetFloat(kVelocityZ, glm::dot(direction, transform.Forward()), 0.1f, dt);
}

void VelocityLimit::OnCreate() { _rigidbody = Get<engine::Rigidbody>(); }

void VelocityLimit::OnPhysicsStep() {
  if (!_rigidbody) return;
  const engine::Vector3 v = _rigidbody->Velocity();
  const float speed = glm::length(v);
  // At speed 10 with a limit of 5 the vector is halved, keeping its direction. A negative limit
  // counts as 0, and the second test avoids dividing by zero at rest.
  if (speed > velocityLimit && speed > 0.0f) _rigidbody->SetVelocity(v * (std::max(velocityLimit, 0.0f) / speed));
}

}  // namespace Sources
