#pragma once
// A recorded match: what a replay needs to rebuild the host's session (the content it ran on, the
// session's seed, the level, how it was played), the host runner's stream of what entered its
// simulation, and the end state the match reached.
//
// The file, little-endian: the magic "OREBREPL", the format version (u32), the header, the stream's
// events, the end state as JSON text, then an FNV-1a 64 checksum of everything before it. Every count
// and length is bounded, so a truncated, corrupt or foreign file is refused with a reason.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "net/runner_replay.h"

namespace Sources::Replay {

inline constexpr uint32_t kFormatVersion = 2;

struct RecordingHeader {
  uint64_t contentHash = 0;
  int32_t level = 0;  // the "CurrentLevel" preference the match was launched with
  int32_t tickRate = 60;
  bool singlePlayer = false;  // a tutorial played alone; otherwise a hosted quick match
  double botWaitSeconds = 0;  // how long the host waited before seating a bot
  friend bool operator==(const RecordingHeader&, const RecordingHeader&) = default;
};

struct Recording {
  RecordingHeader header;
  net::RunnerRecord stream;  // its seed is the session's
  nlohmann::json end;        // MatchEndState
};

// A stable hash of a content folder: its regular files sorted by relative path, each path and its
// bytes. Empty (and `error` set) when the folder cannot be read.
std::optional<uint64_t> ContentHash(const std::filesystem::path& dir, std::string& error);

bool WriteRecording(const std::filesystem::path& file, const Recording& recording, std::string& error);
bool ReadRecording(const std::filesystem::path& file, Recording& recording, std::string& error);

}  // namespace Sources::Replay
