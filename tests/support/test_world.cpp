/*
 * Builds a quiet, seeded world on a manual clock shared with the test.
 */
#include "support/test_world.h"

namespace testing_support {

engine::WorldOptions TestWorldOptions(std::string name, uint64_t seed) {
  engine::WorldOptions options;
  options.name = std::move(name);
  options.seed = seed;
  options.log.console = false;
  return options;
}

TestWorld::TestWorld(std::string name, uint64_t seed) : _clock(std::make_shared<engine::ManualClock>()) {
  auto options = TestWorldOptions(std::move(name), seed);
  options.clock = _clock;
  _world = std::make_unique<engine::World>(std::move(options));
  // Needs the finished world; as the last member it is destroyed first, while the world still
  // exists.
  _scope = std::make_unique<engine::WorldScope>(*_world);
}

}  // namespace testing_support
