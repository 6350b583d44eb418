#pragma once
// The autopilot: the bot brain playing for this peer's own player. Whenever the local player is in a
// level and no brain drives it, it puts a BotController in joystick drive on an object of its own in
// that level, so every match gets a fresh brain that goes with the level. The player's input travels
// from the joystick as a human's does, on a host and on a client alike.

#include <cstdint>
#include <string>

#include "engine/event.h"
#include "engine/object.h"
#include "engine/random.h"

namespace engine {
class World;
}

namespace Bot {

class BotController;

class Autopilot {
 public:
  // Each brain's choices are drawn from a seed derived from `seed`, so a seeded run repeats them.
  explicit Autopilot(uint64_t seed);
  ~Autopilot();
  Autopilot(const Autopilot&) = delete;
  Autopilot& operator=(const Autopilot&) = delete;

  // Every frame of `world`.
  void Frame(engine::World& world);

  // The brain driving the local player now, or null.
  BotController* Brain() const;
  // How many brains it has made (one per match played).
  int BrainCount() const { return _brainCount; }

  // The key of each skill the autopilot is about to take from the skill choice.
  engine::Event<const std::string&> onSkillChosen;

 private:
  void Release();

  engine::Random _seeds;
  engine::Ref<BotController> _brain;
  engine::ListenerId _listener = 0;
  int _brainCount = 0;
};

}  // namespace Bot
