#pragma once
// A collider: a box, sphere or capsule on a scene object, solid or a trigger. It carries its object's
// tag and layer. While enabled on an active object it is part of a physics scene: the scene of the
// nearest enabled Rigidbody on the object or its parents (the collider then moves with that body),
// else the scene it was given, else the world's default scene.
//
// The shape fields are read when the collider is enabled; later changes take effect at the next
// physics step. Moving the object moves the collider before the next step or query.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/component.h"
#include "engine/math.h"

namespace engine {

class PhysicsScene;
class Rigidbody;
namespace detail {
class PhysicsImpl;
struct ColliderEntry;
}  // namespace detail

enum class ColliderShape { Box, Sphere, Capsule };

class Collider : public Component {
 public:
  Collider() = default;
  ~Collider() override;

  ColliderShape shape = ColliderShape::Box;
  // A trigger reports enter/stay/exit contacts and blocks nothing.
  bool isTrigger = false;
  // Offset from the object's origin, in local space.
  Vector3 center{0.0f, 0.0f, 0.0f};
  // Box edge lengths.
  Vector3 size{1.0f, 1.0f, 1.0f};
  // Sphere and capsule.
  float radius = 0.5f;
  // Capsule, end to end along the local y axis.
  float height = 2.0f;

  const std::string& Tag() const;
  bool CompareTag(std::string_view tag) const;
  int Layer() const;

  // The rigid body this collider moves with, or null for a static collider.
  Rigidbody* AttachedRigidbody() const;
  // The scene it is part of; null while disabled.
  PhysicsScene* Scene() const { return _scene; }
  // Joins `scene` (null: the default scene) when not attached to a rigid body; re-joins at once when
  // enabled.
  void SetPhysicsScene(PhysicsScene* scene);

  void OnEnabled() override;
  void OnDisabled() override;

 private:
  friend class detail::PhysicsImpl;
  friend class Rigidbody;

  // Enters the scene it belongs in (see above).
  void Join();

  PhysicsScene* _chosenScene = nullptr;
  PhysicsScene* _scene = nullptr;
  detail::ColliderEntry* _entry = nullptr;
  uint64_t _order = 0;  // when it first joined a scene
};

}  // namespace engine
