/*
 * Ties a transform and its owned components into one object that belongs to a World and sits in a
 * Scene. AddComponent constructs a component and passes it to Attach, which takes ownership; the
 * typed lookups then search that list by dynamic_cast, going up or down the hierarchy through the
 * transform. Components already marked for destruction are left out of these lookups. The
 * Component lookup templates are defined at the end because they need the complete SceneObject.
 */
#pragma once
// A scene object: name, tag, layer, active flag, transform and an ordered list of components.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/component.h"
#include "engine/transform.h"

namespace engine {

class Scene;
class World;

enum class TriggerPhase { Enter, Stay, Exit };

class SceneObject final : public Object {
 public:
  SceneObject(World& world, std::string name);
  ~SceneObject() override;

  // Declared before the other members, so it is built first and destroyed after the components.
  // Its constructor gets an owner whose name, flags and component list do not exist yet and must
  // not read them.
  Transform transform{*this};

  const std::string& Name() const { return _name; }
  void SetName(std::string name) { _name = std::move(name); }
  const std::string& Tag() const { return _tag; }
  void SetTag(std::string tag) { _tag = std::move(tag); }
  bool CompareTag(std::string_view tag) const { return _tag == tag; }
  int Layer() const { return _layer; }
  void SetLayer(int layer) { _layer = layer; }

  bool ActiveSelf() const { return _activeSelf; }
  bool ActiveInHierarchy() const { return _activeInHierarchy; }
  void SetActive(bool active);
  bool IsDestroying() const { return _destroying; }

  World& GetWorld() const { return *_world; }
  Scene* GetScene() const { return _scene; }
  SceneObject* Parent() const;
  // "/Root/Child/Grandchild".
  std::string Path() const;

  template <class T, class... A>
  T& AddComponent(A&&... args) {
    static_assert(std::is_base_of_v<Component, T>, "components derive from engine::Component");
    auto owned = std::make_unique<T>(std::forward<A>(args)...);
    // The reference is taken before the move; the component stays at the same heap address when
    // Attach stores its pointer.
    T& c = *owned;
    Attach(std::move(owned), detail::CallbacksOf<T>());
    return c;
  }

  template <class T>
  T* Get() const {
    // The first match in the order of adding wins. T may also be a base class or an interface that
    // the component implements.
    for (auto& c : _components)
      if (auto* t = dynamic_cast<T*>(c.get()); t && !c->_destroying) return t;
    return nullptr;
  }
  template <class T>
  std::vector<T*> GetAll() const {
    std::vector<T*> out;
    for (auto& c : _components)
      if (auto* t = dynamic_cast<T*>(c.get()); t && !c->_destroying) out.push_back(t);
    return out;
  }
  // This object, then its parents upward.
  template <class T>
  T* GetInParent(bool includeInactive = false) const {
    // An inactive object is passed over but the climb goes on, so an active ancestor can still
    // answer.
    for (const SceneObject* o = this; o; o = o->Parent())
      if (includeInactive || o->_activeInHierarchy)
        if (T* t = o->Get<T>()) return t;
    return nullptr;
  }
  // This object, then its descendants depth-first in children order.
  template <class T>
  T* GetInChildren(bool includeInactive = false) const {
    // An inactive object ends the search for its whole branch, children included.
    if (!includeInactive && !_activeInHierarchy) return nullptr;
    if (T* t = Get<T>()) return t;
    for (Transform* child : transform.Children())
      if (T* t = child->Owner().GetInChildren<T>(includeInactive)) return t;
    return nullptr;
  }
  template <class T>
  std::vector<T*> GetAllInChildren(bool includeInactive = false) const {
    std::vector<T*> out;
    CollectInChildren(out, includeInactive);
    return out;
  }

  // Unlike Get and GetAll, this list still contains components that are being destroyed.
  const std::vector<std::unique_ptr<Component>>& Components() const { return _components; }

  // Delivers a trigger contact to every enabled component of this object.
  void SendTrigger(TriggerPhase phase, Collider& other);
  void SendCollisionEnter(const Collision& collision);
  void SendAnimationEvent(std::string_view name);

 private:
  friend class World;
  friend class Transform;
  friend class Component;

  // One vector is passed down the recursion, so results come out parent first, then each child's
  // branch in order.
  template <class T>
  void CollectInChildren(std::vector<T*>& out, bool includeInactive) const {
    if (!includeInactive && !_activeInHierarchy) return;
    for (auto& c : _components)
      if (auto* t = dynamic_cast<T*>(c.get()); t && !c->_destroying) out.push_back(t);
    for (Transform* child : transform.Children()) child->Owner().CollectInChildren(out, includeInactive);
  }

  void Attach(std::unique_ptr<Component> component, uint32_t callbacks);

  World* _world;
  Scene* _scene = nullptr;
  std::string _name;
  std::string _tag = "Untagged";
  int _layer = 0;
  // The object's own switch, which SetActive changes; it can be true while an inactive parent
  // keeps _activeInHierarchy false.
  bool _activeSelf = true;
  bool _activeInHierarchy = true;
  // False while a template or scene is still being built: lifecycle calls wait until it is done.
  bool _awake = false;
  bool _destroying = false;
  bool _freeing = false;
  size_t _worldIndex = 0;
  std::vector<std::unique_ptr<Component>> _components;
};

template <class T>
T* Component::Get() const {
  return _owner->Get<T>();
}
template <class T>
T* Component::GetInParent(bool includeInactive) const {
  return _owner->GetInParent<T>(includeInactive);
}
template <class T>
T* Component::GetInChildren(bool includeInactive) const {
  return _owner->GetInChildren<T>(includeInactive);
}

}  // namespace engine
