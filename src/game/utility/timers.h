#pragma once
// Interval timers polled by their owners on game time (scaled, as of the start of the frame).

namespace engine {
class World;
}

// `seconds` after `world`'s game time, summed in double and rounded once to float (as Alarm's
// targets are): a deadline that lands on a frame then compares equal to that frame's time cast to
// float, wherever the frame lies on the clock. A float sum of the cast time rounds twice, and at
// such a tie its side depends on the absolute time.
float GameTimeAfter(const engine::World& world, double seconds);

// A one-shot countdown that can be paused. Check reports the expiry once; Start re-arms it.
class Alarm {
 public:
  bool IsStart = false;
  bool IsPause = false;

  void Start(float rateSecond);
  void Stop();
  bool Check();
  void Pause();
  void Resume();

  // Negative once the target has passed; not frozen by a pause.
  float RemainingTime() const;
  // Elapsed fraction of the last Start's duration, not clamped. A zero duration reads as complete.
  float Percent() const;

 private:
  float _targetTime = 0.0f;
  float _resumeTime = 0.0f;
  float _fullTime = 0.0f;
};

class IRepeater {
 public:
  virtual ~IRepeater() = default;
  virtual bool Set(float rateSecond) = 0;
};

// A rate limiter: Set answers true at once, then at most once per `rateSecond`, measured from the
// last true answer.
class Repeater final : public IRepeater {
 public:
  bool Set(float rateSecond) override;

 private:
  float _targetTime = 0.0f;
};
