/*
 * Holds the parts of a scene object that need the full World: activation, component registration
 * and message delivery. Attach stores a component and registers it, and the Send methods all go
 * through ForEachLive to reach the live ones.
 */
#include "engine/scene_object.h"

#include "engine/world.h"

namespace engine {

SceneObject::SceneObject(World& world, std::string name) : _world(&world), _name(std::move(name)) {}

SceneObject::~SceneObject() = default;

SceneObject* SceneObject::Parent() const { return transform.Parent() ? &transform.Parent()->Owner() : nullptr; }

std::string SceneObject::Path() const {
  std::string path;
  // Walks from this object up to the root, so each name goes in at the front: "/Child" becomes
  // "/Root/Child".
  for (const SceneObject* o = this; o; o = o->Parent()) path.insert(0, "/" + o->_name);
  return path;
}

void SceneObject::SetActive(bool active) {
  if (_activeSelf == active) return;
  _activeSelf = active;
  const SceneObject* parent = Parent();
  // A root has no parent to hold it inactive, hence true.
  _world->ActivateTree(*this, parent ? parent->_activeInHierarchy : true);
}

void SceneObject::Attach(std::unique_ptr<Component> component, uint32_t callbacks) {
  Component& c = *component;
  c._owner = this;
  c._callbacks = callbacks;
  _components.push_back(std::move(component));
  _world->Register(c);
  // On an object not yet awake or inactive, the component is registered but not made live here.
  if (_awake && _activeInHierarchy) _world->ComponentBecameLive(c);
}

namespace {
template <class Fn>
void ForEachLive(const std::vector<std::unique_ptr<Component>>& components, bool active, Fn&& fn) {
  if (!active) return;
  // Callbacks may add components, so the loop uses indexes, which survive reallocation. The count
  // taken here leaves newcomers out of this message, and the second bound covers a list that
  // shrank.
  const size_t n = components.size();
  for (size_t i = 0; i < n && i < components.size(); ++i) {
    Component* c = components[i].get();
    if (c->IsActiveAndEnabled() && !c->IsDestroying()) fn(*c);
  }
}
}  // namespace

void SceneObject::SendTrigger(TriggerPhase phase, Collider& other) {
  ForEachLive(_components, _activeInHierarchy, [&](Component& c) {
    switch (phase) {
      case TriggerPhase::Enter: c.OnTriggerEnter(other); break;
      case TriggerPhase::Stay: c.OnTriggerStay(other); break;
      case TriggerPhase::Exit: c.OnTriggerExit(other); break;
    }
  });
}

void SceneObject::SendCollisionEnter(const Collision& collision) {
  ForEachLive(_components, _activeInHierarchy, [&](Component& c) { c.OnCollisionEnter(collision); });
}

void SceneObject::SendAnimationEvent(std::string_view name) {
  ForEachLive(_components, _activeInHierarchy, [&](Component& c) { c.OnAnimationEvent(name); });
}

}  // namespace engine
