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
