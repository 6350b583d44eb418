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

Tick ClientClock::FirstTick(Tick hostTick, double rttTicks, const Settings& settings) {
  // At most a second of round trip counts: beyond it every snapshot would re-simulate a second of
  // ticks in one frame.
  const double rtt = std::clamp(std::ceil(rttTicks), 0.0, settings.rate);
  return hostTick + static_cast<Tick>(rtt) + static_cast<Tick>(std::max(0, settings.inputLeadTicks));
}

void ClientClock::InputNearlyLate(double spare, double now, double rttSeconds, double rate) {
  if (spare >= 1.0 || now - _lastBoostAt <= rttSeconds + 0.1) return;
  _leadBoost = std::min(_leadBoost + (1.0 - spare), rate * 0.5);
  _lastBoostAt = now;
}

double ClientClock::InputMarginTicks(const Settings& settings) const {
  return std::max(0, settings.inputLeadTicks) + 2.0 * _stream.JitterSeconds() * settings.rate + _leadBoost;
}

double ClientClock::TargetTick(double now, double rttTicks, const Settings& settings) const {
  // At most a second of lead: beyond it every snapshot would re-simulate a second of ticks.
  const double lead = std::min(rttTicks + InputMarginTicks(settings), settings.rate);
  return _stream.StreamTick(now, settings.rate) + lead;
}

double ClientClock::EstimatedHostTick(double now, double rttTicks, double rate) const {
  return _stream.StreamTick(now, rate) + std::min(rttTicks, rate) * 0.5;
}

// The client's ticks follow the target smoothly, a few percent fast or slow; far off, they jump.
void ClientClock::Steer(double frameSeconds, double now, double rttTicks, const Settings& settings, Tick& tick,
                        double& accumulator) {
  const double dt = 1.0 / settings.rate;
  if (now - _lastBoostAt > 2.0) _leadBoost = std::max(0.0, _leadBoost - 0.5 * frameSeconds);
  if (!_stream.Valid()) {
    accumulator += frameSeconds;
    return;
  }
  // Where the ticks of this frame would take this peer, against where they should.
  const double target = TargetTick(now, rttTicks, settings);
  const double error = target - (static_cast<double>(tick) + (accumulator + frameSeconds) / dt);
  if (error > 6.0 || error < -12.0) {
    const double whole = std::floor(target);
    tick = static_cast<Tick>(std::max(0.0, whole - 1.0));
    accumulator = (target - whole + 1.0) * dt;
    return;
  }
  accumulator += frameSeconds * SteerRate(error);
}

// Remote objects are drawn a snapshot gap plus the jitter behind the stream, so the snapshot after
// the drawn moment has usually arrived.
void ClientClock::AdvanceRender(double frameSeconds, double now, double rate) {
  if (!_stream.Valid()) return;
  const double delay = std::max(1.0, _stream.TickGap()) + 3.0 * _stream.JitterSeconds() * rate;
  const double target = _stream.StreamTick(now, rate) - delay;
  const double advance = frameSeconds * rate;
  const double error = target - (_renderTick + advance);
  if (!_renderSet || error > 6.0) {
    _renderTick = target;
    _renderSet = true;
    return;
  }
  // Far ahead of the stream (snapshots come later than they did), the drawn moment waits for it:
  // jumping back would draw remote objects backwards.
  if (error < -6.0) return;
  _renderTick += advance * SteerRate(error);
}

bool ClientClock::ViewLagOf(Tick tick, double& lagTicks) const {
  if (!_renderSet) return false;
  lagTicks = static_cast<double>(tick) - _drawnTick;
  return true;
}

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
