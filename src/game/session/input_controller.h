#pragma once
// Turns the joystick into tick input on the controlling peer, and moves the player every tick of the
// running match.

#include "engine/math.h"
#include "engine/object.h"
#include "net/callbacks.h"
#include "net/runner.h"
#include "net/net_object.h"
#include "game/session/network_input_data.h"

namespace Sources {
class MovementController;
}

namespace Sources::Network {

class InputController : public net::NetComponent, public net::SessionCallbacks {
 public:
  // While false every collected input is zero (a level switch is under way).
  static bool& fetchInput();
  // The normalising rule: a deflection longer than 0.00001 becomes length 1, a shorter one zero;
  // the joystick's vertical axis is the world's z.
  static NetworkInputData FromJoystick(engine::Vector2 joystick);

  void OnSpawn() override;
  void OnDespawn() override;
  void OnDestroyed() override;
  void OnTick() override;
  void OnInput(net::SessionRunner& runner, net::NetworkInput& input) override;

 private:
  engine::Ref<MovementController> _movementController;
  engine::Ref<net::SessionRunner> _registeredWith;
  bool _refusedInput = false;
};

}  // namespace Sources::Network
