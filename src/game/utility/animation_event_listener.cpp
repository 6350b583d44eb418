/*
 * Routes clip events by exact, case-sensitive name; other names are ignored.
 */
#include "game/utility/animation_event_listener.h"

void AnimationEventListener::OnAnimationEvent(std::string_view name) {
  if (name == "TriggerA") {
    TriggerA();
  } else if (name == "TriggerB") {
    TriggerB();
  }
}
