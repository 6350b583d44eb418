/*
 * Passes a component's requests for routines and delayed calls to its world, and turns changes of
 * the enabled flag into lifecycle calls. The world is reached through the owner, so the owner must
 * be set before these are used.
 */
#include "engine/component.h"

#include "engine/async.h"
#include "engine/scene_object.h"
#include "engine/world.h"

namespace engine {

Component::~Component() = default;

Transform& Component::GetTransform() const { return _owner->transform; }

World& Component::GetWorld() const { return _owner->GetWorld(); }

bool Component::IsActiveAndEnabled() const { return _enabled && _owner->_awake && _owner->_activeInHierarchy; }

void Component::SetEnabled(bool enabled) {
  if (_enabled == enabled) return;
  _enabled = enabled;
  // The flag is stored even when no lifecycle call may be made yet.
  if (!_owner->_awake || !_owner->_activeInHierarchy || !_created || _destroying) return;
  if (enabled) {
    GetWorld().ComponentBecameLive(*this);
  } else if (_enabledCalled) {
    // Cleared before the call, so toggling the flag inside OnDisabled cannot run it twice for one
    // enable.
    _enabledCalled = false;
    OnDisabled();
  }
}

RoutineHandle Component::StartRoutine(Routine routine) { return GetWorld().StartRoutine(std::move(routine), this); }

void Component::StopRoutine(const RoutineHandle& handle) {
  RoutineHandle h = handle;
  h.Stop();
}

void Component::StopAllRoutines() { GetWorld().StopRoutines(this); }

void Component::ScheduleCall(detail::MemberKey key, std::function<void()> fn, float seconds) {
  GetWorld().ScheduleCall(this, key, std::move(fn), seconds);
}

// CancelCallLater passes its member's key with matchKey true; CancelAllCallLater passes an empty
// key with false.
void Component::CancelCall(detail::MemberKey key, bool matchKey) { GetWorld().CancelCalls(this, key, matchKey); }

bool Component::IsCallPending(detail::MemberKey key) const { return _owner->GetWorld().IsCallPending(this, key); }

}  // namespace engine
