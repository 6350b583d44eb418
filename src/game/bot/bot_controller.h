#pragma once
// A bot's brain: a priority state machine that decides where the bot walks and which skill it takes.
// The host adds it to a bot's player object before the spawn (its presence there makes Player::IsBot
// true) and it steers through the player's MovementController, as a joystick does for a human.
//
// The autopilot is the same brain in joystick drive: it sits on an object of its own, is bound to
// the local player with DriveLocalPlayer and steers through the level's on-screen joystick, so the
// player's input travels as a human's does; it takes skills by pressing the skill choice's buttons.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/component.h"
#include "engine/event.h"
#include "engine/math.h"
#include "engine/object.h"
#include "engine/random.h"

namespace Sources {
class MovementController;
class OreVein;
class Player;
namespace Bot {
class StateMachine;
}
}  // namespace Sources

namespace Bot {

enum class Drive { Movement, Joystick };

class BotController : public engine::Component {
 public:
  BotController();
  ~BotController() override;

  std::unique_ptr<Sources::Bot::StateMachine> stateMachine;
  engine::Ref<Sources::MovementController> movementController;
  engine::Ref<Sources::Player> player;

  // Raised in joystick drive with the key of the skill button about to be pressed, or with an empty
  // key when the choice is closed because that button cannot be pressed.
  engine::Event<const std::string&> onSkillChosen;

  // Before start: steer `target` through the joystick, with choices drawn from `seed`.
  void DriveLocalPlayer(Sources::Player& target, uint64_t seed);
  Drive GetDrive() const { return _drive; }

  // The movement direction the brain asks for (unit on the ground plane, or zero).
  void SetMoveDirection(const engine::Vector3& direction);
  engine::Vector3 MoveDirection() const { return _direction; }
  // Where the bot's player stands; the origin when it has none.
  engine::Vector3 Position() const;
  // The brain's own random source: seeded from the world's on start for a bot, from the given seed
  // in joystick drive.
  engine::Random& RandomSource() { return _random; }
  // The first of the match's veins that `wanted` accepts, in list order, or null. In joystick drive
  // the walk starts at the player's own id, so that the autopilots of two players spread over the
  // veins instead of walking together, where the first of them the collector finds takes every ingot.
  Sources::OreVein* FindVein(const std::function<bool(const Sources::OreVein&)>& wanted) const;

  void OnStart() override;
  void OnUpdate() override;

 private:
  bool Playing() const;

  Drive _drive = Drive::Movement;
  bool _seeded = false;
  bool _wasPlaying = false;
  engine::Random _random{0};
  engine::Vector3 _direction{0.0f};
};

}  // namespace Bot
