#pragma once
// Records the matches a world hosts or plays alone: the host runner's stream from the moment its
// session runs, written with the header and the end state when the match ends. The first match goes
// to the file given, the k-th after it to that name with ".k" appended. A client records nothing.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/event.h"
#include "engine/object.h"
#include "engine/world.h"
#include "net/runner.h"

namespace Sources {
struct MatchOutcome;
}

namespace Sources::Replay {

// What a replay must reach: the outcome and stones, the per-player rows and monster counts the
// match report carries, and each player's final position in thousandths of a metre.
nlohmann::json MatchEndState(engine::World& world, const MatchOutcome& outcome);

// A small digest of the current world's simulation: a hash of the players (slot, position to
// 1/1000 m, health, ingots held), a hash of the living monsters (position, health), their count
// and the stones.
std::vector<uint8_t> StateDigest();
// What differs between two digests, in words ("players (...), monsters (2 recorded, 1 replayed)").
std::string DigestDifference(const std::vector<uint8_t>& recorded, const std::vector<uint8_t>& replayed);

// A component on an object of its own that lives as long as the world.
class MatchRecorder : public engine::Component {
 public:
  // Watches `world` from now on; `contentDir` is hashed into every file's header.
  static MatchRecorder& Attach(engine::World& world, std::filesystem::path file, std::filesystem::path contentDir);
  void OnDestroyed() override;

  // Where the k-th match (from 0) goes.
  std::filesystem::path FileFor(int k) const;
  int Written() const { return _written; }
  // Why the last recording could not be written; empty when it was.
  const std::string& LastError() const { return _error; }

 private:
  void Frame();
  void OnMatchEnded(const MatchOutcome& outcome);

  std::filesystem::path _file;
  std::filesystem::path _contentDir;
  engine::HookId _hook = 0;
  engine::ListenerId _listener = 0;
  engine::Ref<net::SessionRunner> _runner;
  bool _watching = false;  // a runner was seen (it may be gone now)
  std::shared_ptr<net::RunnerRecord> _stream;
  int32_t _level = 0;
  double _botWait = 0.0;
  bool _saidClient = false;
  int _written = 0;
  std::string _error;
};

}  // namespace Sources::Replay
