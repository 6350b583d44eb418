#pragma once
// A world on a manual clock with a fixed seed and captured log lines, for tests.

#include <memory>
#include <string>

#include "engine/world.h"

namespace testing_support {

engine::WorldOptions TestWorldOptions(std::string name = "test", uint64_t seed = 1234);

class TestWorld {
 public:
  explicit TestWorld(std::string name = "test", uint64_t seed = 1234);

  engine::World& world() { return *_world; }
  engine::World* operator->() { return _world.get(); }
  engine::ManualClock& clock() { return *_clock; }
  engine::Log& log() { return _world->Log(); }
  // One frame of `dt` seconds.
  void Step(double dt = 1.0 / 60.0) { _world->Step(dt); }
  void StepFrames(int frames, double dt = 1.0 / 60.0) {
    for (int i = 0; i < frames; ++i) _world->Step(dt);
  }

 private:
  std::shared_ptr<engine::ManualClock> _clock;
  std::unique_ptr<engine::World> _world;
  std::unique_ptr<engine::WorldScope> _scope;
};

}  // namespace testing_support
