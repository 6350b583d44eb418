#pragma once
// What entered a host's simulation from outside it, as an ordered stream of events, so the host
// alone can be run again from it: each runner update's frame time, players joining and leaving,
// remote calls and reliable data from players (and the calls the host's own player made outside a
// tick), every tick's input per player with the view lag granted to it, and now and then a digest
// of the simulation's state, which a replay compares to its own to say where it went elsewhere.
//
// A recorder attached to a host's runner hears the events as they happen; a host started with a
// replay takes them from the stream instead of its transport and its input callbacks: its remote
// players are phantoms whose inputs and calls come from the stream.

#include <cstdint>
#include <memory>
#include <vector>

#include "net/types.h"

namespace net {

struct RecordedInput {
  int32_t slot = 0;
  bool present = false;  // the tick had input from this player
  std::vector<uint8_t> bytes{};
  bool hasViewLag = false;
  double viewLag = 0.0;  // ticks behind the host's tick the player saw
  friend bool operator==(const RecordedInput&, const RecordedInput&) = default;
};

struct RecordedEvent {
  enum class Kind : uint8_t {
    Frame,  // a runner update begins: `dt`
    Join,   // `slot` joined (the host's own player too)
    Leave,  // `slot` left
    Call,   // a remote call from `slot`: `object`, `component`, `method`, `bytes` (its arguments)
    Data,   // reliable data from `slot` to the host: `bytes`
    Tick,   // a tick ran with `inputs`, one per player in the session
    Play,   // the game entered play before this frame's update (what came before it is set-up);
            // `dt`: the world's fixed-step accumulator there, `gameTime` and `realTime` its clocks
    Check,  // after tick `tick` (at game time `gameTime`) the state's digest was `bytes`
  };
  static constexpr uint8_t kKindCount = 8;

  Kind kind = Kind::Frame;
  double dt = 0.0;
  int32_t slot = 0;
  // Call: made by the host's own player outside the runner's update (a button pressed in a frame's
  // update); it is replayed at the end of the frame it was made in.
  bool afterUpdate = false;
  NetId object = kNoNetId;
  uint8_t component = 0;
  uint8_t method = 0;
  std::vector<uint8_t> bytes{};
  std::vector<RecordedInput> inputs{};
  Tick tick = 0;
  double gameTime = 0.0;
  double realTime = 0.0;
  friend bool operator==(const RecordedEvent&, const RecordedEvent&) = default;
};

// A digest of the state is taken after every tick whose number is a multiple of this.
inline constexpr Tick kStateCheckTicks = 30;
// The most bytes a digest may have.
inline constexpr size_t kMaxStateDigestBytes = 256;

// Hears a host's events in the order they happen.
class RunnerRecorder {
 public:
  virtual ~RunnerRecorder() = default;
  // The session's seed, when it begins to run (or when the recorder is attached to a running one).
  virtual void Begin(uint64_t sessionSeed) = 0;
  virtual void Record(RecordedEvent&& event) = 0;
};

// A recorder that keeps the events; the stream a replay is started with.
class RunnerRecord final : public RunnerRecorder {
 public:
  // The seed the host's random source was given when its session began (SessionRunner::SessionSeed).
  uint64_t seed = 0;
  std::vector<RecordedEvent> events;
  void Begin(uint64_t sessionSeed) override { seed = sessionSeed; }
  void Record(RecordedEvent&& event) override { events.push_back(std::move(event)); }
  // The frames of the stream, in order: what a replay steps its world with (from the entry into
  // play on, when the stream marks one).
  std::vector<double> FrameTimes() const {
    std::vector<double> out;
    for (const auto& e : events) {
      if (e.kind == RecordedEvent::Kind::Frame) out.push_back(e.dt);
      if (e.kind == RecordedEvent::Kind::Play) out.clear();
    }
    return out;
  }
  bool MarksPlay() const {
    for (const auto& e : events)
      if (e.kind == RecordedEvent::Kind::Play) return true;
    return false;
  }
};

}  // namespace net
