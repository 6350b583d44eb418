#include "net/timing.h"

#include <algorithm>
#include <cmath>

namespace net {

namespace {
constexpr double kJumpSeconds = 0.5;  // an arrival this far off the stream restarts it
constexpr double kFollowEarly = 0.5;  // share of an early arrival's lead the stream takes
constexpr double kFollowLate = 0.05;  // share of a late arrival's delay the stream takes
constexpr double kJitterGain = 1.0 / 16.0;
constexpr double kGapGain = 0.1;
}  // namespace

void SnapshotClock::AddArrival(Tick tick, double now, double tickRate) {
  const double sample = static_cast<double>(tick) / tickRate - now;
  if (!_valid) {
    _valid = true;
    _offset = sample;
    _jitter = 0.0;
    _gap = 0.0;
    _lastTick = tick;
    return;
  }
  const double d = sample - _offset;
  if (std::abs(d) > kJumpSeconds) {
    // The host stalled, or the route changed: start over from here.
    _offset = sample;
  } else {
    _offset += d * (d > 0 ? kFollowEarly : kFollowLate);
  }
  _jitter += (std::max(0.0, _offset - sample) - _jitter) * kJitterGain;
  if (tick > _lastTick) {
    const double gap = static_cast<double>(tick - _lastTick);
    _gap = _gap == 0.0 ? gap : _gap + (gap - _gap) * kGapGain;
    _lastTick = tick;
  }
}

double SteerRate(double errorTicks) { return 1.0 + std::clamp(errorTicks * 0.03, -0.05, 0.05); }

void PoseTrack::Reset(double tick, const engine::Vector3& position, const engine::Quaternion& rotation) {
  _samples.clear();
  _samples.push_back({tick, position, rotation});
}

void PoseTrack::Add(double tick, const engine::Vector3& position, const engine::Quaternion& rotation) {
  if (!_samples.empty() && tick <= _samples.back().tick) return;
  _samples.push_back({tick, position, rotation});
  while (_samples.size() > kMaxSamples) _samples.pop_front();
}

void PoseTrack::Sample(double tick, engine::Vector3& position, engine::Quaternion& rotation) const {
  if (_samples.empty()) return;
  if (tick <= _samples.front().tick) {
    position = _samples.front().position;
    rotation = _samples.front().rotation;
    return;
  }
  if (tick >= _samples.back().tick) {
    position = _samples.back().position;
    rotation = _samples.back().rotation;
    return;
  }
  auto after =
      std::upper_bound(_samples.begin(), _samples.end(), tick, [](double t, const Pose& p) { return t < p.tick; });
  const Pose& b = *after;
  const Pose& a = *std::prev(after);
  const float w = static_cast<float>((tick - a.tick) / (b.tick - a.tick));
  position = glm::mix(a.position, b.position, w);
  rotation = glm::slerp(a.rotation, b.rotation, w);
}

}  // namespace net
