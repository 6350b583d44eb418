#pragma once
// Relays the events "TriggerA" and "TriggerB" placed in animation clips to wired events.

#include <string_view>

#include "engine/component.h"
#include "engine/event.h"

class AnimationEventListener : public engine::Component {
 public:
  engine::Event<> onTriggerA;
  engine::Event<> onTriggerB;

  void TriggerA() { onTriggerA.Raise(); }
  void TriggerB() { onTriggerB.Raise(); }

  void OnAnimationEvent(std::string_view name) override;
};
