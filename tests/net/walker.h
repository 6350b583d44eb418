#pragma once
// A character moved every tick as the game's movement does: from the tick input of its input
// authority when there is one, else from `movement`; and the callbacks that feed that input.

#include "engine/math.h"
#include "net/callbacks.h"
#include "net/movers.h"
#include "net/net_object.h"

namespace net_testing {

struct WalkInput {
  float x = 0, z = 0;
};

struct Walker : net::NetComponent {
  engine::Vector3 movement{0.0f};
  void OnTick() override {
    engine::Vector3 m = movement;
    WalkInput input;
    if (TryGetInput(input)) m = {input.x, 0, input.z};
    Owner().Get<net::CharacterMover>()->Move(m);
  }
};

// Gives the runner `next` as this peer's input every tick.
struct WalkSteering : net::SessionCallbacks {
  WalkInput next;
  void OnInput(net::SessionRunner&, net::NetworkInput& input) override { input.Set(next); }
};

}  // namespace net_testing
