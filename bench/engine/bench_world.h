#pragma once
// A quiet world on a manual clock for benchmarks.

#include <memory>

#include "engine/world.h"

inline std::unique_ptr<engine::World> MakeBenchWorld() {
  engine::WorldOptions options;
  options.name = "bench";
  options.seed = 1;
  options.clock = std::make_shared<engine::ManualClock>();
  options.log.console = false;
  return std::make_unique<engine::World>(std::move(options));
}
