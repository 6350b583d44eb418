#pragma once
// Base of everything a Ref<T> can point at, and the checked handle itself.

#include <cstdint>
#include <type_traits>
#include <utility>

namespace engine {

class Object;

namespace detail {
// Shared between an object and the handles that name it; outlives the object while handles exist.
struct LifeTracker {
  Object* object = nullptr;
  uint32_t handles = 0;
};
}  // namespace detail

class Object {
 public:
  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object();

  detail::LifeTracker* Tracker();

 private:
  detail::LifeTracker* _tracker = nullptr;
};

// A handle that reads null once the object it names has been destroyed. Single-threaded.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  Ref(T* object) { Attach(object); }
  Ref(T& object) { Attach(&object); }
  Ref(const Ref& other) : _tracker(other._tracker) { Retain(); }
  Ref(Ref&& other) noexcept : _tracker(other._tracker) { other._tracker = nullptr; }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ref(const Ref<U>& other) {
    Attach(other.Get());
  }
  ~Ref() { Release(); }

  Ref& operator=(const Ref& other) {
    if (this != &other) {
      Release();
      _tracker = other._tracker;
      Retain();
    }
    return *this;
  }
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      Release();
      _tracker = other._tracker;
      other._tracker = nullptr;
    }
    return *this;
  }
  Ref& operator=(T* object) {
    Release();
    Attach(object);
    return *this;
  }

  T* Get() const { return _tracker && _tracker->object ? static_cast<T*>(_tracker->object) : nullptr; }
  T* operator->() const { return Get(); }
  T& operator*() const { return *Get(); }
  explicit operator bool() const { return Get() != nullptr; }
  bool operator==(const Ref& other) const { return Get() == other.Get(); }
  bool operator==(const T* other) const { return Get() == other; }
  bool operator==(std::nullptr_t) const { return Get() == nullptr; }
  // True when the handle once named an object that is gone (as opposed to never set).
  bool Expired() const { return _tracker && !_tracker->object; }

 private:
  void Attach(T* object) {
    _tracker = object ? static_cast<Object*>(object)->Tracker() : nullptr;
    Retain();
  }
  void Retain() {
    if (_tracker) ++_tracker->handles;
  }
// GCC 12 loses track of the count across several inlined releases of one tracker and warns of a
// use after free that cannot happen: the last handle out deletes it.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif
  void Release() {
    detail::LifeTracker* tracker = std::exchange(_tracker, nullptr);
    if (tracker && --tracker->handles == 0 && !tracker->object) delete tracker;
  }
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic pop
#endif

  detail::LifeTracker* _tracker = nullptr;
};

}  // namespace engine
