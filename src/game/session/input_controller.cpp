/*
 * Carries movement from the joystick to the player through the session's tick input. On the peer
 * with input authority, OnSpawn registers for callbacks and OnInput packs the joystick direction
 * into a record; OnTick reads the record back, checks it and moves the player. Outside INGAME a
 * tick does nothing.
 */
#include "game/session/input_controller.h"

#include <cmath>

#include "engine/world.h"
#include "game/combat/movement_controller.h"
#include "game/session/game_manager.h"
#include "game/session/player.h"
#include "game/session/session_manager.h"

namespace Sources::Network {

namespace {
struct InputControllerStatics {
  bool fetchInput = true;
};
const char* Flag(bool b) { return b ? "True" : "False"; }

// Input comes off the network: a direction that is not finite is refused, one off the ground plane
// or longer than a unit is brought back to what a joystick can give.
bool Sanitise(NetworkInputData& data) {
  // The height is cleared before the length is taken, so it cannot count towards it: (3, 5, 4)
  // becomes (3, 0, 4) with length 5, then (0.6, 0, 0.8). A short vector such as (0.3, 0, 0) stays
  // as it is.
  engine::Vector3& d = data.direction;
  if (!std::isfinite(d.x) || !std::isfinite(d.y) || !std::isfinite(d.z)) return false;
  d.y = 0.0f;
  const float length = std::sqrt(d.x * d.x + d.z * d.z);
  if (length > 1.0f) d /= length;
  return true;
}
}  // namespace

bool& InputController::fetchInput() { return engine::World::Current().Statics<InputControllerStatics>().fetchInput; }

NetworkInputData InputController::FromJoystick(engine::Vector2 joystick) {
  NetworkInputData data;
  const float length = std::sqrt(joystick.x * joystick.x + joystick.y * joystick.y);
  // A non-finite joystick also yields the zero direction. Small deflections give full length:
  // (0.03, 0.04) has length 0.05 and becomes (0.6, 0, 0.8).
  if (std::isfinite(length) && length > 0.00001f) {
    const engine::Vector2 unit = joystick / length;
    data.direction = {unit.x, 0.0f, unit.y};
  }
  return data;
}

void InputController::OnSpawn() {
  _movementController = Get<MovementController>();
  net::SessionRunner* runner = Runner();
  if (HasInputAuthority() && runner) {
    runner->AddCallbackTarget(this);
    // Remembered so that the callback is removed from the very runner it was added to.
    _registeredWith = runner;
  }
  GetWorld().Log().Info("Spawned [{} (InputController)] IsClient={} IsServer={} HasInputAuth={} HasStateAuth={}",
                        Owner().Name(), Flag(runner && runner->IsClient()), Flag(runner && runner->IsServer()),
                        Flag(HasInputAuthority()), Flag(HasStateAuthority()));
}

void InputController::OnDespawn() {
  if (_registeredWith) _registeredWith->RemoveCallbackTarget(this);
  _registeredWith = nullptr;
}

// OnDespawn clears _registeredWith, so a second run after a normal despawn changes nothing.
void InputController::OnDestroyed() { OnDespawn(); }

void InputController::OnInput(net::SessionRunner& /*runner*/, net::NetworkInput& input) {
  NetworkInputData data;
  MovementController* movement = _movementController.Get();
  Player* player = movement ? movement->GetPlayer() : nullptr;
  if (movement && movement->GetNetObject() && player && player->CurrentState.Get() == Player::State::Active &&
      fetchInput()) {
    GameManager* gm = GameManager::Instance();
    if (gm && gm->floatingJoystick) data = FromJoystick(gm->floatingJoystick->Direction());
  }
  // Set runs in every case, so a player that may not move sends a zero direction instead of no
  // input.
  input.Set(data);
}

void InputController::OnTick() {
  if (SessionManager::State() != PlayState::INGAME) return;
  MovementController* movement = _movementController.Get();
  if (!movement) return;
  NetworkInputData data;
  if (TryGetInput(data)) {
    if (Sanitise(data)) {
      movement->MovementDirection = data.direction;
    } else if (!_refusedInput) {
      _refusedInput = true;
      GetWorld().Log().Warning("Refused tick input with a non-finite direction for {}", Owner().Name());
    }
  }
  // Runs even without usable input; the last accepted MovementDirection then still applies.
  movement->Move();
}

}  // namespace Sources::Network
