#pragma once
// Ends a run that is done or stopped making progress: start-up that does not finish, a match that does
// not end, sessions that keep failing.

#include <optional>
#include <string>
#include <string_view>

#include "apps/app_options.h"
#include "apps/run_state.h"

namespace orebound_app {

// Real seconds start-up (account look-up, lobby load) may take.
inline constexpr double kStartUpLimit = 60.0;
// Game seconds from a launch to INGAME, and beyond the oxygen time from INGAME to the lobby.
inline constexpr double kMatchSlack = 120.0;
// Session failures of one match (connection lost, start refused) before the run gives up.
inline constexpr int kMaxSessionFailures = 3;

struct WatchdogVerdict {
  int status = kExitOk;
  // A failure's message for standard error; else the closing line for standard output.
  std::string message;
  bool failed = false;
};

class Watchdog {
 public:
  // A windowed run waits for the person at it: no limit on start-up (they may be typing a name), and
  // without the autopilot none on a match either.
  Watchdog(const AppOptions& options, bool windowed);

  // A session was launched at game time `now`.
  void MatchBegan(double now);
  // Play began at `now`; without --match-time-limit the match may take the oxygen time plus slack.
  void PlayBegan(double now, double oxygenSeconds);

  // Whether the run ends now, and how. `realSeconds`: wall-clock seconds since the run began;
  // `playState`: the session's play state, for the message.
  std::optional<WatchdogVerdict> Check(const RunState& state, double gameNow, double realSeconds,
                                       std::string_view playState, const std::string& backendUrl) const;

 private:
  int _matches;
  double _matchTimeLimit;
  bool _startUpLimited;
  bool _matchLimited;
  double _deadline = 0.0;
};

}  // namespace orebound_app
