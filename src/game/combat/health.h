#pragma once
// The networked health pool of players and miners (the part the player needs so far).

#include <cstdint>

#include "engine/event.h"
#include "net/net_object.h"
#include "net/replicated.h"

namespace Sources {

class Health : public net::NetComponent {
 public:
  int BaseHealth = 0;
  net::Replicated<int32_t> CurrentHealth{this};
  // Raised on every accepted hit.
  engine::Event<> onHit;

  // BaseHealth and CurrentHealth from the player settings.
  void OnSpawn() override;
};

}  // namespace Sources
