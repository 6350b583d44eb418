#pragma once
// Bullet side of the physics scene. Included only by the physics sources.

#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>
#include <btBulletDynamicsCommon.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/object.h"
#include "engine/physics/collider.h"
#include "engine/physics/physics_scene.h"
#include "engine/physics/rigidbody.h"
#include "engine/scene_object.h"

namespace engine::detail {

struct BodyEntry;

// The collider's fields as last applied.
struct ShapeParams {
  ColliderShape shape = ColliderShape::Box;
  Vector3 size{1.0f};
  float radius = 0.5f;
  float height = 2.0f;
  Vector3 center{0.0f};
  bool isTrigger = false;
  bool operator==(const ShapeParams&) const = default;
};

struct ColliderEntry {
  Collider* collider = nullptr;
  BodyEntry* body = nullptr;  // the rigid body it moves with
  int childIndex = -1;        // in the body's compound shape; -1: own collision object
  ShapeParams params;
  Vector3 scale{1.0f};
  std::unique_ptr<btCollisionShape> shape;
  std::unique_ptr<btCollisionObject> object;
  // World pose of the shape's centre and its scaled dimensions, for exact overlap tests.
  Vector3 position{0.0f};
  Quaternion rotation{1.0f, 0.0f, 0.0f, 0.0f};
  Vector3 localPosition{0.0f};  // compound child: pose relative to the body
  Quaternion localRotation{1.0f, 0.0f, 0.0f, 0.0f};
  Vector3 halfExtents{0.5f};
  float radius = 0.5f;
  float halfSegment = 0.0f;  // capsule: half the distance between its sphere centres
  uint64_t syncedAt = 0;
  size_t index = 0;
};

struct BodyEntry {
  Rigidbody* rb = nullptr;
  std::unique_ptr<btCompoundShape> compound;
  std::unique_ptr<btRigidBody> body;
  std::vector<ColliderEntry*> children;  // solid colliders, by compound child index
  std::vector<ColliderEntry*> triggers;  // trigger colliders that follow it
  Vector3 position{0.0f};
  Quaternion rotation{1.0f, 0.0f, 0.0f, 0.0f};
  uint64_t syncedAt = 0;
  bool removing = false;
  bool hasMovePosition = false;
  bool hasMoveRotation = false;
  Vector3 movePosition{0.0f};
  Quaternion moveRotation{1.0f, 0.0f, 0.0f, 0.0f};
  Vector3 velocityBeforeStep{0.0f};
  size_t index = 0;
};

class PhysicsImpl {
 public:
  PhysicsImpl(PhysicsScene& scene, World& world);
  ~PhysicsImpl();

  void AddCollider(Collider& c, BodyEntry* body);
  // With `endContacts`, trigger contacts of the collider end now (exit calls); without, it is being
  // re-added and keeps them.
  void RemoveCollider(Collider& c, bool endContacts);
  void AddBody(Rigidbody& rb);
  void ForgetHistory();
  void RemoveBody(Rigidbody& rb);
  void UpdateBodyState(BodyEntry& b);
  // After a change of mass, kind, gravity or rotation freeze.
  void UpdateBodyInWorld(BodyEntry& b) { AddBodyToWorld(b); }
  void TeleportBody(BodyEntry& b, const Vector3& position, const Quaternion& rotation);

  void Simulate(float dt);
  void Sync();

  bool Raycast(const Vector3& origin, const Vector3& direction, float maxDistance, RaycastHit& hit, LayerMask mask,
               bool triggers);
  int RaycastAll(const Vector3& origin, const Vector3& direction, float maxDistance, std::vector<RaycastHit>& hits,
                 LayerMask mask, bool triggers);
  int OverlapSphere(const Vector3& center, float radius, std::span<Collider*> results, LayerMask mask, bool triggers);
  bool SphereCast(const Vector3& origin, float radius, const Vector3& direction, float maxDistance, RaycastHit& hit,
                  LayerMask mask, bool triggers);

