#pragma once
// Plays a recorded match back headless and checks that it reaches the recorded end state.

#include <filesystem>
#include <iosfwd>

namespace sim {

class SimBackend;

struct ReplayOptions {
  std::filesystem::path contentDir;
};

// The exit status of `orebound-sim --replay FILE`: 0 when the replay reached the recorded end
// state, 1 when it did not or the file cannot be played (the reason on `err`).
int RunReplay(const std::filesystem::path& file, const ReplayOptions& options, SimBackend& backend, std::ostream& out,
              std::ostream& err);

}  // namespace sim
