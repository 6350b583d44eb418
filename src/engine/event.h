#pragma once
// A list of listeners raised with arguments. A listener added as (object, member function) is removed
// by the same pair; a listener whose object has been destroyed is skipped and dropped.

#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/component.h"
#include "engine/object.h"

namespace engine {

using ListenerId = uint64_t;

template <class... Args>
class Event {
 public:
  using Function = std::function<void(Args...)>;

  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // A plain listener; remove it with the returned id.
  ListenerId Add(Function fn) { return Push(nullptr, {}, {}, std::move(fn)); }

  // An (object, member) listener. Adding the same pair twice adds it twice, like any listener list.
  template <class T, class C, class R, class... P>
    requires std::is_base_of_v<C, T>
  ListenerId Add(T* object, R (C::*member)(P...)) {
    C* target = object;
    return Push(object, Track(object), detail::MemberKey::Of(member),
                [target, member](Args... args) { (target->*member)(std::forward<Args>(args)...); });
  }

  // A listener that lives as long as `owner`: skipped and dropped once the owner is destroyed.
  template <class T>
  ListenerId AddOwned(T* owner, Function fn) {
    return Push(owner, Track(owner), {}, std::move(fn));
  }

  // Removes the first listener added with this (object, member) pair, if any.
  template <class T, class C, class R, class... P>
    requires std::is_base_of_v<C, T>
  bool Remove(T* object, R (C::*member)(P...)) {
    const auto key = detail::MemberKey::Of(member);
    for (auto& l : _listeners) {
      if (!l.removed && l.object == static_cast<const void*>(object) && l.hasKey && l.key == key) {
        MarkRemoved(l);
        return true;
      }
    }
    return false;
  }
  bool Remove(ListenerId id) {
    for (auto& l : _listeners)
      if (!l.removed && l.id == id) {
        MarkRemoved(l);
        return true;
      }
    return false;
  }
  // Removes every listener added for `object`.
  void RemoveAll(const void* object) {
    for (auto& l : _listeners)
      if (!l.removed && l.object == object) MarkRemoved(l);
  }
  void Clear() {
    for (auto& l : _listeners) MarkRemoved(l);
  }

  size_t Count() const {
    size_t n = 0;
    for (auto& l : _listeners)
      if (!l.removed && (!l.tracked || l.owner)) ++n;
    return n;
  }
  bool Empty() const { return Count() == 0; }

  // Calls the listeners in the order added. Listeners added while raising are not called this time;
  // listeners removed while raising are not called if not yet reached.
  void Raise(Args... args) {
    const size_t n = _listeners.size();
    ++_raising;
    for (size_t i = 0; i < n; ++i) {
      if (_listeners[i].removed) continue;
      if (_listeners[i].tracked && !_listeners[i].owner) {
        MarkRemoved(_listeners[i]);
        continue;
      }
      Function fn = _listeners[i].fn;  // the listener may remove itself
      fn(args...);
    }
    if (--_raising == 0 && _dead > 0) Compact();
  }
  void operator()(Args... args) { Raise(std::forward<Args>(args)...); }

 private:
  struct Listener {
    ListenerId id;
    const void* object;
    Ref<Object> owner;
    bool tracked;
    bool hasKey;
    detail::MemberKey key;
    Function fn;
    bool removed = false;
  };

  template <class T>
  static Ref<Object> Track(T* object) {
    if constexpr (std::is_base_of_v<Object, T>) {
      return Ref<Object>(static_cast<Object*>(object));
    } else {
      return {};
    }
  }

  ListenerId Push(const void* object, Ref<Object> owner, std::optional<detail::MemberKey> key, Function fn) {
    const ListenerId id = _nextId++;
    const bool tracked = static_cast<bool>(owner);
    _listeners.push_back(Listener{id, object, std::move(owner), tracked, key.has_value(),
                                  key.value_or(detail::MemberKey{}), std::move(fn)});
    return id;
  }
  void MarkRemoved(Listener& l) {
    if (l.removed) return;
    l.removed = true;
    ++_dead;
    if (_raising == 0) Compact();
  }
  void Compact() {
    std::erase_if(_listeners, [](const Listener& l) { return l.removed; });
    _dead = 0;
  }

  std::vector<Listener> _listeners;
  ListenerId _nextId = 1;
  int _raising = 0;
  size_t _dead = 0;
};

}  // namespace engine