  bool CapsuleCast(const Vector3& point1, const Vector3& point2, float radius, const Vector3& direction,
                   float maxDistance, RaycastHit& hit, LayerMask mask, bool triggers, const Collider* ignore);
  int OverlapCapsule(const Vector3& point1, const Vector3& point2, float radius, std::span<Penetration> results,
                     LayerMask mask, bool triggers, const Collider* ignore);

  btDiscreteDynamicsWorld& DynamicsWorld() { return *_world; }
  size_t ColliderCount() const { return _colliders.size(); }
  size_t BodyCount() const { return _bodies.size(); }
  PhysicsScene& Scene() { return _scene; }

  // The collider behind a collision object (and compound child index).
  static ColliderEntry* Resolve(const btCollisionObject* object, int childIndex);
  static BodyEntry* OwnerBody(const btCollisionObject* object);
  static bool Accepts(const ColliderEntry& e, LayerMask mask, bool triggers);
  // Negative inside the collider, zero on its surface.
  static float SignedDistance(const ColliderEntry& e, const Vector3& point);
  // The point of segment a–b with the least signed distance to the collider (signed distances of
  // convex shapes are convex along a line).
  static Vector3 ClosestOnSegment(const ColliderEntry& e, const Vector3& a, const Vector3& b);
  // Unit direction away from the collider at `point` (inside or out).
  static Vector3 OutwardNormal(const ColliderEntry& e, const Vector3& point);
  // The nearest enabled rigid body on the collider's object or its parents.
  static Rigidbody* FindBody(const Collider& c);

 private:
  // Ordered by the colliders' join order, so contact calls come in the same order on every peer.
  struct Pair {
    Collider* a;  // joined first
    Collider* b;
    uint64_t orderA;
    uint64_t orderB;
    bool trigger;
    float distance;
    Vector3 point;
    Vector3 normalOnB;  // from b towards a
    bool operator<(const Pair& o) const { return orderA != o.orderA ? orderA < o.orderA : orderB < o.orderB; }
    bool SameAs(const Pair& o) const { return a == o.a && b == o.b; }
  };
  enum class EventKind { Enter, Stay, Exit, Collision };
  struct Event {
    EventKind kind;
    Ref<Collider> a;
    Ref<Collider> b;
    Pair pair;
  };

  void MakeBulletWorld(const btVector3& gravity);
  void BuildShape(ColliderEntry& e);
  // Calls fn(ColliderEntry&) for each collider whose broadphase box meets [lo, hi].
  template <class Fn>
  void ForEachInBox(const Vector3& lo, const Vector3& hi, Fn&& fn);
  void ComputePose(ColliderEntry& e, Vector3& position, Quaternion& rotation, Vector3& scale) const;
  void RebuildCompound(BodyEntry& b);
  void AddBodyToWorld(BodyEntry& b);
  void RefreshChangedColliders();
  void ApplyMoves();
  void WriteBack();
  void FindContacts();
  void Deliver(std::vector<Event>& events);
  void SendTrigger(TriggerPhase phase, Collider& self, Rigidbody* selfBody, Collider& other);
  void SendCollision(Collider& self, Collider& other, const Pair& pair, bool selfIsA);
  Vector3 BodyVelocity(const Collider& c) const;

  PhysicsScene& _scene;
  World& _world_;
  std::unique_ptr<btDefaultCollisionConfiguration> _config;
  std::unique_ptr<btCollisionDispatcher> _dispatcher;
  std::unique_ptr<btDbvtBroadphase> _broadphase;
  std::unique_ptr<btSequentialImpulseConstraintSolver> _solver;
  std::unique_ptr<btOverlapFilterCallback> _filter;
  std::unique_ptr<btDiscreteDynamicsWorld> _world;

  std::vector<std::unique_ptr<ColliderEntry>> _colliders;
  std::vector<std::unique_ptr<BodyEntry>> _bodies;
  uint64_t _syncedVersion = ~uint64_t{0};
  std::vector<Pair> _pairs;    // touching now, sorted
  std::vector<Pair> _current;  // scratch
  std::vector<Event> _events;
  std::vector<const btDbvtNode*> _stack;
};

}  // namespace engine::detail
