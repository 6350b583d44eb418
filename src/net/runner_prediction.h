#pragma once
// A client's prediction of the objects it has input authority over: its own inputs by tick (sent to
// the host, and replayed when a snapshot makes it re-simulate) and the corrections still being
// blended out of those objects' drawn poses.

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "engine/math.h"
#include "net/types.h"

namespace net {

class NetObject;

class Prediction {
 public:
  struct Blend {
    double seconds = 0.1;       // a correction is blended out over this time
    float snapDistance = 1.0f;  // one that moves an object further is shown at once
  };
  using Find = std::function<NetObject*(NetId)>;

  void Clear();

  // --- This peer's inputs
  void RecordInput(Tick tick, std::vector<uint8_t> bytes) { _inputs[tick] = std::move(bytes); }
  const std::vector<uint8_t>* InputAt(Tick tick) const;
  bool HasInput(Tick tick) const { return _inputs.contains(tick); }
  // The inputs of `tick` and those before it without a gap, newest first, all of the newest's size.
  std::vector<std::vector<uint8_t>> Recent(Tick tick, size_t count) const;
  void ForgetBefore(Tick tick);

  // --- Correction blending
  // A re-simulation moved an object drawn at `drawn*` to `now*`: its drawn pose moves on from
  // where it was drawn (with what is left of an earlier correction).
  void Corrected(NetId id, const engine::Vector3& drawnPosition, const engine::Quaternion& drawnRotation,
                 const engine::Vector3& position, const engine::Quaternion& rotation, double now, const Blend& blend);
  // From the render step to the next update, the transforms show truth plus what is left of each
  // offset; Restore puts the truth back.
  void Draw(double now, const Blend& blend, const Find& find);
  void Restore(const Find& find);

 private:
  struct Smoothing {
    engine::Vector3 offset{0.0f};
    engine::Quaternion rotationOffset = engine::IdentityRotation();
    double since = 0.0;
    bool displaced = false;  // the transform shows the drawn pose; the truth is kept here
    engine::Vector3 truePosition{0.0f};
    engine::Quaternion trueRotation = engine::IdentityRotation();
  };
  std::map<NetId, Smoothing> _smoothing;
  std::map<Tick, std::vector<uint8_t>> _inputs;
};

}  // namespace net
