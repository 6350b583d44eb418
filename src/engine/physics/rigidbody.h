#pragma once
// A rigid body: moves its object and the colliders on it and its children (those without a nearer
// Rigidbody). Dynamic bodies are moved by the simulation (gravity, forces, contacts) and write their
// pose back to the transform after each physics step; kinematic bodies move only where they are put
// and push dynamic ones. Setting the transform teleports either kind.

#include "engine/component.h"
#include "engine/math.h"

namespace engine {

class PhysicsScene;
namespace detail {
class PhysicsImpl;
struct BodyEntry;
}  // namespace detail

enum class ForceMode {
  Force,           // continuous, in newtons, over the next physics step
  Acceleration,    // continuous, ignoring mass
  Impulse,         // at once, in newton-seconds
  VelocityChange,  // at once, ignoring mass
};

class Rigidbody : public Component {
 public:
  Rigidbody() = default;
  ~Rigidbody() override;

  float Mass() const { return _mass; }
  void SetMass(float mass);
  bool IsKinematic() const { return _kinematic; }
  // Switching to kinematic stops the body; switching back starts it at rest.
  void SetKinematic(bool kinematic);
  bool UseGravity() const { return _useGravity; }
  void SetUseGravity(bool useGravity);
  // A body with frozen rotation never turns from contacts.
  bool FreezeRotation() const { return _freezeRotation; }
  void SetFreezeRotation(bool freeze);

  // Linear velocity. Kinematic bodies report the velocity of their last move; setting it on them,
  // or on a disabled body, does nothing.
  Vector3 Velocity() const;
  void SetVelocity(const Vector3& velocity);
  Vector3 AngularVelocity() const;
  void SetAngularVelocity(const Vector3& radiansPerSecond);
  // Dynamic bodies only.
  void AddForce(const Vector3& force, ForceMode mode = ForceMode::Force);

  // The body's pose is its object's world pose; setting it teleports the body at once.
  Vector3 Position() const;
  void SetPosition(const Vector3& position);
  Quaternion Rotation() const;
  void SetRotation(const Quaternion& rotation);
  // Moves to the pose during the next physics step: a kinematic body sweeps there, pushing dynamic
  // bodies and taking the move's velocity; a dynamic body is placed there keeping its velocity.
  void MovePosition(const Vector3& position);
  void MoveRotation(const Quaternion& rotation);

  // The scene it is part of; null while disabled.
  PhysicsScene* Scene() const { return _scene; }
  // Joins `scene` (null: the default scene) with its colliders; re-joins at once when enabled.
  void SetPhysicsScene(PhysicsScene* scene);

  void OnEnabled() override;
  void OnDisabled() override;

 private:
  friend class detail::PhysicsImpl;
  friend class Collider;

  float _mass = 1.0f;
  bool _kinematic = false;
  bool _useGravity = true;
  bool _freezeRotation = false;
  PhysicsScene* _chosenScene = nullptr;
  PhysicsScene* _scene = nullptr;
  detail::BodyEntry* _entry = nullptr;
};

}  // namespace engine
