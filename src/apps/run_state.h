#pragma once
// What a run knows about its progress, shared by the narration (which follows the game), the
// autopilot (which acts on it) and the watchdog (which ends a run that stopped making progress).

#include <optional>
#include <string>

namespace orebound_app {

struct RunState {
  // Start-up (account look-up, lobby load) finished, or failed with this message.
  bool started = false;
  std::optional<std::string> startError;
  // A level scene that could not be built during the run.
  std::optional<std::string> contentFault;

  int matchesDone = 0;
  // From the launch of a session to the return to the lobby.
  bool inMatch = false;
  double matchStart = 0.0;  // game seconds
  bool resultSeen = false;
  double resultAt = 0.0;
  bool claimed = false;
  // Failures of the current match's session before its result.
  int sessionFailures = 0;
  std::string lastFailure;
};

}  // namespace orebound_app
