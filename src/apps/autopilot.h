#pragma once
// The autopilot of a run: it starts matchmaking from the lobby, claims the result and narrates; the
// game's autopilot (the bot brain on the joystick) plays the matches and takes the skills.

#include <optional>

#include "apps/app_options.h"
#include "apps/narration.h"
#include "apps/run_state.h"
#include "game/bot/autopilot.h"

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
  const AppOptions& _options;
  RunState& _state;
  Narrator& _narrator;
  // Seeded from the run's seed, so a seeded run repeats its choices.
  Bot::Autopilot _pilot;
  bool _wasInMatch = false;
  std::optional<double> _lobbyShownAt;
  bool _skillPanelShown = false;
};

}  // namespace orebound_app
