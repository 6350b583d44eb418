/*
 * Implements the tick timer by storing one absolute target tick and comparing it with a runner's
 * current tick, so nothing has to be counted down.
 */
#include "net/replicated.h"

#include <cmath>

#include "net/runner.h"

namespace net {

TickCountdown TickCountdown::FromSeconds(const SessionRunner& runner, double seconds) {
  // The small allowance keeps 0.5 s at 60 Hz at exactly 30 ticks despite rounding in the division.
  const double ticks = std::ceil(seconds * runner.Settings().tickRate - 1e-6);
  // At 60 Hz, 0.51 s is 30.6 ticks and rounds up to 31; zero or negative seconds give 0.
  return FromTicks(runner, ticks > 0 ? static_cast<int32_t>(ticks) : 0);
}

TickCountdown TickCountdown::FromTicks(const SessionRunner& runner, int32_t ticks) {
  TickCountdown t;
  t._target = runner.Tick() + static_cast<Tick>(ticks > 0 ? ticks : 0);
  if (t._target == 0) t._target = 1;  // 0 means idle
  return t;
}

bool TickCountdown::Expired(const SessionRunner& runner) const { return _target != 0 && runner.Tick() >= _target; }
bool TickCountdown::Running(const SessionRunner& runner) const { return _target != 0 && runner.Tick() < _target; }

// Without a current runner both this and Running() are false, so neither is the other's opposite.
bool TickCountdown::Expired() const {
  const SessionRunner* r = SessionRunner::Current();
  return r && Expired(*r);
}

bool TickCountdown::Running() const {
  const SessionRunner* r = SessionRunner::Current();
  return r && Running(*r);
}

int32_t TickCountdown::RemainingTicks(const SessionRunner& runner) const {
  return Running(runner) ? static_cast<int32_t>(_target - runner.Tick()) : 0;
}

}  // namespace net
