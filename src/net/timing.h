#pragma once
// A client's clocks: where the host's snapshot stream is, how its arrivals scatter, the steering of
// a local clock toward a moving target, and the received poses remote objects are drawn between.

#include <deque>

#include "engine/math.h"
#include "net/types.h"

namespace net {

// The host's snapshot stream as this client receives it. Each arrival gives the host tick of the
// snapshot and the local time it came in; the stream's offset follows the earliest arrivals (the
// least delayed), and the jitter is how late arrivals come behind it on average.
class SnapshotClock {
 public:
  void Reset() { *this = {}; }
  void AddArrival(Tick tick, double now, double tickRate);
  bool Valid() const { return _valid; }
  // The host tick whose snapshot would be arriving at local time `now`, least delayed.
  double StreamTick(double now, double tickRate) const { return (now + _offset) * tickRate; }
  // Mean lateness of arrivals behind the stream, seconds.
  double JitterSeconds() const { return _jitter; }
  // Mean tick gap between arriving snapshots.
  double TickGap() const { return _gap; }

 private:
  bool _valid = false;
  double _offset = 0.0;  // host tick time minus local arrival time, seconds
  double _jitter = 0.0;
  double _gap = 0.0;
  Tick _lastTick = 0;
};

// How fast a local clock runs to close `errorTicks` to its target: a few percent either way, never
// backwards. Far errors are jumped instead (see the callers).
double SteerRate(double errorTicks);

// A client's own clocks over the host's snapshot stream: its ticks run ahead of the host by the round
// trip and a margin (steered, a few percent either way), and remote objects are drawn a little behind
// the stream. Round trips come in ticks; `rate` is the tick rate.
class ClientClock {
 public:
  struct Settings {
    double rate = 60.0;
    int inputLeadTicks = 2;
  };

  // The client's first tick on being welcomed at host tick `hostTick`.
  static Tick FirstTick(Tick hostTick, double rttTicks, const Settings& settings);

  bool Valid() const { return _stream.Valid(); }
  void AddArrival(Tick tick, double now, double rate) { _stream.AddArrival(tick, now, rate); }
  // The host reported input for the tick after `snapshotTick` missing while this peer had it made:
  // `spare` ticks of lead were left. More lead, at most once a round trip.
  void InputNearlyLate(double spare, double now, double rttSeconds, double rate);

  // Where this client's ticks should be at `now`, and where it puts the host's.
  double TargetTick(double now, double rttTicks, const Settings& settings) const;
  double EstimatedHostTick(double now, double rttTicks, double rate) const;
  // Moves `tick` and the tick accumulator toward the target over a frame of `frameSeconds`.
  void Steer(double frameSeconds, double now, double rttTicks, const Settings& settings, Tick& tick,
             double& accumulator);

  // The host tick remote objects are drawn at; before the first frame drawn, `latestSnapshot`.
  double RenderTick(Tick latestSnapshot) const { return _renderSet ? _renderTick : static_cast<double>(latestSnapshot); }
  void AdvanceRender(double frameSeconds, double now, double rate);
  // The render tick of the frame just drawn; how far behind `tick` it is (none before any).
  void NoteDrawn(double renderTick) { _drawnTick = renderTick; }
  bool ViewLagOf(Tick tick, double& lagTicks) const;

 private:
  double InputMarginTicks(const Settings& settings) const;

  SnapshotClock _stream;
  double _renderTick = 0.0;
  bool _renderSet = false;
  double _drawnTick = 0.0;
  double _leadBoost = 0.0;  // ticks of lead added for input the host reported late
  double _lastBoostAt = -1e9;
};

// Received poses of a remote object by host tick, for drawing it between them.
class PoseTrack {
 public:
  static constexpr size_t kMaxSamples = 48;

  bool Empty() const { return _samples.empty(); }
  void Clear() { _samples.clear(); }
  // Starts over from this pose alone: the object is drawn there at once.
  void Reset(double tick, const engine::Vector3& position, const engine::Quaternion& rotation);
  // A newer pose; one not newer than the newest is ignored.
  void Add(double tick, const engine::Vector3& position, const engine::Quaternion& rotation);
  // The pose at `tick`, between the samples around it; before the first or after the last, that one.
  void Sample(double tick, engine::Vector3& position, engine::Quaternion& rotation) const;
  const engine::Vector3& NewestPosition() const { return _samples.back().position; }
  double NewestTick() const { return _samples.back().tick; }

 private:
  struct Pose {
    double tick;
    engine::Vector3 position;
    engine::Quaternion rotation;
  };
  std::deque<Pose> _samples;
};

}  // namespace net
