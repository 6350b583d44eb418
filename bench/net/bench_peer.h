#pragma once
// One peer of a network benchmark: a world on its own manual clock and the session runner started in
// it.

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "engine/time.h"
#include "engine/world.h"
#include "net/runner.h"

namespace bench_net {

// A world named `name` on `clock`, seeded 1, logging nothing to the console.
inline std::unique_ptr<engine::World> MakeWorld(const char* name, std::shared_ptr<engine::ManualClock> clock) {
  engine::WorldOptions o;
  o.name = name;
  o.clock = std::move(clock);
  o.seed = 1;
  o.log.console = false;
  return std::make_unique<engine::World>(std::move(o));
}

// Adds a runner to a "Launcher" object of `world`, lets `configure` set it up and starts the session
// "bench" over `transport` (and `address`, for a client of a real transport).
inline net::SessionRunner& StartRunner(engine::World& world, net::SessionMode mode,
                                       std::shared_ptr<net::Transport> transport, std::string address = {},
                                       const std::function<void(net::SessionRunner&)>& configure = {}) {
  auto& runner = world.CreateObject("Launcher").AddComponent<net::SessionRunner>();
  if (configure) configure(runner);
  net::SessionArgs args;
  args.mode = mode;
  args.sessionName = "bench";
  args.address = std::move(address);
  args.transport = std::move(transport);
  runner.Start(args);
  return runner;
}

}  // namespace bench_net
