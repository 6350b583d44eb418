#pragma once
// The autopilot of a run: it starts matchmaking from the lobby, presses one of the skill choice's
// buttons, claims the result and walks the local player about with the joystick.

#include <optional>

#include "apps/app_options.h"
#include "apps/narration.h"
#include "apps/run_state.h"
#include "engine/math.h"
#include "engine/random.h"

namespace engine {
class World;
}

namespace orebound_app {

class Autopilot {
 public:
  Autopilot(const AppOptions& options, RunState& state, Narrator& narrator);
  // Every frame, after the narration has brought the run state up to date.
  void Frame(engine::World& world);

 private:
  void Wander(engine::World& world);

  const AppOptions& _options;
  RunState& _state;
  Narrator& _narrator;
  // Its own choices (the skill to take), seeded from the run's seed so a seeded run repeats them.
  engine::Random _random;
  bool _wasInMatch = false;
  std::optional<double> _lobbyShownAt;
  std::optional<double> _skillPanelAt;
  double _nextWander = 0.0;
  engine::Vector2 _direction{0.0f};
};

}  // namespace orebound_app
