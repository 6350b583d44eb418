#pragma once
// One match of the real game in this thread, fast-forwarded and repeatable: a host world and a
// client world (or the host alone, a bot in the other seat) meet through an in-process session
// service over the loopback transport, sign in to the process's backend and play one quick match of
// a chosen level, every human seat played by the game's autopilot. Nothing waits on the wall clock:
// each frame advances the worlds' clocks by 1/60 s, and a frame with backend requests in flight first
// waits for their answers, so the same seed gives the same match whatever the machine's load.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "net/net_conditions.h"

namespace engine {
class World;
class ManualClock;
}  // namespace engine

namespace sim {

// The process's backend for every match it plays: the real HTTP server on an ephemeral 127.0.0.1
// port over an in-memory store. Thread-safe; matches in parallel threads share it.
class SimBackend {
 public:
  SimBackend();
  ~SimBackend();
  SimBackend(const SimBackend&) = delete;
  SimBackend& operator=(const SimBackend&) = delete;
  const std::string& Url() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

// Match i of a run with seed S plays with MixSeed(S, i): a splitmix64 step, so neighbouring
// matches get unrelated seeds. A match derives its own streams (worlds, autopilots, network) the
// same way from its seed.
uint64_t MixSeed(uint64_t seed, uint64_t index);

struct MatchSpec {
  std::filesystem::path contentDir;
  int level = 1;    // 1..4, the levels of levels.json in order
  int players = 2;  // 2: a host and a client world; 1: the host alone, a bot fills the other seat
  uint64_t seed = 1;
  // Between the client and the session service, both directions (the host sits next to it).
  net::NetConditions net;
  // Game seconds from the first frame to the end of the match; 0: the oxygen time plus 120.
  double timeLimitSeconds = 0.0;
  // Called with the host world once the game is set up on it, before the match is launched.
  std::function<void(engine::World& host)> onHostWorld;
};

struct MatchResult {
  bool ok = false;
  std::string error;  // why the match did not finish
  // The host's report line (the fields the game's report has, "players" being the per-player
  // rows), plus "seed", "levelIndex" (1..4) and "seats" (the autopilot-played worlds, 1 or 2).
  nlohmann::json record;
  double gameSeconds = 0.0;  // game time the host world ran, start-up included
};

MatchResult RunMatch(const MatchSpec& plan, SimBackend& backend);

// One frame of a world: first waits (wall clock) until none of its backend requests is in flight,
// then steps it by 1/60 s. `clock` is the world's own clock, which the step advances.
void StepDeterministic(engine::World& world, engine::ManualClock& clock);

}  // namespace sim
