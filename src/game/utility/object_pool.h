#pragma once
// Recycles elements first in, first out; makes new ones through the factory when none wait.
// Resetting an element before Return and activating it after Get is the caller's job.

#include <functional>
#include <queue>
#include <type_traits>
#include <utility>

#include "engine/world.h"

template <class T>
class ObjectPool {
 public:
  using InstantiateEvent = std::function<T()>;

  explicit ObjectPool(InstantiateEvent instantiateEvent) : _instantiateEvent(std::move(instantiateEvent)) {}

  T Get() {
    if (_pool.empty()) return Instantiate();
    T element = std::move(_pool.front());
    _pool.pop();
    return element;
  }

  // Unchecked: an element returned twice is queued twice.
  void Return(T selected) { _pool.push(std::move(selected)); }

  // Drops the waiting elements without destroying them.
  void Clear() { std::queue<T>().swap(_pool); }

 private:
  T Instantiate() {
    if constexpr (std::is_default_constructible_v<T>) {
      // Calling an empty factory would throw; an empty element is the safe answer.
      if (!_instantiateEvent) {
        if (auto* world = engine::World::CurrentOrNull()) world->Log().Error("ObjectPool has no factory");
        return T{};
      }
    }
    return _instantiateEvent();
  }

  InstantiateEvent _instantiateEvent;
  std::queue<T> _pool;
};
