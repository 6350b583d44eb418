#pragma once
// The per-world instance a class publishes of itself ("Instance", "local"): the last one set, read as
// null once it is destroyed or when no world is current.

#include "engine/object.h"
#include "engine/world.h"

namespace engine {

template <class T>
class InstanceSlot {
 public:
  static T* Get() {
    World* world = World::CurrentOrNull();
    return world ? world->Statics<Holder>().instance.Get() : nullptr;
  }
  static void Set(World& world, T* instance) { world.Statics<Holder>().instance = instance; }
  // Another live instance than `self` holds the slot.
  static bool HeldByOther(World& world, const T* self) {
    T* held = world.Statics<Holder>().instance.Get();
    return held && held != self;
  }

 private:
  struct Holder {
    Ref<T> instance;
  };
};

}  // namespace engine
