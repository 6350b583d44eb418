/*
 * Stores each pose relative to the parent and works out world values on demand by walking up the
 * parent chain, so moving a parent needs no writes to its children. World setters convert their
 * argument into the parent's space and store the local result. A change stamps this transform
 * alone with a new world version, so a reader must look at the ancestors' stamps too. Re-parenting
 * also keeps the child lists, the scene's roots and the active state in step.
 */
#include "engine/transform.h"

#include <algorithm>

#include "engine/scene_object.h"
#include "engine/world.h"

namespace engine {

// Composes translation * rotation * scale, so a point is scaled first, then rotated, then moved.
// With position (5, 0, 0), no rotation and scale 2, the point (1, 0, 0) becomes (7, 0, 0).
Matrix4 Transform::LocalMatrix() const {
  Matrix4 m = glm::translate(Matrix4(1.0f), _localPosition);
  m *= glm::mat4_cast(_localRotation);
  return glm::scale(m, _localScale);
}

Matrix4 Transform::LocalToWorldMatrix() const {
  return _parent ? _parent->LocalToWorldMatrix() * LocalMatrix() : LocalMatrix();
}

void Transform::Touch() { _changedAt = ++_owner->_world->_transformVersion; }

void Transform::SetLocalPosition(const Vector3& p) {
  _localPosition = p;
  Touch();
}

void Transform::SetLocalRotation(const Quaternion& q) {
  _localRotation = glm::normalize(q);
  Touch();
}

void Transform::SetLocalScale(const Vector3& s) {
  _localScale = s;
  Touch();
}

Vector3 Transform::Position() const {
  return _parent ? Vector3(_parent->LocalToWorldMatrix() * Vector4(_localPosition, 1.0f)) : _localPosition;
}

void Transform::SetPosition(const Vector3& p) {
  // The parent's whole matrix is inverted, so its scale counts: under an unrotated parent at x =
  // 10 with scale 2, world x = 14 is stored as 2.
  _localPosition = _parent ? Vector3(_parent->WorldToLocalMatrix() * Vector4(p, 1.0f)) : p;
  Touch();
}

Quaternion Transform::Rotation() const {
  return _parent ? glm::normalize(_parent->Rotation() * _localRotation) : _localRotation;
}

void Transform::SetRotation(const Quaternion& q) {
  // World rotation is parent * local, so the local part is the parent's inverse times the wanted
  // rotation.
  _localRotation = glm::normalize(_parent ? glm::inverse(_parent->Rotation()) * q : q);
  Touch();
}

void Transform::SetPositionAndRotation(const Vector3& p, const Quaternion& q) {
  SetPosition(p);
  SetRotation(q);
}

Vector3 Transform::LossyScale() const { return _parent ? _parent->LossyScale() * _localScale : _localScale; }

void Transform::SetForward(const Vector3& direction) {
  if (glm::length(direction) < 1e-6f) return;
  SetRotation(LookRotation(direction, axis::Up));
}

void Transform::LookAt(const Vector3& target, const Vector3& up) {
  const Vector3 d = target - Position();
  if (glm::length(d) < 1e-6f) return;
  SetRotation(LookRotation(d, up));
}

void Transform::Translate(const Vector3& delta, Space space) {
  // The delta is turned by the world rotation but not scaled, so a length of 1 moves one world
  // unit under a scaled parent too.
  if (space == Space::Self)
    SetPosition(Position() + Rotation() * delta);
  else
    SetPosition(Position() + delta);
}

void Transform::Rotate(const Vector3& eulerDegrees, Space space) {
  const Quaternion r = EulerDegrees(eulerDegrees.x, eulerDegrees.y, eulerDegrees.z);
  // Multiplying on the right turns about the object's own axes; on the left, as below, about the
  // world's.
  if (space == Space::Self)
    SetLocalRotation(_localRotation * r);
  else
    SetRotation(r * Rotation());
}

Vector3 Transform::TransformPoint(const Vector3& p) const { return Vector3(LocalToWorldMatrix() * Vector4(p, 1.0f)); }

Vector3 Transform::InverseTransformPoint(const Vector3& p) const {
  return Vector3(WorldToLocalMatrix() * Vector4(p, 1.0f));
}

Transform& Transform::Root() {
  Transform* t = this;
  while (t->_parent) t = t->_parent;
  return *t;
}

// The walk starts at this transform, so it counts as a child of itself; SetParent relies on that
// to refuse a transform as its own parent.
bool Transform::IsChildOf(const Transform& ancestor) const {
  for (const Transform* t = this; t; t = t->_parent)
    if (t == &ancestor) return true;
  return false;
}

bool Transform::SetParent(Transform* parent, bool keepWorldPose) {
  if (parent == _parent) return true;
  if (parent && parent->IsChildOf(*this)) return false;
  World& world = _owner->GetWorld();
  // Read before any link changes, because all three depend on the old parent chain.
  const Vector3 position = Position();
  const Quaternion rotation = Rotation();
  const Vector3 scale = LossyScale();

  if (_parent)
    std::erase(_parent->_children, this);
  else
    world.RemoveRoot(*_owner);
  Scene* scene = _owner->_scene;
  _parent = parent;
  if (parent) {
    parent->_children.push_back(this);
    world.SetSceneRecursive(*_owner, parent->_owner->_scene);
  } else if (scene) {
    world.AddRoot(*scene, *_owner);
  }

  if (keepWorldPose) {
    // Both setters convert through _parent, so they must run after the new link is in place.
    SetPosition(position);
    SetRotation(rotation);
    const Vector3 parentScale = parent ? parent->LossyScale() : Vector3(1.0f);
    // A world scale of 6 under a parent scale of 2 is stored as 3. A parent scale of 0 cannot be
    // divided out, so the world scale is then stored unchanged.
    auto safeDiv = [](float a, float b) { return b == 0.0f ? a : a / b; };
    _localScale = {safeDiv(scale.x, parentScale.x), safeDiv(scale.y, parentScale.y), safeDiv(scale.z, parentScale.z)};
  }
  Touch();
  world.ActivateTree(*_owner, parent ? parent->_owner->ActiveInHierarchy() : true);
  return true;
}

int Transform::SiblingIndex() const {
  const std::vector<SceneObject*>* roots = nullptr;
  if (_parent) {
    auto it = std::find(_parent->_children.begin(), _parent->_children.end(), this);
    return static_cast<int>(it - _parent->_children.begin());
  }
  if (_owner->GetScene()) roots = &_owner->GetScene()->Roots();
  if (!roots) return 0;
  auto it = std::find(roots->begin(), roots->end(), _owner);
  return static_cast<int>(it - roots->begin());
}

void Transform::SetSiblingIndex(int index) {
  auto move = [index](auto& list, auto* item) {
    auto it = std::find(list.begin(), list.end(), item);
    if (it == list.end()) return;
    list.erase(it);
    // Clamped after the removal, so the size is the last valid place: in a list of 4, an index of
    // 3 or more puts the item at 3.
    const size_t at = static_cast<size_t>(std::clamp(index, 0, static_cast<int>(list.size())));
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), item);
  };
  if (_parent)
    move(_parent->_children, this);
  else if (Scene* s = _owner->GetScene())
    move(s->_roots, _owner);
}

Transform* Transform::Find(std::string_view path) const {
  const Transform* t = this;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    // Empty names are skipped, so "/Panel//Title" finds the same as "Panel/Title", and an empty
    // path returns this transform.
    if (name.empty()) continue;
    const Transform* next = nullptr;
    for (Transform* c : t->_children)
      if (c->_owner->Name() == name) {
        // The first child of that name wins; there is no way back to a later namesake if the rest
        // of the path fails below it.
        next = c;
        break;
      }
    if (!next) return nullptr;
    t = next;
  }
  return const_cast<Transform*>(t);
}

}  // namespace engine
