#pragma once
// What every monster kind component offers: itself as a component that can be switched off and on
// (a stun does so without knowing the kind).

#include "engine/component.h"

namespace Sources::Monster {

class IAttackType {
 public:
  virtual ~IAttackType() = default;
  virtual engine::Component* AttackComponent() = 0;
};

}  // namespace Sources::Monster
