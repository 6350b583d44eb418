#pragma once
// Position, rotation and scale of a scene object, and its place in the hierarchy.

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/math.h"

namespace engine {

class SceneObject;

enum class Space { Self, World };

class Transform {
 public:
  explicit Transform(SceneObject& owner) : _owner(&owner) {}
  Transform(const Transform&) = delete;
  Transform& operator=(const Transform&) = delete;

  SceneObject& Owner() const { return *_owner; }

  const Vector3& LocalPosition() const { return _localPosition; }
  void SetLocalPosition(const Vector3& p);
  const Quaternion& LocalRotation() const { return _localRotation; }
  void SetLocalRotation(const Quaternion& q);
  const Vector3& LocalScale() const { return _localScale; }
  void SetLocalScale(const Vector3& s);
  Vector3 LocalEulerAngles() const { return ToEulerDegrees(_localRotation); }
  void SetLocalEulerAngles(const Vector3& e) { SetLocalRotation(EulerDegrees(e.x, e.y, e.z)); }

  Vector3 Position() const;
  void SetPosition(const Vector3& p);
  Quaternion Rotation() const;
  void SetRotation(const Quaternion& q);
  void SetPositionAndRotation(const Vector3& p, const Quaternion& q);
  Vector3 EulerAngles() const { return ToEulerDegrees(Rotation()); }
  void SetEulerAngles(const Vector3& e) { SetRotation(EulerDegrees(e.x, e.y, e.z)); }
  // Product of the scales up the hierarchy (exact without rotated non-uniform parents).
  Vector3 LossyScale() const;

  Vector3 Forward() const { return Rotation() * axis::Forward; }
  Vector3 Right() const { return Rotation() * axis::Right; }
  Vector3 Up() const { return Rotation() * axis::Up; }
  // Turns so that forward points along `direction` (ignored when zero).
  void SetForward(const Vector3& direction);
  void LookAt(const Vector3& target, const Vector3& up = axis::Up);
  void LookAt(const Transform& target, const Vector3& up = axis::Up) { LookAt(target.Position(), up); }
  void Translate(const Vector3& delta, Space space = Space::Self);
  void Rotate(const Vector3& eulerDegrees, Space space = Space::Self);

  Matrix4 LocalMatrix() const;
  Matrix4 LocalToWorldMatrix() const;
  Matrix4 WorldToLocalMatrix() const { return glm::inverse(LocalToWorldMatrix()); }
  Vector3 TransformPoint(const Vector3& p) const;
  Vector3 InverseTransformPoint(const Vector3& p) const;
  Vector3 TransformDirection(const Vector3& d) const { return Rotation() * d; }
  Vector3 InverseTransformDirection(const Vector3& d) const { return glm::inverse(Rotation()) * d; }

  Transform* Parent() const { return _parent; }
  Transform& Root();
  // Re-parents; with keepWorldPose the world position, rotation and (as far as possible) scale stay.
  // Null makes this a root of its scene. Refused (returns false) when it would make a cycle.
  bool SetParent(Transform* parent, bool keepWorldPose = true);
  bool IsChildOf(const Transform& ancestor) const;
  const std::vector<Transform*>& Children() const { return _children; }
  size_t ChildCount() const { return _children.size(); }
  Transform* Child(size_t index) const { return index < _children.size() ? _children[index] : nullptr; }
  // Position among the siblings (or among the roots of the scene).
  int SiblingIndex() const;
  void SetSiblingIndex(int index);
  void SetAsFirstSibling() { SetSiblingIndex(0); }
  void SetAsLastSibling() { SetSiblingIndex(1 << 30); }
  // A descendant by relative path of names, "Panel/Title".
  Transform* Find(std::string_view path) const;

  // The world's transform version at this transform's last change (0: never changed). A pose is
  // unchanged since version v when this and every ancestor's stamp is at most v.
  uint64_t ChangedAt() const { return _changedAt; }

 private:
  friend class SceneObject;
  friend class World;

  void Touch();

  SceneObject* _owner;
  Transform* _parent = nullptr;
  std::vector<Transform*> _children;
  Vector3 _localPosition{0.0f};
  Quaternion _localRotation{1.0f, 0.0f, 0.0f, 0.0f};
  Vector3 _localScale{1.0f};
  uint64_t _changedAt = 0;
};

}  // namespace engine
