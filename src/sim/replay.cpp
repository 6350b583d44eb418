#include "sim/replay.h"

#include <ostream>

namespace sim {

int RunReplay(const std::filesystem::path&, const ReplayOptions&, SimBackend&, std::ostream&, std::ostream& err) {
  err << "orebound-sim: replays are not built yet\n";
  return 1;
}

}  // namespace sim
