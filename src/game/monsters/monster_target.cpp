/*
 * Keeps a target's entries in the match manager's player or miner list in step with its life.
 * Starting adds an entry unless the target is dead or waiting for its reborn, a death takes one
 * away, and destruction takes away whatever is left. Registrations made before a manager exists
 * are counted in _pending and appended by a later update.
 */
#include "game/monsters/monster_target.h"

#include <algorithm>

#include "engine/scene_object.h"
#include "game/combat/health.h"
#include "game/combat/reborn_controller.h"
#include "game/session/game_manager.h"
#include "game/session/player.h"

namespace Sources {
namespace {

// Null while there is no match manager, so callers have to check; the list belongs to the manager.
std::vector<engine::Ref<MonsterTarget>>* Registry(bool isPlayer) {
  GameManager* game = GameManager::Instance();
  if (!game) return nullptr;
  return isPlayer ? &game->MonsterTargetPlayers() : &game->MonsterTargetMiners();
}

}  // namespace

void MonsterTarget::OnStart() {
  // Set before anything registers, since it chooses the list.
  _isPlayer = Get<Player>() != nullptr;
  _health = Get<Health>();
  if (_health) _health->onDeath.Add(this, &MonsterTarget::OnDeath);
  // A client may first see a player that is dead or waiting for its reborn, which registers it.
  const net::NetObject* object = _health ? _health->GetNetObject() : nullptr;
  if (object && object->IsValid() && !_health->Active.Get()) return;
  if (auto* reborn = Get<RebornController>(); reborn && reborn->Active.Get()) return;
  Active();
}

void MonsterTarget::OnUpdate() {
  if (_pending == 0) return;
  if (auto* list = Registry(_isPlayer))
    for (; _pending > 0; --_pending) list->push_back(engine::Ref<MonsterTarget>(this));
}

void MonsterTarget::OnDestroyed() {
  if (_health) _health->onDeath.Remove(this, &MonsterTarget::OnDeath);
  // A target that goes away while registered must not stay behind as a dead handle.
  if (auto* list = Registry(_isPlayer))
    std::erase_if(*list, [this](const engine::Ref<MonsterTarget>& t) { return !t || t.Get() == this; });
}

void MonsterTarget::Active() {
  if (auto* list = Registry(_isPlayer))
    list->push_back(engine::Ref<MonsterTarget>(this));
  else
    ++_pending;
}

void MonsterTarget::OnDeath() {
  // A registration still waiting is cancelled first, or the next update with a manager would list
  // a dead target.
  if (_pending > 0) {
    --_pending;
    return;
  }
  auto* list = Registry(_isPlayer);
  if (!list) return;
  auto it =
      std::find_if(list->begin(), list->end(), [this](const engine::Ref<MonsterTarget>& t) { return t.Get() == this; });
  // Takes out one entry: a target registered twice stays listed once.
  if (it != list->end()) list->erase(it);
}

void MonsterTarget::ReceiveDamage(int damage) {
  // Listeners hear of the damage even when the object has no Health.
  onReceiveDamage.Raise(damage);
  if (_health) _health->Hit(damage);
}

}  // namespace Sources
