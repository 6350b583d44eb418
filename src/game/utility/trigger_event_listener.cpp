#include "game/utility/trigger_event_listener.h"

#include "engine/physics/collider.h"
#include "engine/world.h"

bool TriggerEventListener::HasTriggerCollider() const {
  const auto* collider = Get<engine::Collider>();
  return collider && collider->isTrigger;
}

void TriggerEventListener::OnStart() {
  // A missing collider is as wrong as a solid one: no trigger contacts would ever come.
  if (!HasTriggerCollider()) GetWorld().Log().Error(Owner().Name() + " collider must be trigger");
}

void TriggerEventListener::OnTriggerEnter(engine::Collider& other) { Dispatch(EventType::Enter, other); }

void TriggerEventListener::OnTriggerStay(engine::Collider& other) { Dispatch(EventType::Stay, other); }

void TriggerEventListener::OnTriggerExit(engine::Collider& other) { Dispatch(EventType::Exit, other); }

void TriggerEventListener::Dispatch(EventType type, engine::Collider& other) {
  if (!HasTriggerCollider()) return;
  engine::SceneObject* otherObject = &other.Owner();
  // By index over the entries present at the start: a listener may add or remove entries.
  const size_t count = events.size();
  for (size_t i = 0; i < count && i < events.size(); ++i) {
    if (events[i].Type != type || !otherObject->CompareTag(events[i].Tag)) continue;
    if (auto relay = events[i].Event) relay->Raise(otherObject);
  }
}
