/*
 * Holds the bot still while movementController has a LookTarget; the short lock set in Start keeps
 * it standing for a moment even if the target goes.
 */
#include "game/bot/states/stay_in_position.h"

#include "game/bot/bot_controller.h"
#include "game/combat/movement_controller.h"
#include "game/monsters/monster_controller.h"

namespace Sources::Bot::States {

namespace {
constexpr float kLockSeconds = 0.5f;
}

StayInPosition::StayInPosition(::Bot::BotController& botController) : BotState(botController) {}

bool StayInPosition::Check() {
  const MovementController* movement = _botController.movementController.Get();
  return movement && movement->LookTarget;
}

void StayInPosition::Start() {
  _lock = true;
  _alarm.Start(kLockSeconds);
}

void StayInPosition::Update() {
  if (_alarm.Check()) _lock = false;
  // A replaced state gets no Stop, so its direction still holds until it is zeroed here.
  _botController.SetMoveDirection(engine::Vector3{0.0f});
}

void StayInPosition::Refresh() {}
void StayInPosition::Stop() {}

}  // namespace Sources::Bot::States
