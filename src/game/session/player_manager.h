#pragma once
// The registry of this peer's players, sorted by PlayerID (bots, -1, first in spawn order).

#include <vector>

#include "engine/component.h"
#include "engine/object.h"
#include "net/types.h"

namespace Sources {

class Player;

class PlayerManager : public engine::Component {
 public:
  static const std::vector<engine::Ref<Player>>& AllPlayers();  // may hold null (destroyed) entries
  // The number of registered players: the spawn-point index of the next one.
  static int GetNextIndex();
  static void AddPlayer(Player* player);
  static void RemovePlayer(Player* player);
  // Empties the registry and clears Player::local.
  static void ResetPlayerManager();
  static Player* GetPlayerFromID(int id);
  // The last registered player with this input authority; drops dead entries met on the way.
  static Player* Get(net::PlayerSlot slot);
  // Sum of the ingots over live entries.
  static int IngotTotal();
};

}  // namespace Sources
