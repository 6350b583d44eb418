/*
 * Keeps a collider in the right physics scene: enabling enters it through Join, disabling or
 * destruction takes it out, and tag and layer come from its owner.
 */
#include "engine/physics/collider.h"

#include "engine/physics/physics_internal.h"
#include "engine/scene_object.h"
#include "engine/world.h"

namespace engine {

Collider::~Collider() {
  if (_scene) _scene->_impl->RemoveCollider(*this, false);
}

const std::string& Collider::Tag() const { return Owner().Tag(); }

bool Collider::CompareTag(std::string_view tag) const { return Owner().CompareTag(tag); }

int Collider::Layer() const { return Owner().Layer(); }

Rigidbody* Collider::AttachedRigidbody() const { return _entry && _entry->body ? _entry->body->rb : nullptr; }

void Collider::SetPhysicsScene(PhysicsScene* scene) {
  _chosenScene = scene;
  // Outside a scene, or on a body whose scene takes precedence, the choice is only stored for a
  // later Join.
  if (!_scene || _entry->body) return;
  _scene->_impl->RemoveCollider(*this, false);
  Join();
}

void Collider::Join() {
  Rigidbody* rb = detail::PhysicsImpl::FindBody(*this);
  PhysicsScene& scene = rb ? *rb->_scene : (_chosenScene ? *_chosenScene : GetWorld().Physics());
  scene._impl->AddCollider(*this, rb ? rb->_entry : nullptr);
}

void Collider::OnEnabled() { Join(); }

void Collider::OnDisabled() {
  // Unlike a rejoin, disabling ends trigger contacts with exit calls.
  if (_scene) _scene->_impl->RemoveCollider(*this, true);
}

}  // namespace engine
