#include "game/utility/timers.h"

#include "engine/world.h"

namespace {

double NowSeconds() { return engine::World::Current().Time().GameTime(); }

// Sums are taken in double and rounded once, so a target reached exactly on a frame compares equal
// to that frame's time rounded the same way.
float At(double seconds) { return static_cast<float>(seconds); }

}  // namespace

float GameTimeAfter(const engine::World& world, double seconds) { return At(world.Time().GameTime() + seconds); }

void Alarm::Start(float rateSecond) {
  _fullTime = rateSecond;
  _targetTime = At(NowSeconds() + rateSecond);
  IsStart = true;
}

void Alarm::Stop() { IsStart = false; }

bool Alarm::Check() {
  if (!IsStart || IsPause) return false;
  if (At(NowSeconds()) < _targetTime) return false;
  IsStart = false;
  return true;
}

void Alarm::Pause() {
  if (IsPause) return;
  IsPause = true;
  _resumeTime = At(_targetTime - NowSeconds());
}

void Alarm::Resume() {
  if (!IsPause) return;
  IsPause = false;
  _targetTime = At(NowSeconds() + _resumeTime);
}

float Alarm::RemainingTime() const { return At(_targetTime - NowSeconds()); }

float Alarm::Percent() const {
  if (_fullTime == 0.0f) return 1.0f;
  const double remaining = IsPause ? _resumeTime : _targetTime - NowSeconds();
  return At((_fullTime - remaining) / _fullTime);
}

bool Repeater::Set(float rateSecond) {
  const double now = NowSeconds();
  if (At(now) < _targetTime) return false;
  _targetTime = At(now + rateSecond);
  return true;
}
