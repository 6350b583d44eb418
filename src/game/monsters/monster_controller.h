#pragma once
// A monster (its type so far: the registries and the player's look target need its position).

#include "net/net_object.h"

namespace Sources::Monster {

class MonsterController : public net::NetComponent {};

}  // namespace Sources::Monster
