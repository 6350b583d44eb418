#pragma once
// The host's stream to one client: its connection and slot, the snapshots sent to it and those it
// acknowledged (the baselines of its deltas), its byte budget, and the tick inputs it sent, held
// until their ticks run.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "net/transport.h"
#include "net/types.h"
#include "net/wire.h"

namespace net {

// Ticks of input a host accepts ahead of its own.
inline constexpr Tick kInputWindow = 600;

class ClientStream {
 public:
  // Snapshots kept as baselines.
  static constexpr size_t kKeptFrames = 32;

  struct Budget {
    double bytesPerSecond = 0.0;  // 0: no limit
    double refillSeconds = 0.0;   // what one snapshot interval adds to the budget
    Tick idleInterval = 12;       // a snapshot with no change goes out only this often
  };

  ConnectionId connection = 0;
  PlayerSlot slot;
  bool joined = false;
  bool refused = false;
  double connectedAt = 0.0;
  uint32_t loadedSceneSequence = 0;

  // Takes an input message whose fields were checked: the acknowledgement it carries, and its
  // inputs for the ticks still to run, each with the view lag claimed for it clamped to `maxBehind`
  // ticks behind `hostTick`.
  void TakeInput(wire::Input& m, Tick hostTick, double maxBehind);
  // Moves the input held for `tick` into `bytes` and drops what is older; false when none came.
  bool TakeTickInput(Tick tick, std::vector<uint8_t>& bytes);
  // The view lag of the last input taken, if any.
  bool ViewLag(double& lagTicks) const;
  // A replay's phantom player: the view lag its recorded input came with.
  void SetViewLag(bool has, double lagTicks) {
    _hasViewLag = has;
    _viewLag = lagTicks;
  }
  // The widest tick gap between the snapshots kept, at least `least`.
  Tick WidestGap(Tick least) const;

  // Encodes `frame` for this client into `bytes` when it is due and the budget allows; `full` when
  // it went without a baseline.
  bool Encode(const std::shared_ptr<wire::SnapshotFrame>& frame, const Budget& budget, std::vector<uint8_t>& bytes,
              bool& full);

 private:
  struct HeldInput {
    std::vector<uint8_t> bytes;
    double viewLag = 0.0;  // ticks
  };
  const wire::SnapshotFrame* Sent(Tick tick) const;

  Tick _ackedSnapshot = 0;
  std::vector<Tick> _ackedTicks;  // acknowledged snapshot ticks among the kept frames, ascending
  Tick _newestInput = 0;
  Tick _lastSent = 0;
  Tick _newestInputMessage = 0;
  std::deque<std::shared_ptr<wire::SnapshotFrame>> _sent;  // snapshots sent to this client, newest last
  double _stateBudget = 0.0;                               // bytes this client's state stream may still use
  std::map<Tick, HeldInput> _inputs;
  bool _hasViewLag = false;
  double _viewLag = 0.0;
};

}  // namespace net
