#pragma once
// Relays the trigger contacts of its object's collider to wired events, by phase and the other
// object's tag.

#include <memory>
#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/event.h"
#include "engine/scene_object.h"

enum class EventType { Enter = 0, Exit = 1, Stay = 2 };

struct TriggerEvent {
  using Relay = engine::Event<engine::SceneObject*>;

  std::string Tag;
  EventType Type = EventType::Enter;
  // Shared so entries can be copied and a raise survives the entry being removed by its own listener.
  // Copies of an entry share their listeners.
  std::shared_ptr<Relay> Event = std::make_shared<Relay>();
};

class TriggerEventListener : public engine::Component {
 public:
  std::vector<TriggerEvent> events;

  void OnStart() override;
  void OnTriggerEnter(engine::Collider& other) override;
  void OnTriggerStay(engine::Collider& other) override;
  void OnTriggerExit(engine::Collider& other) override;

 private:
  bool HasTriggerCollider() const;
  void Dispatch(EventType type, engine::Collider& other);
};
