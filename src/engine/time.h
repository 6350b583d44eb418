#pragma once
// Clocks and the frame time of a world. Nothing else in the project reads std::chrono for game logic.

#include <algorithm>
#include <cstdint>
#include <memory>

namespace engine {

// Where a world's real time comes from.
class ClockSource {
 public:
  virtual ~ClockSource() = default;
  // Seconds since an arbitrary, fixed origin; never decreases.
  virtual double Now() const = 0;
};

class SteadyClock final : public ClockSource {
 public:
  SteadyClock();
  double Now() const override;

 private:
  int64_t _originNs;
};

// A clock that moves only when told to; tests and deterministic runs use it.
class ManualClock final : public ClockSource {
 public:
  explicit ManualClock(double start = 0.0) : _now(start) {}
  double Now() const override { return _now; }
  void Advance(double seconds) {
    if (seconds > 0) _now += seconds;
  }
  void Set(double now) {
    if (now > _now) _now = now;
  }

 private:
  double _now;
};

// Frame timing of one world. Game time is scaled and clamped per frame; real time follows the clock.
class Time {
 public:
  static constexpr double kDefaultFixedDeltaTime = 0.02;
  static constexpr double kDefaultMaximumDeltaTime = 1.0 / 3.0;

  explicit Time(std::shared_ptr<ClockSource> clock);

  // Game time in seconds since the world started, as of the start of the current frame.
  double GameTime() const { return _gameTime; }
  float DeltaTime() const { return static_cast<float>(_deltaTime); }
  // The same in double precision, for accumulators that must not drift.
  double DeltaSeconds() const { return _deltaTime; }
  float UnscaledDeltaTime() const { return static_cast<float>(_unscaledDeltaTime); }
  double UnscaledDeltaSeconds() const { return _unscaledDeltaTime; }
  // Real seconds since the world started, read fresh from the clock.
  double RealTime() const { return _clock->Now() - _realOrigin; }
  // Real time as of the start of the current frame.
  double FrameRealTime() const { return _frameRealTime; }
  uint64_t FrameCount() const { return _frameCount; }
  double FixedDeltaTime() const { return _fixedDeltaTime; }
  void SetFixedDeltaTime(double seconds);
  float TimeScale() const { return _timeScale; }
  void SetTimeScale(float scale) { _timeScale = scale < 0.0f ? 0.0f : scale; }
  double MaximumDeltaTime() const { return _maximumDeltaTime; }
  void SetMaximumDeltaTime(double seconds) { _maximumDeltaTime = seconds; }

  ClockSource& Clock() const { return *_clock; }
  // The manual clock, when this world runs on one; otherwise null.
  ManualClock* Manual() const { return dynamic_cast<ManualClock*>(_clock.get()); }

  // Called by the world at the start of a frame. `unscaledDelta` < 0 means "measure it from the clock".
  void BeginFrame(double unscaledDelta);
  void SetFrameDelta(double unscaledSeconds) {
    _unscaledDeltaTime = std::clamp(unscaledSeconds, 0.0, _maximumDeltaTime);
    _deltaTime = _unscaledDeltaTime * _timeScale;
  }
  // Moves this frame's game time and real time by the amounts given (the world moves what waits on them).
  void Shift(double gameSeconds, double realSeconds) {
    _gameTime += gameSeconds;
    _realOrigin -= realSeconds;
    _frameRealTime += realSeconds;
  }

 private:
  std::shared_ptr<ClockSource> _clock;
  double _realOrigin = 0.0;
  double _lastReal = 0.0;
  double _frameRealTime = 0.0;
  double _gameTime = 0.0;
  double _deltaTime = 0.0;
  double _unscaledDeltaTime = 0.0;
  double _fixedDeltaTime = kDefaultFixedDeltaTime;
  double _maximumDeltaTime = kDefaultMaximumDeltaTime;
  float _timeScale = 1.0f;
  uint64_t _frameCount = 0;
};

}  // namespace engine
