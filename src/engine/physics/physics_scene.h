#pragma once
// A physics scene: the colliders and rigid bodies of a world that touch each other, and the queries
// over them. A world has a default scene (World::Physics) and may make more; each steps at the fixed
// step after the components' OnPhysicsStep.
//
// Queries see colliders where their objects are now (transforms are synced before each query) and
// never allocate once their buffers are warm. Each takes a layer mask (a collider matches when the
// bit of its object's layer is set) and a trigger choice. A query that starts inside a collider does
// not report that collider. Overlaps test the exact shapes; casts see box edges rounded by up to the
// collision margin (4 cm).
//
// Contact calls, made on the components of each collider's object (and of its rigid body's object,
// when that is another one), after the step that found them:
// - OnTriggerEnter, OnTriggerStay (every later step while they touch), OnTriggerExit, for a trigger
//   touching any collider, when at least one of the two moves with a Rigidbody (dynamic or
//   kinematic). Two colliders without rigid bodies never report each other.
// - OnCollisionEnter, once per touch, for two solid colliders of which at least one is on a dynamic
//   Rigidbody.
// - Colliders of one rigid body never report each other.
// - When a collider is disabled or destroyed (with its component, object or parent), every trigger
//   contact it was in ends at once: both sides get OnTriggerExit, delivered to whatever components
//   are still live. Nothing is called while the world shuts down.

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/layers.h"
#include "engine/math.h"

namespace engine {

class World;
class Collider;
class Rigidbody;
class SceneObject;
namespace detail {
class PhysicsImpl;
}

enum class QueryTriggers {
  UseGlobal,  // the scene's QueriesHitTriggers setting
  Ignore,
  Collide,
};

struct RaycastHit {
  Vector3 point{0.0f};
  // Unit surface normal at the point, facing the query.
  Vector3 normal{0.0f};
  // Along the query's direction from its origin (for a sphere cast: how far the centre moved).
  float distance = 0.0f;
  Collider* collider = nullptr;
};

// A collider a query shape overlaps, and the shortest way out of it found from the shape's core.
struct Penetration {
  Collider* collider = nullptr;
  // Unit direction to move the query shape to leave the collider.
  Vector3 normal{0.0f};
  // How far along `normal` the shape must move to just touch it.
  float depth = 0.0f;
};

// What OnCollisionEnter receives: the other side and the first contact point.
struct Collision {
  Collider* collider = nullptr;    // the other collider
  Rigidbody* rigidbody = nullptr;  // its rigid body, if any
  Vector3 point{0.0f};
  // Unit normal at the point, pointing from the other collider towards this one.
  Vector3 normal{0.0f};
  // This side's velocity minus the other side's, before the step resolved the contact.
  Vector3 relativeVelocity{0.0f};
};

inline constexpr float kMaxQueryDistance = 100000.0f;

class PhysicsScene {
 public:
  PhysicsScene(World& world, std::string name);
  ~PhysicsScene();
  PhysicsScene(const PhysicsScene&) = delete;
  PhysicsScene& operator=(const PhysicsScene&) = delete;

  const std::string& Name() const { return _name; }
  World& GetWorld() const { return _world; }

  Vector3 Gravity() const;
  void SetGravity(const Vector3& gravity);
  // What QueryTriggers::UseGlobal means; true by default.
  bool QueriesHitTriggers() const { return _queriesHitTriggers; }
  void SetQueriesHitTriggers(bool hit) { _queriesHitTriggers = hit; }
  // A scene that does not simulate itself is stepped only by Simulate.
  bool AutoSimulate() const { return _autoSimulate; }
  void SetAutoSimulate(bool autoSimulate) { _autoSimulate = autoSimulate; }

  // One step of `dt` seconds: moves, simulation, pose write-back, contact calls.
  void Simulate(float dt);
  // Brings every collider and body to its object's pose now (queries do this themselves).
  void SyncTransforms();
  // Puts every collider and body, in join order, into a fresh simulation: what follows depends on
  // what the scene holds, not on the steps it has taken (contact caches, broadphase tree, solver).
  void ForgetHistory();

  // The nearest hit along the ray within maxDistance (clamped to kMaxQueryDistance).
  bool Raycast(const Vector3& origin, const Vector3& direction, float maxDistance, RaycastHit& hit,
               LayerMask mask = AllLayers, QueryTriggers triggers = QueryTriggers::UseGlobal);
  // Every collider the ray meets, one hit each, in no particular order. Replaces the contents of
  // `hits`; returns their number.
  int RaycastAll(const Vector3& origin, const Vector3& direction, float maxDistance, std::vector<RaycastHit>& hits,
                 LayerMask mask = AllLayers, QueryTriggers triggers = QueryTriggers::UseGlobal);
  // Colliders touching the sphere, written to `results` in no particular order; returns how many were
  // written. When `results` is full the rest are dropped.
  int OverlapSphere(const Vector3& center, float radius, std::span<Collider*> results, LayerMask mask = AllLayers,
                    QueryTriggers triggers = QueryTriggers::UseGlobal);
  // The first collider a sphere of `radius` meets when swept from `origin` along `direction`;
  // colliders it overlaps at the start are passed through.
  bool SphereCast(const Vector3& origin, float radius, const Vector3& direction, float maxDistance, RaycastHit& hit,
                  LayerMask mask = AllLayers, QueryTriggers triggers = QueryTriggers::UseGlobal);

  // The capsule of the casts below is every point within `radius` of the segment point1–point2 (the
  // centres of its end spheres).
  // The first collider the capsule meets when swept along `direction`; colliders it overlaps at the
  // start, and `ignore`, are passed through. hit.distance is how far the capsule moved.
  bool CapsuleCast(const Vector3& point1, const Vector3& point2, float radius, const Vector3& direction,
                   float maxDistance, RaycastHit& hit, LayerMask mask = AllLayers,
                   QueryTriggers triggers = QueryTriggers::UseGlobal, const Collider* ignore = nullptr);
  // Colliders the capsule overlaps (touching does not count), each with the way out, written to
  // `results` in no particular order; returns how many were written. A full buffer drops the rest.
  // Exact shapes, like OverlapSphere.
  int OverlapCapsule(const Vector3& point1, const Vector3& point2, float radius, std::span<Penetration> results,
                     LayerMask mask = AllLayers, QueryTriggers triggers = QueryTriggers::UseGlobal,
                     const Collider* ignore = nullptr);

  size_t ColliderCount() const;
  size_t RigidbodyCount() const;

 private:
  friend class Collider;
  friend class Rigidbody;
  friend class detail::PhysicsImpl;

  World& _world;
  std::string _name;
  bool _queriesHitTriggers = true;
  bool _autoSimulate = true;
  std::unique_ptr<detail::PhysicsImpl> _impl;
};

}  // namespace engine
