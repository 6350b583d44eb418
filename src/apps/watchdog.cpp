/*
 * Turns the run's state into a verdict once the run should end. MatchBegan sets a deadline in game
 * time, PlayBegan may move it, and Check only reads it, so MatchBegan must come before Check sees
 * a match in progress. Check tests faults first, then start-up, completion, session failures and
 * the deadline.
 */
#include "apps/watchdog.h"

#include <fmt/format.h>

namespace orebound_app {

Watchdog::Watchdog(const AppOptions& options, bool windowed)
    : _matches(options.matches),
      _matchTimeLimit(options.matchTimeLimit),
      _startUpLimited(!windowed),
      _matchLimited(!windowed || options.autopilot) {}

void Watchdog::MatchBegan(double now) { _deadline = now + (_matchTimeLimit > 0 ? _matchTimeLimit : kMatchSlack); }

void Watchdog::PlayBegan(double now, double oxygenSeconds) {
  // A configured limit counts from the launch, so that deadline stands. Otherwise play beginning
  // at 50 with 300 s of oxygen gives 50 + 300 + 120 = 470.
  if (_matchTimeLimit <= 0) _deadline = now + oxygenSeconds + kMatchSlack;
}

std::optional<WatchdogVerdict> Watchdog::Check(const RunState& state, double gameNow, double realSeconds,
                                               std::string_view playState, const std::string& backendUrl) const {
  const auto fail = [](std::string message) { return WatchdogVerdict{kExitFailure, std::move(message), true}; };
  if (state.startError) return fail("start-up failed: " + *state.startError);
  if (state.contentFault) return fail("content fault: " + *state.contentFault);
  if (!state.started) {
    if (_startUpLimited && realSeconds > kStartUpLimit)
      return fail(fmt::format("start-up did not finish within {:.0f} s (is the backend at {} reachable?)",
                              kStartUpLimit, backendUrl));
    return std::nullopt;
  }
  // Tested before the session failures, so a run that has played all its matches still ends as a
  // success.
  if (_matches > 0 && state.matchesDone >= _matches)
    return WatchdogVerdict{
        kExitOk, fmt::format("done: {} match{} played", state.matchesDone, state.matchesDone == 1 ? "" : "es"), false};
  if (state.sessionFailures >= kMaxSessionFailures) return fail("session failure: " + state.lastFailure);
  if (_matchLimited && state.inMatch && gameNow > _deadline)
    return fail(fmt::format("the match did not end within {:.0f} s of game time (play state {})",
                            _deadline - state.matchStart, playState));
  return std::nullopt;
}

}  // namespace orebound_app
