/*
 * Measures real time from a steady clock and turns it into the clamped, scaled delta that advances
 * game time once per BeginFrame.
 */
#include "engine/time.h"

#include <algorithm>
#include <chrono>

namespace engine {

namespace {
int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

SteadyClock::SteadyClock() : _originNs(SteadyNs()) {}

double SteadyClock::Now() const { return static_cast<double>(SteadyNs() - _originNs) * 1e-9; }

Time::Time(std::shared_ptr<ClockSource> clock) : _clock(std::move(clock)) {
  if (!_clock) _clock = std::make_shared<SteadyClock>();
  _realOrigin = _clock->Now();
  _lastReal = _realOrigin;
}

void Time::SetFixedDeltaTime(double seconds) {
  // Zero, negative and NaN steps are ignored and the old value stays.
  if (seconds > 0.0) _fixedDeltaTime = seconds;
}

void Time::BeginFrame(double unscaledDelta) {
  const double now = _clock->Now();
  if (unscaledDelta < 0.0) unscaledDelta = now - _lastReal;
  _lastReal = now;
  _frameRealTime = now - _realOrigin;
  // With the default maximum, a 0.5 s frame counts as 1/3 s, or 1/6 s of game time at scale 0.5;
  // _frameRealTime is not clamped.
  unscaledDelta = std::clamp(unscaledDelta, 0.0, _maximumDeltaTime);
  _unscaledDeltaTime = unscaledDelta;
  _deltaTime = unscaledDelta * _timeScale;
  _gameTime += _deltaTime;
  ++_frameCount;
}

}  // namespace engine
