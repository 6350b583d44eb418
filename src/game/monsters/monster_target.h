#pragma once
// Marks an object monsters may chase (its type so far).

#include "engine/component.h"

namespace Sources {

class MonsterTarget : public engine::Component {};

}  // namespace Sources
