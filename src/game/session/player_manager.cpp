/*
 * Keeps one list of players per world, ordered by PlayerID, and answers lookups by id or by input
 * authority. Entries are Refs that turn null when a player is destroyed, so the loops test each
 * one before using it. Dead entries stay until Get meets them or the registry is reset. The
 * functions work on the current world, which must therefore be the players' own.
 */
#include "game/session/player_manager.h"

#include "engine/world.h"
#include "game/session/player.h"

namespace Sources {

namespace {
struct PlayerManagerStatics {
  std::vector<engine::Ref<Player>> players;
};
std::vector<engine::Ref<Player>>& List() { return engine::World::Current().Statics<PlayerManagerStatics>().players; }
engine::Log& Log() { return engine::World::Current().Log(); }
}  // namespace

const std::vector<engine::Ref<Player>>& PlayerManager::AllPlayers() { return List(); }

// Counts dead entries too, until they are dropped.
int PlayerManager::GetNextIndex() { return static_cast<int>(List().size()); }

void PlayerManager::AddPlayer(Player* player) {
  if (!player) return;
  Log().Info("Player Added");
  auto& list = List();
  // Stops at the first larger id: adding 2 to -1, 1, 3 inserts before the 3. Equal ids do not stop
  // the search, so bots, all -1, keep their spawn order.
  auto it = list.begin();
  for (; it != list.end(); ++it)
    if (*it && (*it)->PlayerID() > player->PlayerID()) break;
  list.insert(it, engine::Ref<Player>(player));
}

void PlayerManager::RemovePlayer(Player* player) {
  // A player already being destroyed stays in the list; Get drops it when it comes across it.
  if (!player || player->IsDestroying()) return;
  auto& list = List();
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->Get() == player) {
      Log().Info("Player Removed {}", player->PlayerID());
      // Erasing invalidates the iterator, so the loop must not go on afterwards.
      list.erase(it);
      return;
    }
  }
}

void PlayerManager::ResetPlayerManager() {
  Log().Info("Clearing Player Manager");
  List().clear();
  Player::SetLocal(nullptr);
}

// Bots share the id -1, so asking for -1 yields the first of them.
Player* PlayerManager::GetPlayerFromID(int id) {
  for (auto& p : List())
    if (p && p->PlayerID() == id) return p.Get();
  return nullptr;
}

Player* PlayerManager::Get(net::PlayerSlot slot) {
  auto& list = List();
  // Walks backwards so that an erase does not shift entries still to be visited. Testing before
  // the decrement keeps the unsigned index from wrapping: a size of 3 visits 2, 1, 0.
  for (size_t i = list.size(); i-- > 0;) {
    Player* p = list[i].Get();
    if (!p || p->IsDestroying() || !p->GetNetObject()) {
      Log().Info("Removing null player");
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    if (p->GetNetObject()->InputAuthority() == slot) return p;
  }
  return nullptr;
}

int PlayerManager::IngotTotal() {
  int total = 0;
  for (auto& p : List())
    if (p) total += static_cast<int>(p->ingots.size());
  return total;
}

}  // namespace Sources
