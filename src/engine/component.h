#pragma once
// Components: behaviour attached to a scene object, with lifecycle calls made by the world.

#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <type_traits>

#include "engine/object.h"

namespace engine {

class SceneObject;
class Transform;
class World;
class Collider;
struct Collision;
class Routine;
class RoutineHandle;

namespace detail {
enum CallbackMask : uint32_t {
  kUpdate = 1u << 0,
  kLateUpdate = 1u << 1,
  kPhysicsStep = 1u << 2,
  kStart = 1u << 3,
};

// Bytes of a member-function pointer, so (object, member) pairs can be compared.
struct MemberKey {
  unsigned char bytes[16] = {};
  template <class M>
  static MemberKey Of(M member) {
    static_assert(sizeof(M) <= sizeof(bytes));
    MemberKey k;
    std::memcpy(k.bytes, &member, sizeof(M));
    return k;
  }
  bool operator==(const MemberKey& o) const { return std::memcmp(bytes, o.bytes, sizeof bytes) == 0; }
};
}  // namespace detail

class Component : public Object {
 public:
  Component() = default;
  ~Component() override;

  SceneObject& Owner() const { return *_owner; }
  Transform& GetTransform() const;
  World& GetWorld() const;

  bool Enabled() const { return _enabled; }
  void SetEnabled(bool enabled);
  // Enabled, and its object is active in the hierarchy.
  bool IsActiveAndEnabled() const;
  bool IsDestroying() const { return _destroying; }

  // Lifecycle, called by the world. Overrides must be public: the world only visits the components
  // whose class overrides a per-frame call.
  virtual void OnCreate() {}
  virtual void OnEnabled() {}
  virtual void OnStart() {}
  virtual void OnUpdate() {}
  virtual void OnLateUpdate() {}
  virtual void OnPhysicsStep() {}
  virtual void OnDisabled() {}
  virtual void OnDestroyed() {}

  // Contact calls, made by the physics scene of the world.
  virtual void OnTriggerEnter(Collider& /*other*/) {}
  virtual void OnTriggerStay(Collider& /*other*/) {}
  virtual void OnTriggerExit(Collider& /*other*/) {}
  virtual void OnCollisionEnter(const Collision& /*collision*/) {}
  // An event placed in an animation clip, by name.
  virtual void OnAnimationEvent(std::string_view /*name*/) {}

  // Lookups relative to the owning object.
  template <class T>
  T* Get() const;
  template <class T>
  T* GetInParent(bool includeInactive = false) const;
  template <class T>
  T* GetInChildren(bool includeInactive = false) const;

  // A routine owned by this component; it stops when the component is destroyed or its object is
  // deactivated. Runs at once up to its first suspension.
  RoutineHandle StartRoutine(Routine routine);
  void StopRoutine(const RoutineHandle& handle);
  void StopAllRoutines();

  // Calls `member` on this component after `seconds` of game time, unless cancelled or destroyed first.
  template <class T>
  void CallLater(void (T::*member)(), float seconds) {
    static_assert(std::is_base_of_v<Component, T>);
    T* self = static_cast<T*>(this);
    ScheduleCall(detail::MemberKey::Of(member), [self, member] { (self->*member)(); }, seconds);
  }
  template <class T>
  void CancelCallLater(void (T::*member)()) {
    CancelCall(detail::MemberKey::Of(member), true);
  }
  void CancelAllCallLater() { CancelCall({}, false); }
  template <class T>
  bool IsCallLaterPending(void (T::*member)()) const {
    return IsCallPending(detail::MemberKey::Of(member));
  }

 private:
  friend class SceneObject;
  friend class World;

  void ScheduleCall(detail::MemberKey key, std::function<void()> fn, float seconds);
  void CancelCall(detail::MemberKey key, bool matchKey);
  bool IsCallPending(detail::MemberKey key) const;

  SceneObject* _owner = nullptr;
  uint32_t _callbacks = 0;
  // Positions in the world's per-frame lists, for O(1) removal.
  int32_t _updateIndex = -1;
  int32_t _lateUpdateIndex = -1;
  int32_t _physicsIndex = -1;
  bool _enabled = true;
  bool _created = false;
  bool _enabledCalled = false;
  bool _startQueued = false;
  bool _started = false;
  bool _destroying = false;
  bool _hasRoutines = false;
  bool _destroyedCalled = false;
};

namespace detail {
// Which per-frame calls a component class overrides, found at compile time.
template <class T>
constexpr uint32_t CallbacksOf() {
  uint32_t mask = 0;
  if constexpr (!std::is_same_v<decltype(&T::OnUpdate), void (Component::*)()>) mask |= kUpdate;
  if constexpr (!std::is_same_v<decltype(&T::OnLateUpdate), void (Component::*)()>) mask |= kLateUpdate;
  if constexpr (!std::is_same_v<decltype(&T::OnPhysicsStep), void (Component::*)()>) mask |= kPhysicsStep;
  if constexpr (!std::is_same_v<decltype(&T::OnStart), void (Component::*)()>) mask |= kStart;
  return mask;
}
}  // namespace detail

}  // namespace engine
