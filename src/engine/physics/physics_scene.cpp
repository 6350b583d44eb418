/*
 * Runs a physics scene on a Bullet world. Colliders and rigid bodies are held as entries that
 * Bullet's objects point back to: a body's solid colliders become children of its compound shape,
 * while triggers and static colliders get a collision object of their own. A step carries
 * transforms into Bullet, simulates, writes dynamic poses back, compares the contacts with those
 * of the step before and then calls the handlers. Queries first bring in changed transforms, so
 * they see moves made since the last step. Removal reorders the entry lists and handlers may
 * destroy components, so loops that rejoin colliders or call out work from copies, indexes or
 * handles.
 */
#include "engine/physics/physics_scene.h"

#include <algorithm>
#include <cmath>

#include "engine/physics/physics_internal.h"
#include "engine/world.h"

namespace engine {

namespace detail {

namespace {

// userIndex of a collision object: what its user pointer is.
constexpr int kOwnObject = 0;  // a ColliderEntry
constexpr int kBodyObject = 1;  // a BodyEntry
// userIndex2 flags: moves with a rigid body, so it may touch anything; solid and never moved by the
// simulation (static, or on a kinematic body), so two of these have nothing to report or resolve.
constexpr int kMoves = 1;
constexpr int kSolidStill = 2;
// Contact points this deep start a touch; a touch lasts while they stay within kKeepDistance, so a
// body resting on the floor does not flicker in and out of contact.
constexpr float kTouchDistance = 0.0f;
// A gap of 0.005 keeps an existing touch alive but starts none; points farther apart than this are
// dropped before pairs are formed.
constexpr float kKeepDistance = 0.01f;
// Slack for a compound child's pose relative to its body: a child that merely follows its body
// comes out slightly different through rounding, and an exact comparison would update the compound
// on such moves.
constexpr float kPoseTolerance = 1e-5f;

btVector3 ToBt(const Vector3& v) { return {v.x, v.y, v.z}; }
Vector3 FromBt(const btVector3& v) { return {v.x(), v.y(), v.z()}; }
// Bullet's constructor takes w last and glm's takes it first, hence the different order in the two
// quaternion conversions.
btQuaternion ToBt(const Quaternion& q) { return {q.x, q.y, q.z, q.w}; }
Quaternion FromBt(const btQuaternion& q) { return Quaternion(q.w(), q.x(), q.y(), q.z()); }
btTransform ToBt(const Vector3& p, const Quaternion& q) { return btTransform(ToBt(q), ToBt(p)); }

bool Near(const Vector3& a, const Vector3& b) {
  const Vector3 d = glm::abs(a - b);
  return d.x <= kPoseTolerance && d.y <= kPoseTolerance && d.z <= kPoseTolerance;
}
// q and -q are the same rotation, so the sign is dropped. The dot product is the cosine of half
// the angle between the two, so this tolerance lets through a difference of about half a degree.
bool Near(const Quaternion& a, const Quaternion& b) { return std::abs(glm::dot(a, b)) >= 1.0f - kPoseTolerance; }

// The newest change stamp on the transform or an ancestor, because moving a parent also moves what
// hangs below it. Sync compares it with an entry's syncedAt to decide whether the pose must be
// read again.
uint64_t ChainStamp(const Transform& t) {
  uint64_t stamp = 0;
  for (const Transform* at = &t; at; at = at->Parent()) stamp = std::max(stamp, at->ChangedAt());
  return stamp;
}

// Source of Collider::_order, held in the world's statics; it starts at 1 because 0 marks a
// collider that has no number yet.
struct ColliderOrder {
  uint64_t next = 1;
};

// The values must stay in the field order of ShapeParams: swapping radius with height, or size
// with center, would still compile.
ShapeParams ParamsOf(const Collider& c) {
  return {c.shape, c.size, c.radius, c.height, c.center, c.isTrigger};
}

// Contact pairs are made only where one side moves with a rigid body, where a trigger or a dynamic
// body takes part, and never inside one body. Crowds of kinematic bodies (monsters) thus cost no
// narrow phase among themselves or against the level.
struct PairFilter final : btOverlapFilterCallback {
  // Worked through with the flags: a kinematic body (3) against the level (2) shares kSolidStill
  // and is refused; a dynamic body (1) against the level has one mover and no shared still bit, so
  // it passes; a static trigger (0) meets a kinematic body (3) but not the level.
  bool needBroadphaseCollision(btBroadphaseProxy* p0, btBroadphaseProxy* p1) const override {
    const auto* a = static_cast<const btCollisionObject*>(p0->m_clientObject);
    const auto* b = static_cast<const btCollisionObject*>(p1->m_clientObject);
    if (((a->getUserIndex2() | b->getUserIndex2()) & kMoves) == 0) return false;
    if ((a->getUserIndex2() & b->getUserIndex2() & kSolidStill) != 0) return false;
    const BodyEntry* body = PhysicsImpl::OwnerBody(a);
    // A null owner means the first object belongs to no body, so the two cannot share one.
    return !body || body != PhysicsImpl::OwnerBody(b);
  }
};

// A coarse test before the shape is cast against. A body's children may differ in layer, so a body
// always passes and addSingleResult applies Accepts to the child that was hit.
bool ObjectMayMatch(const btBroadphaseProxy* proxy, LayerMask mask, bool triggers) {
  const auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
  if (o->getUserIndex() != kOwnObject) return true;  // a body's children are checked one by one
  return PhysicsImpl::Accepts(*static_cast<const ColliderEntry*>(o->getUserPointer()), mask, triggers);
}

struct RayQuery final : btCollisionWorld::RayResultCallback {
  LayerMask mask;
  bool triggers;
  Vector3 origin;
  Vector3 direction;
  float length;
  // When set, accepted hits are appended here in the order Bullet reports them, not by distance,
  // and best and found stay untouched.
  std::vector<RaycastHit>* all = nullptr;
  RaycastHit best;
  bool found = false;

  RayQuery(LayerMask m, bool t, const Vector3& o, const Vector3& d, float l)
      : mask(m), triggers(t), origin(o), direction(d), length(l) {
    // Selects Bullet's GJK caster for convex shapes in place of its default sub-simplex one.
    m_flags = btTriangleRaycastCallback::kF_UseGjkConvexCastRaytest;
  }
  bool needsCollision(btBroadphaseProxy* proxy) const override { return ObjectMayMatch(proxy, mask, triggers); }
  btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normalInWorldSpace) override {
    // For a compound shape Bullet puts the child index into m_triangleIndex; a plain shape comes
    // without shape info and gives -1.
    const int child = r.m_localShapeInfo ? r.m_localShapeInfo->m_triangleIndex : -1;
    const ColliderEntry* e = PhysicsImpl::Resolve(r.m_collisionObject, child);
    // A collider that contains the ray's origin, or has it on its surface, is not hit. Leaving the
    // closest fraction unchanged keeps the ray's reach, so a refused collider does not hide those
    // behind it.
    if (!e || !PhysicsImpl::Accepts(*e, mask, triggers) || PhysicsImpl::SignedDistance(*e, origin) <= 0.0f)
      return m_closestHitFraction;
    btVector3 n = normalInWorldSpace ? r.m_hitNormalLocal
                                     : r.m_collisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
    RaycastHit hit;
    // The fraction runs over the whole cast: 0.25 of a ray 40 long is a hit at distance 10.
    hit.distance = r.m_hitFraction * length;
    hit.point = origin + direction * hit.distance;
    hit.normal = n.length2() > 0 ? FromBt(n.normalized()) : -direction;
    hit.collider = e->collider;
    // The fraction stays as it was here, since shortening the ray to this hit would lose the
    // colliders farther along it.
    if (all) {
      all->push_back(hit);
      return m_closestHitFraction;
    }
    best = hit;
    found = true;
    m_collisionObject = r.m_collisionObject;
    // Cuts the ray at this hit, so a later result replaces it only when it is nearer.
    m_closestHitFraction = r.m_hitFraction;
    return r.m_hitFraction;
  }
};

// Keeps the nearest accepted hit of a swept sphere, for which a equals b, or of a swept capsule.
struct SweepQuery final : btCollisionWorld::ConvexResultCallback {
  LayerMask mask;
  bool triggers;
  // The swept shape at the start: the points within `radius` of segment a–b.
  Vector3 a;
  Vector3 b;
  float radius;
  float length;
  const Collider* ignore;
  RaycastHit best;
  bool found = false;

  SweepQuery(LayerMask m, bool t, const Vector3& a_, const Vector3& b_, float r, float l, const Collider* i)
      : mask(m), triggers(t), a(a_), b(b_), radius(r), length(l), ignore(i) {}
  bool needsCollision(btBroadphaseProxy* proxy) const override { return ObjectMayMatch(proxy, mask, triggers); }
  btScalar addSingleResult(btCollisionWorld::LocalConvexResult& r, bool normalInWorldSpace) override {
    const int child = r.m_localShapeInfo ? r.m_localShapeInfo->m_triangleIndex : -1;
    const ColliderEntry* e = PhysicsImpl::Resolve(r.m_hitCollisionObject, child);
    // Colliders already touched at the start are skipped, judged by exact distance: with radius
    // 0.5 and the segment passing 0.4 from a wall, the wall is not reported. OverlapCapsule is the
    // query that finds those.
    if (!e || e->collider == ignore || !PhysicsImpl::Accepts(*e, mask, triggers) ||
        PhysicsImpl::SignedDistance(*e, PhysicsImpl::ClosestOnSegment(*e, a, b)) <= radius)
      return m_closestHitFraction;
    btVector3 n = normalInWorldSpace ? r.m_hitNormalLocal
                                     : r.m_hitCollisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
    best.distance = r.m_hitFraction * length;
    // Despite its name the value is used as a world position, which is what Bullet supplies for
    // sweeps against convex shapes.
    best.point = FromBt(r.m_hitPointLocal);
    best.normal = n.length2() > 0 ? FromBt(n.normalized()) : Vector3(0.0f);
    best.collider = e->collider;
    found = true;
    m_closestHitFraction = r.m_hitFraction;
    return r.m_hitFraction;
  }
};

// The rotation taking the capsule shape's local y axis onto `axisDir` (unit).
btQuaternion CapsuleRotation(const Vector3& axisDir) {
  const float d = glm::dot(axis::Up, axisDir);
  if (d > 1.0f - 1e-6f) return btQuaternion(0, 0, 0, 1);
  // For opposite directions the turning axis is not unique, so a half turn about x is picked.
  if (d < -1.0f + 1e-6f) return btQuaternion(btVector3(1, 0, 0), SIMD_PI);
  return ToBt(glm::rotation(axis::Up, axisDir));
}

}  // namespace

// ---------------------------------------------------------------------------------------------

PhysicsImpl::PhysicsImpl(PhysicsScene& scene, World& world) : _scene(scene), _world_(world) {
  // The configuration and the filter are made once and outlive each rebuild by MakeBulletWorld,
  // which creates the other parts anew.
  _config = std::make_unique<btDefaultCollisionConfiguration>();
  _filter = std::make_unique<PairFilter>();
  MakeBulletWorld(btVector3(0.0f, -9.81f, 0.0f));
}

void PhysicsImpl::MakeBulletWorld(const btVector3& gravity) {
  // The world holds plain pointers to the solver, broadphase and dispatcher, so it is destroyed
  // before them and created after them.
  _world.reset();
  _solver.reset();
  _broadphase.reset();
  _dispatcher.reset();
  _dispatcher = std::make_unique<btCollisionDispatcher>(_config.get());
  _broadphase = std::make_unique<btDbvtBroadphase>();
  _solver = std::make_unique<btSequentialImpulseConstraintSolver>();
  // Must be in place before objects are added, because the broadphase asks the filter as pairs
  // form.
  _broadphase->getOverlappingPairCache()->setOverlapFilterCallback(_filter.get());
  _world = std::make_unique<btDiscreteDynamicsWorld>(_dispatcher.get(), _broadphase.get(), _solver.get(), _config.get());
  _world->setGravity(gravity);
}

// Takes everything out, builds a fresh Bullet world and puts the objects back in join order, so
// its tree, cached contacts and solver state no longer depend on earlier additions and removals.
// _pairs is left alone: triggers that keep touching get a stay call next step, not a second enter.
void PhysicsImpl::ForgetHistory() {
  struct Item {
    uint64_t order;
    btCollisionObject* object;
    btRigidBody* body;
  };
  // A body sorts by the earliest of its colliders: with colliders 7 and 3 it goes before a static
  // collider numbered 5. A body without colliders gets the largest value and goes last.
  const auto orderOf = [](const BodyEntry& b) {
    uint64_t order = ~uint64_t{0};
    for (const auto* list : {&b.children, &b.triggers})
      for (const ColliderEntry* e : *list) order = std::min(order, e->collider->_order);
    return order;
  };
  std::vector<Item> items;
  for (auto& e : _colliders)
    if (e->object && e->object->getBroadphaseHandle()) items.push_back({e->collider->_order, e->object.get(), nullptr});
  for (auto& b : _bodies)
    if (b->body->isInWorld()) items.push_back({orderOf(*b), nullptr, b->body.get()});
  // Bodies without colliders tie, and the stable sort leaves them in list order.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.order < b.order; });
  for (const Item& i : items) {
    if (i.body)
      _world->removeRigidBody(i.body);
    else
      _world->removeCollisionObject(i.object);
  }
  // getGravity returns by value, so the argument outlives the old world that is destroyed inside
  // the call.
  MakeBulletWorld(_world->getGravity());
  for (const Item& i : items) {
    if (i.body)
      _world->addRigidBody(i.body, btBroadphaseProxy::DefaultFilter, btBroadphaseProxy::AllFilter);
    else
      _world->addCollisionObject(i.object, btBroadphaseProxy::DefaultFilter, btBroadphaseProxy::AllFilter);
  }
}

PhysicsImpl::~PhysicsImpl() {
  // Components outliving their scene forget it.
  for (auto& e : _colliders) {
    if (e->object) _world->removeCollisionObject(e->object.get());
    // The collider's destructor looks at _scene, so clearing it keeps a later destruction from
    // calling into this scene.
    e->collider->_entry = nullptr;
    e->collider->_scene = nullptr;
  }
  for (auto& b : _bodies) {
    _world->removeRigidBody(b->body.get());
    b->rb->_entry = nullptr;
    b->rb->_scene = nullptr;
  }
  // The entries own the shapes and collision objects, which were all taken out of the world above.
  // The world then goes while the parts it points to still exist.
  _colliders.clear();
  _bodies.clear();
  _world.reset();
}

// Turns a Bullet object back into a collider entry, using the user index to tell what the user
// pointer is. Null means the hit cannot be assigned, and callers drop it.
ColliderEntry* PhysicsImpl::Resolve(const btCollisionObject* object, int childIndex) {
  if (!object) return nullptr;
  if (object->getUserIndex() == kOwnObject) return static_cast<ColliderEntry*>(object->getUserPointer());
  auto* body = static_cast<BodyEntry*>(object->getUserPointer());
  if (childIndex >= 0 && static_cast<size_t>(childIndex) < body->children.size())
    return body->children[static_cast<size_t>(childIndex)];
  // Without a usable child index the answer is certain only when the body has a single solid
  // collider.
  return body->children.size() == 1 ? body->children.front() : nullptr;
}

// The body a collision object moves with, also for a trigger that has its own object; null for a
// static collider.
BodyEntry* PhysicsImpl::OwnerBody(const btCollisionObject* object) {
  if (object->getUserIndex() == kBodyObject) return static_cast<BodyEntry*>(object->getUserPointer());
  return static_cast<const ColliderEntry*>(object->getUserPointer())->body;
}

// The layer is read from the owner at once, whereas the trigger flag is the one last applied,
// which follows the public field only when the collider is added again.
bool PhysicsImpl::Accepts(const ColliderEntry& e, LayerMask mask, bool triggers) {
  return (mask & MaskOf(e.collider->Owner().Layer())) != 0 && (triggers || !e.params.isTrigger);
}

namespace {
// Most boxes are not turned; rotating by the identity would give the same vectors, at a cost the
// overlap tests pay many times a tick.
bool Unturned(const ColliderEntry& e) { return e.rotation == Quaternion(1.0f, 0.0f, 0.0f, 0.0f); }
}  // namespace

float PhysicsImpl::SignedDistance(const ColliderEntry& e, const Vector3& point) {
  switch (e.params.shape) {
    case ColliderShape::Sphere: return glm::length(point - e.position) - e.radius;
    case ColliderShape::Capsule: {
      const Vector3 axisDir = e.rotation * axis::Up;
      // The point on the capsule's inner segment nearest to the query point; the clamp puts points
      // beyond an end onto that end's sphere centre.
      const float t = std::clamp(glm::dot(point - e.position, axisDir), -e.halfSegment, e.halfSegment);
      return glm::length(point - (e.position + axisDir * t)) - e.radius;
    }
    case ColliderShape::Box: {
      const Vector3 local = Unturned(e) ? point - e.position : glm::inverse(e.rotation) * (point - e.position);
      // How far the point lies past the faces on each axis. With half extents 1, local (4, 5, 0)
      // gives (3, 4, -1) and distance 5; local (0.5, 0, 0) gives (-0.5, -1, -1), so the outside
      // part is 0 and the result is -0.5, the depth to the nearest face.
      const Vector3 q = glm::abs(local) - e.halfExtents;
      const float outside = glm::length(glm::max(q, Vector3(0.0f)));
      const float inside = std::min(std::max(q.x, std::max(q.y, q.z)), 0.0f);
      return outside + inside;
    }
  }
  return 0.0f;
}

Vector3 PhysicsImpl::ClosestOnSegment(const ColliderEntry& e, const Vector3& a, const Vector3& b) {
  const Vector3 ab = b - a;
  // Sphere sweeps pass the same point twice and leave here after no distance call at all.
  if (glm::dot(ab, ab) < 1e-12f) return a;
  // Golden-section search; 48 rounds narrow the span below 1e-9 of its length.
  constexpr float kInvPhi = 0.6180339887f;
  float lo = 0.0f, hi = 1.0f;
  // The probes split the span so that one of them can be reused after each round, which then needs
  // only one new distance. Starting from 0.382 and 0.618, dropping the top leaves [0, 0.618] with
  // the old lower probe as the new upper one and a fresh probe at 0.236.
  float t1 = hi - kInvPhi * (hi - lo), t2 = lo + kInvPhi * (hi - lo);
  float d1 = SignedDistance(e, a + ab * t1), d2 = SignedDistance(e, a + ab * t2);
  for (int i = 0; i < 48; ++i) {
    // Convexity is what allows a part to be dropped: if the lower probe is no farther than the
    // upper, a minimum lies at or below the upper one.
    if (d1 <= d2) {
      hi = t2;
      t2 = t1;
      d2 = d1;
      t1 = hi - kInvPhi * (hi - lo);
      d1 = SignedDistance(e, a + ab * t1);
    } else {
      lo = t1;
      t1 = t2;
      d1 = d2;
      t2 = lo + kInvPhi * (hi - lo);
      d2 = SignedDistance(e, a + ab * t2);
    }
  }
  // The ends are where a flat minimum or one at the end lies exactly.
  const float mid = 0.5f * (lo + hi);
  Vector3 best = a + ab * mid;
  float bestDistance = SignedDistance(e, best);
  for (const Vector3& end : {a, b}) {
    const float d = SignedDistance(e, end);
    if (d < bestDistance) {
      bestDistance = d;
      best = end;
    }
  }
  return best;
}

Vector3 PhysicsImpl::OutwardNormal(const ColliderEntry& e, const Vector3& point) {
  // At the exact centre or on the capsule's axis no direction stands out, so the fallback avoids
  // dividing by zero.
  auto unitOr = [](const Vector3& v, const Vector3& fallback) {
    const float len = glm::length(v);
    return len > 1e-6f ? v / len : fallback;
  };
  switch (e.params.shape) {
    case ColliderShape::Sphere: return unitOr(point - e.position, axis::Up);
    case ColliderShape::Capsule: {
      const Vector3 axisDir = e.rotation * axis::Up;
      const float t = std::clamp(glm::dot(point - e.position, axisDir), -e.halfSegment, e.halfSegment);
      return unitOr(point - (e.position + axisDir * t), axis::Up);
    }
    case ColliderShape::Box: {
      const Vector3 local = Unturned(e) ? point - e.position : glm::inverse(e.rotation) * (point - e.position);
      const Vector3 q = glm::abs(local) - e.halfExtents;
      Vector3 n(0.0f);
      // A point exactly on a face counts as inside here, since its difference to the clamped point
      // would be zero and give no direction.
      if (q.x > 0.0f || q.y > 0.0f || q.z > 0.0f) {
        n = local - glm::clamp(local, -e.halfExtents, e.halfExtents);
      } else {
        // Inside: out through the nearest face.
        const int i = q.x >= q.y && q.x >= q.z ? 0 : (q.y >= q.z ? 1 : 2);
        // The largest q marks the nearest face: with half extents 1, local (0.2, -0.9, 0.1) gives
        // q (-0.8, -0.1, -0.9), so y is chosen and the normal is (0, -1, 0) before it is turned
        // into world space.
        n[i] = local[i] < 0.0f ? -1.0f : 1.0f;
      }
      return unitOr(e.rotation * n, axis::Up);
    }
  }
  return axis::Up;
}

// Only bodies with an entry count, so registration order matters: AddBody sets the entry before it
// moves colliders over, and RemoveBody clears it before they join again.
Rigidbody* PhysicsImpl::FindBody(const Collider& c) {
  for (const SceneObject* o = &c.Owner(); o; o = o->Parent())
    for (const auto& component : o->Components())
      if (auto* rb = dynamic_cast<Rigidbody*>(component.get()); rb && rb->_entry) return rb;
  return nullptr;
}

// Uses the center last applied, not the collider's live field. The scale is made positive so that
// mirrored objects still give positive dimensions.
void PhysicsImpl::ComputePose(ColliderEntry& e, Vector3& position, Quaternion& rotation, Vector3& scale) const {
  const Transform& t = e.collider->GetTransform();
  position = t.TransformPoint(e.params.center);
  rotation = t.Rotation();
  scale = glm::abs(t.LossyScale());
}

void PhysicsImpl::BuildShape(ColliderEntry& e) {
  const ShapeParams& p = e.params;
  const Vector3& s = e.scale;
  switch (p.shape) {
    case ColliderShape::Box: {
      // The lower limit keeps a flat or zero-sized box from having no thickness.
      e.halfExtents = glm::max(glm::abs(p.size) * 0.5f * s, Vector3(1e-4f));
      auto box = std::make_unique<btBoxShape>(ToBt(e.halfExtents));
      const float smallest = std::min(e.halfExtents.x, std::min(e.halfExtents.y, e.halfExtents.z));
      // Thin boxes get a smaller collision margin than the usual 0.04: a smallest half extent of
      // 0.05 gives 0.01, and from 0.2 upwards it stays at 0.04. The outer size does not change, as
      // btBoxShape takes the margin off its inner extents.
      box->setMargin(std::min(0.04f, smallest * 0.2f));
      e.shape = std::move(box);
      break;
    }
    case ColliderShape::Sphere:
      // A sphere cannot be stretched, so the largest axis scale sets its radius.
      e.radius = std::max(std::abs(p.radius) * std::max(s.x, std::max(s.y, s.z)), 1e-4f);
      e.halfSegment = 0.0f;
      e.shape = std::make_unique<btSphereShape>(e.radius);
      break;
    case ColliderShape::Capsule:
      e.radius = std::max(std::abs(p.radius) * std::max(s.x, s.z), 1e-4f);
      // Height 2 and radius 0.5 at scale 1 leave 0.5, so the sphere centres are 1 apart. A height
      // below twice the radius, such as 0.8 with radius 0.5, is clamped to 0 and the capsule
      // becomes a sphere.
      e.halfSegment = std::max(0.0f, std::abs(p.height) * s.y * 0.5f - e.radius);
      e.shape = std::make_unique<btCapsuleShape>(e.radius, 2.0f * e.halfSegment);
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// Registration

void PhysicsImpl::AddCollider(Collider& c, BodyEntry* body) {
  // The collider must not be in a scene yet; callers that re-add it call RemoveCollider first. The
  // entry lives on the heap, so the pointers Bullet and the collider keep to it stay valid when
  // the list grows or is reordered.
  auto owned = std::make_unique<ColliderEntry>();
  ColliderEntry& e = *owned;
  e.collider = &c;
  e.body = body;
  e.params = ParamsOf(c);
  ComputePose(e, e.position, e.rotation, e.scale);
  BuildShape(e);
  // The pose was read just now, so the next Sync need not read it again unless something moves.
  e.syncedAt = _world_.TransformVersion();
  e.index = _colliders.size();
  _colliders.push_back(std::move(owned));
  // Given once and kept through later removals and joins, so contact order does not change when a
  // collider is rebuilt.
  if (c._order == 0) c._order = _world_.Statics<ColliderOrder>().next++;
  c._entry = &e;
  c._scene = &_scene;

  // A body's solid colliders share its compound. Its triggers need an object of their own, because
  // the no-response flag applies to a whole collision object and would also switch off the solid
  // shapes.
  if (body && !e.params.isTrigger) {
    body->children.push_back(&e);
    RebuildCompound(*body);
    return;
  }
  e.object = std::make_unique<btCollisionObject>();
  btCollisionObject& o = *e.object;
  o.setCollisionShape(e.shape.get());
  o.setWorldTransform(ToBt(e.position, e.rotation));
  int flags = body ? btCollisionObject::CF_KINEMATIC_OBJECT : btCollisionObject::CF_STATIC_OBJECT;
  if (e.params.isTrigger) flags |= btCollisionObject::CF_NO_CONTACT_RESPONSE;
  o.setCollisionFlags(flags);
  // Bullet skips pairs in which neither object is active, so staying awake keeps resting contacts
  // reported.
  o.setActivationState(DISABLE_DEACTIVATION);
  o.setUserPointer(&e);
  o.setUserIndex(kOwnObject);
  // A body's trigger counts as a mover without being solid, so it meets the level and kinematic
  // bodies too; a static trigger meets only movers.
  o.setUserIndex2(body ? kMoves : e.params.isTrigger ? 0 : kSolidStill);
  if (body) body->triggers.push_back(&e);
  // Group and mask decide nothing here: the pair filter and the query callbacks take the place of
  // Bullet's test of them.
  _world->addCollisionObject(&o, btBroadphaseProxy::DefaultFilter, btBroadphaseProxy::AllFilter);
}

void PhysicsImpl::RemoveCollider(Collider& c, bool endContacts) {
  ColliderEntry* e = c._entry;
  if (!e) return;
  // Read before the entry is freed, because AttachedRigidbody finds nothing afterwards and the
  // exit calls below still need the body.
  Rigidbody* selfBody = e->body ? e->body->rb : nullptr;
  if (BodyEntry* b = e->body) {
    if (e->object) {
      std::erase(b->triggers, e);
    } else {
      std::erase(b->children, e);
      // The remaining children need new indexes. During RemoveBody this is skipped, as the
      // compound is about to go and would be rebuilt once per collider for nothing.
      if (!b->removing) RebuildCompound(*b);
    }
  }
  if (e->object) _world->removeCollisionObject(e->object.get());
  const size_t index = e->index;
  // The last entry fills the gap, which makes removal cheap but means list order is not join
  // order.
  if (index != _colliders.size() - 1) {
    std::swap(_colliders[index], _colliders.back());
    _colliders[index]->index = index;
  }
  _colliders.pop_back();  // frees e
  c._entry = nullptr;
  c._scene = nullptr;

  if (!endContacts) return;
  std::vector<Event> ended;
  // Pairs leave the list before a handler runs, since handlers may add or remove colliders and
  // come back here. Solid pairs are dropped without a call, as they have no exit event.
  std::erase_if(_pairs, [&](const Pair& p) {
    if (p.a != &c && p.b != &c) return false;
    if (p.trigger) ended.push_back({EventKind::Exit, Ref<Collider>(p.a), Ref<Collider>(p.b), p});
    return true;
  });
  if (ended.empty() || _world_.IsShuttingDown()) return;
  for (Event& ev : ended) {
    Collider* a = ev.a.Get();
    Collider* b = ev.b.Get();
    if (!a || !b) continue;
    SendTrigger(TriggerPhase::Exit, *a, a == &c ? selfBody : a->AttachedRigidbody(), *b);
    // The first handler may have destroyed either collider, so both are read from their handles
    // again.
    if ((b = ev.b.Get()) && (a = ev.a.Get())) SendTrigger(TriggerPhase::Exit, *b, b == &c ? selfBody : b->AttachedRigidbody(), *a);
  }
}

void PhysicsImpl::AddBody(Rigidbody& rb) {
  auto owned = std::make_unique<BodyEntry>();
  BodyEntry& b = *owned;
  b.rb = &rb;
  // The false turns off the compound's internal box tree.
  b.compound = std::make_unique<btCompoundShape>(false);
  const Transform& t = rb.GetTransform();
  b.position = t.Position();
  b.rotation = t.Rotation();
  b.syncedAt = _world_.TransformVersion();
  // Without a motion state Bullet neither fetches nor publishes poses; TeleportBody, ApplyMoves
  // and WriteBack move them explicitly.
  btRigidBody::btRigidBodyConstructionInfo info(rb._mass, nullptr, b.compound.get());
  b.body = std::make_unique<btRigidBody>(info);
  b.body->setUserPointer(&b);
  b.body->setUserIndex(kBodyObject);
  b.body->setUserIndex2(kMoves);
  b.body->setActivationState(DISABLE_DEACTIVATION);
  b.body->setCenterOfMassTransform(ToBt(b.position, b.rotation));
  b.index = _bodies.size();
  _bodies.push_back(std::move(owned));
  rb._entry = &b;
  rb._scene = &_scene;
  AddBodyToWorld(b);

  // Colliders already enabled on it or below it now move with it.
  for (Collider* c : rb.Owner().GetAllInChildren<Collider>(true)) {
    // Leaves out colliders that are in no scene and those that a nearer body further down already
    // claims.
    if (!c->_scene || FindBody(*c) != &rb) continue;
    // The collider may sit in a different scene, so it is removed through its own; Join then finds
    // this body and enters its scene.
    c->_scene->_impl->RemoveCollider(*c, false);
    c->Join();
  }
}

void PhysicsImpl::RemoveBody(Rigidbody& rb) {
  BodyEntry* b = rb._entry;
  if (!b) return;
  b->removing = true;
  // A copy is needed because RemoveCollider erases from the body's own lists.
  std::vector<Collider*> colliders;
  for (ColliderEntry* e : b->children) colliders.push_back(e->collider);
  for (ColliderEntry* e : b->triggers) colliders.push_back(e->collider);
  for (Collider* c : colliders) RemoveCollider(*c, false);
  if (b->body->isInWorld()) _world->removeRigidBody(b->body.get());
  const size_t index = b->index;
  if (index != _bodies.size() - 1) {
    std::swap(_bodies[index], _bodies.back());
    _bodies[index]->index = index;
  }
  _bodies.pop_back();
  // Has to be cleared before the colliders join again, or FindBody would find this body once more.
  rb._entry = nullptr;
  rb._scene = nullptr;
  // They stay where they are, as static colliders or with a body further up.
  for (Collider* c : colliders) c->Join();
}

void PhysicsImpl::RebuildCompound(BodyEntry& b) {
  // The body leaves the world while its shape is exchanged, so that pairs and contacts cached for
  // the old children are discarded.
  if (b.body->isInWorld()) _world->removeRigidBody(b.body.get());
  auto compound = std::make_unique<btCompoundShape>(false, static_cast<int>(b.children.size()));
  const Quaternion inverse = glm::inverse(b.rotation);
  for (size_t i = 0; i < b.children.size(); ++i) {
    ColliderEntry& e = *b.children[i];
    e.childIndex = static_cast<int>(i);
    // World pose turned into the body's frame: for an unturned body at (10, 0, 0), a collider at
    // (10, 1, 0) gets the local position (0, 1, 0).
    e.localPosition = inverse * (e.position - b.position);
    e.localRotation = glm::normalize(inverse * e.rotation);
    compound->addChildShape(ToBt(e.localPosition, e.localRotation), e.shape.get());
  }
  // The body is switched to the new compound before the assignment below frees the old one.
  b.body->setCollisionShape(compound.get());
  b.compound = std::move(compound);
  // Also recomputes mass and inertia from the new set of children.
  AddBodyToWorld(b);
}

void PhysicsImpl::UpdateBodyState(BodyEntry& b) {
  btRigidBody& body = *b.body;
  const Rigidbody& rb = *b.rb;
  int flags = body.getCollisionFlags() & ~(btCollisionObject::CF_KINEMATIC_OBJECT | btCollisionObject::CF_STATIC_OBJECT);
  if (rb._kinematic) {
    // Zero mass means impulses cannot push the body, and clearing the velocities stops motion left
    // from when it was dynamic.
    body.setMassProps(0.0f, btVector3(0, 0, 0));
    flags |= btCollisionObject::CF_KINEMATIC_OBJECT;
    body.setLinearVelocity(btVector3(0, 0, 0));
    body.setAngularVelocity(btVector3(0, 0, 0));
  } else {
    // With no solid collider there is no shape to take inertia from, so each axis gets 0.4 times
    // the mass: 4 for a mass of 10.
    btVector3 inertia(1, 1, 1);
    if (b.compound->getNumChildShapes() > 0)
      b.compound->calculateLocalInertia(rb._mass, inertia);
    else
      inertia *= rb._mass * 0.4f;
    body.setMassProps(rb._mass, inertia);
  }
  // After setMassProps, which marks massless bodies static.
  body.setCollisionFlags(flags);
  // Read by the pair filter when the body enters the world (every state change re-adds it).
  body.setUserIndex2(rb._kinematic ? kMoves | kSolidStill : kMoves);
  if (rb._useGravity && !rb._kinematic) {
    body.setFlags(body.getFlags() & ~BT_DISABLE_WORLD_GRAVITY);
    body.setGravity(_world->getGravity());
  } else {
    // Zero gravity alone would not last: Bullet hands the world's gravity to a body when it is
    // added or when the world's gravity changes, unless this flag is set.
    body.setFlags(body.getFlags() | BT_DISABLE_WORLD_GRAVITY);
    body.setGravity(btVector3(0, 0, 0));
  }
  body.setAngularFactor(rb._freezeRotation ? 0.0f : 1.0f);
  // The zero factor only blocks new turning, so existing spin has to be stopped separately.
  if (rb._freezeRotation) body.setAngularVelocity(btVector3(0, 0, 0));
  // setMassProps changes only the local inertia; the solver uses the world-space tensor derived
  // from it here.
  body.updateInertiaTensor();
  body.activate(true);
}

// Leaving and entering again is what makes a state change count, because Bullet lists static and
// moving bodies separately on entry and the filter judges pairs as they form.
void PhysicsImpl::AddBodyToWorld(BodyEntry& b) {
  if (b.body->isInWorld()) _world->removeRigidBody(b.body.get());
  UpdateBodyState(b);
  _world->addRigidBody(b.body.get(), btBroadphaseProxy::DefaultFilter, btBroadphaseProxy::AllFilter);
}

void PhysicsImpl::TeleportBody(BodyEntry& b, const Vector3& position, const Quaternion& rotation) {
  b.position = position;
  b.rotation = rotation;
  const btTransform t = ToBt(position, rotation);
  b.body->setCenterOfMassTransform(t);
  // A teleport is not a move: a kinematic body gets no velocity from it.
  b.body->setInterpolationWorldTransform(t);
  // Refreshes the broadphase box now, so that a query before the next step finds the body at its
  // new place.
  if (b.body->isInWorld()) _world->updateSingleAabb(b.body.get());
}

// ---------------------------------------------------------------------------------------------
// Stepping

void PhysicsImpl::Sync() {
  const uint64_t version = _world_.TransformVersion();
  // When no transform has changed since the last sync, repeated queries cost just this comparison.
  if (version == _syncedVersion) return;
  _syncedVersion = version;
  // Bodies come before colliders, because a child's local pose below is computed from its body's
  // updated position and rotation.
  for (auto& owned : _bodies) {
    BodyEntry& b = *owned;
    const Transform& t = b.rb->GetTransform();
    if (ChainStamp(t) <= b.syncedAt) continue;
    b.syncedAt = version;
    const Vector3 p = t.Position();
    const Quaternion q = t.Rotation();
    // A changed stamp may come from scale alone or from a move that was undone, so the pose itself
    // is compared before teleporting.
    if (p != b.position || q != b.rotation) TeleportBody(b, p, q);
  }
  // Walked by index because a rebuild inside the loop changes the list.
  for (size_t i = 0; i < _colliders.size(); ++i) {
    ColliderEntry& e = *_colliders[i];
    if (ChainStamp(e.collider->GetTransform()) <= e.syncedAt) continue;
    e.syncedAt = version;
    Vector3 p, s;
    Quaternion q;
    ComputePose(e, p, q, s);
    if (s != e.scale) {
      // A new size: rebuilt from scratch.
      Collider& c = *e.collider;
      RemoveCollider(c, false);
      c.Join();
      // Removal put the last entry into this slot, so the slot is visited again. At slot 0 the
      // unsigned index wraps around and the loop's increment brings it back to 0. The rejoined
      // entry carries the current version and is not rebuilt a second time.
      --i;
      continue;
    }
    if (p == e.position && q == e.rotation) continue;
    e.position = p;
    e.rotation = q;
    if (e.object) {
      e.object->setWorldTransform(ToBt(p, q));
      _world->updateSingleAabb(e.object.get());
      continue;
    }
    BodyEntry& b = *e.body;
    const Quaternion inverse = glm::inverse(b.rotation);
    const Vector3 lp = inverse * (p - b.position);
    const Quaternion lq = glm::normalize(inverse * q);
    // A child that moved along with its body has the same local pose and needs no update. The
    // comparison is with the pose last applied, so small changes cannot add up unnoticed.
    if (Near(lp, e.localPosition) && Near(lq, e.localRotation)) continue;
    e.localPosition = lp;
    e.localRotation = lq;
    b.compound->updateChildTransform(e.childIndex, ToBt(lp, lq), true);
    _world->updateSingleAabb(b.body.get());
  }
}

// Carries out the requested moves before Sync runs. Stamping the bodies as synced keeps Sync from
// treating the move as a teleport, which would take away a kinematic body's velocity.
void PhysicsImpl::ApplyMoves() {
  for (auto& owned : _bodies) {
    BodyEntry& b = *owned;
    if (!b.hasMovePosition && !b.hasMoveRotation) continue;
    Transform& t = b.rb->GetTransform();
    // A request may give only position or only rotation; the other half stays as the transform has
    // it.
    const Vector3 p = b.hasMovePosition ? b.movePosition : t.Position();
    const Quaternion q = b.hasMoveRotation ? b.moveRotation : t.Rotation();
    b.hasMovePosition = b.hasMoveRotation = false;
    t.SetPositionAndRotation(p, q);
    // Read back, not copied from the request, because the transform may return slightly rounded
    // values and Sync compares exactly.
    b.position = t.Position();
    b.rotation = t.Rotation();
    b.syncedAt = _world_.TransformVersion();
    const btTransform bt = ToBt(b.position, b.rotation);
    // For a kinematic body the interpolation pose must stay at the old place, as Bullet derives
    // the velocity from the difference: moving 0.1 in a step of 0.02 gives speed 5, which pushes
    // dynamic bodies in the way.
    if (b.rb->_kinematic)
      b.body->setWorldTransform(bt);  // the step takes the move's velocity from it
    else
      b.body->setCenterOfMassTransform(bt);
    _world->updateSingleAabb(b.body.get());
  }
}

void PhysicsImpl::WriteBack() {
  for (auto& owned : _bodies) {
    BodyEntry& b = *owned;
    // Kinematic bodies are driven by their transforms, so there is no result to write.
    if (b.rb->_kinematic) continue;
    const btTransform& bt = b.body->getWorldTransform();
    const Vector3 p = FromBt(bt.getOrigin());
    // With frozen rotation the stored value is kept, so passing through Bullet's matrix and back
    // cannot make it drift.
    const Quaternion q = b.rb->_freezeRotation ? b.rotation : glm::normalize(FromBt(bt.getRotation()));
    if (p == b.position && q == b.rotation) continue;
    Transform& t = b.rb->GetTransform();
    t.SetPositionAndRotation(p, q);
    b.position = t.Position();
    b.rotation = t.Rotation();
    // Only the body is marked as current. Colliders below it keep their older stamps, so the next
    // Sync refreshes their world poses.
    b.syncedAt = _world_.TransformVersion();
    // If the transform returned something else than was set, Bullet gets that value, so both sides
    // start the next step from the same pose.
    if (b.position != p || b.rotation != q) b.body->setCenterOfMassTransform(ToBt(b.position, b.rotation));
  }
}

void PhysicsImpl::RefreshChangedColliders() {
  // Collected first, because removing and joining reorders the list being searched.
  std::vector<Collider*> changed;
  for (auto& e : _colliders)
    if (!(e->params == ParamsOf(*e->collider))) changed.push_back(e->collider);
  for (Collider* c : changed) {
    RemoveCollider(*c, false);
    c->Join();
  }
}

void PhysicsImpl::Simulate(float dt) {
  // Remaining pairs also count as work: their exit events still have to be sent after the last
  // collider has gone.
  if (_colliders.empty() && _bodies.empty() && _pairs.empty()) return;
  RefreshChangedColliders();
  ApplyMoves();
  Sync();
  // Saved before the solver changes the velocities, so that collision handlers get the speed of
  // the impact and not what is left after it.
  for (auto& b : _bodies) b->velocityBeforeStep = FromBt(b->body->getLinearVelocity());
  // Zero substeps makes Bullet take a single step of exactly dt, without saving up or
  // interpolating time.
  _world->stepSimulation(dt, 0);
  WriteBack();
  FindContacts();
  std::vector<Event> events;
  // Handlers may cause new events, so delivery works on a local list. The buffer is handed back
  // afterwards only if no new events are waiting.
  events.swap(_events);
  Deliver(events);
  events.clear();
  if (_events.empty()) _events.swap(events);  // keep the buffer
}

Vector3 PhysicsImpl::BodyVelocity(const Collider& c) const {
  const ColliderEntry* e = c._entry;
  return e && e->body ? e->body->velocityBeforeStep : Vector3(0.0f);
}

// Reduces Bullet's contact points to one sorted pair per two colliders, then compares them with
// the pairs of the previous step to produce events. Handlers run later, in Deliver.
void PhysicsImpl::FindContacts() {
  _current.clear();
  const int manifolds = _dispatcher->getNumManifolds();
  for (int i = 0; i < manifolds; ++i) {
    const btPersistentManifold* m = _dispatcher->getManifoldByIndexInternal(i);
    const btCollisionObject* o0 = m->getBody0();
    const btCollisionObject* o1 = m->getBody1();
    for (int j = 0; j < m->getNumContacts(); ++j) {
      const btManifoldPoint& pt = m->getContactPoint(j);
      if (pt.getDistance() > kKeepDistance) continue;
      ColliderEntry* e0 = Resolve(o0, pt.m_index0);
      ColliderEntry* e1 = Resolve(o1, pt.m_index1);
      if (!e0 || !e1 || e0 == e1 || (e0->body && e0->body == e1->body)) continue;
      const bool trigger = e0->params.isTrigger || e1->params.isTrigger;
      const bool dynamic0 = e0->body && !e0->body->rb->_kinematic;
      const bool dynamic1 = e1->body && !e1->body->rb->_kinematic;
      if (!trigger && !dynamic0 && !dynamic1) continue;
      Pair p{e0->collider, e1->collider, e0->collider->_order, e1->collider->_order, trigger, pt.getDistance(),
             FromBt(pt.getPositionWorldOnB()), FromBt(pt.m_normalWorldOnB)};
      // The collider that joined first becomes a. The normal points from b towards a, so swapping
      // the two also reverses it.
      if (p.orderB < p.orderA || (p.orderB == p.orderA && p.b < p.a)) {
        std::swap(p.a, p.b);
        std::swap(p.orderA, p.orderB);
        p.normalOnB = -p.normalOnB;
      }
      _current.push_back(p);
    }
  }
  std::sort(_current.begin(), _current.end(), [](const Pair& x, const Pair& y) {
    return x < y || (!(y < x) && x.distance < y.distance);  // deepest point first
  });
  size_t kept = 0;
  for (size_t i = 0; i < _current.size(); ++i) {
    // A pair's points are adjacent with the deepest first, so the first one kept stands for the
    // pair. If even the deepest is too far apart, the later ones fail the same test.
    if (kept > 0 && _current[kept - 1].SameAs(_current[i])) continue;
    const Pair& p = _current[i];
    // The search relies on _pairs being sorted, which holds because it is the list sorted here one
    // step earlier.
    const bool wasTouching = std::binary_search(_pairs.begin(), _pairs.end(), p);
    if (p.distance > kTouchDistance && !wasTouching) continue;
    _current[kept++] = p;
  }
  _current.resize(kept);

  auto event = [&](EventKind kind, const Pair& p) {
    _events.push_back({kind, Ref<Collider>(p.a), Ref<Collider>(p.b), p});
  };
  // Walks both sorted lists together. With old pairs 1-2 and 1-5 and new pairs 1-5 and 3-4, all
  // triggers, 1-2 exits, 1-5 stays and 3-4 enters. Solid pairs report only their beginning.
  size_t i = 0, j = 0;
  while (i < _pairs.size() || j < _current.size()) {
    if (j == _current.size() || (i < _pairs.size() && _pairs[i] < _current[j])) {
      if (_pairs[i].trigger) event(EventKind::Exit, _pairs[i]);
      ++i;
    } else if (i == _pairs.size() || _current[j] < _pairs[i]) {
      event(_current[j].trigger ? EventKind::Enter : EventKind::Collision, _current[j]);
      ++j;
    } else {
      if (_current[j].trigger) event(EventKind::Stay, _current[j]);
      ++i;
      ++j;
    }
  }
  // The old list becomes next step's scratch space and keeps its memory.
  _pairs.swap(_current);
}

void PhysicsImpl::Deliver(std::vector<Event>& events) {
  for (Event& ev : events) {
    Collider* a = ev.a.Get();
    Collider* b = ev.b.Get();
    if (!a || !b) continue;
    // Ended contacts were live a moment ago; new and lasting ones need both colliders still in.
    if (ev.kind != EventKind::Exit && (!a->_entry || !b->_entry)) continue;
    switch (ev.kind) {
      case EventKind::Enter:
      case EventKind::Stay:
      case EventKind::Exit: {
        const TriggerPhase phase = ev.kind == EventKind::Enter  ? TriggerPhase::Enter
                                   : ev.kind == EventKind::Stay ? TriggerPhase::Stay
                                                                : TriggerPhase::Exit;
        SendTrigger(phase, *a, a->AttachedRigidbody(), *b);
        // The first side's handler may have destroyed or disabled either collider, so both are
        // checked again before the second side is told. An exit is still sent to a collider that
        // has left the scene.
        a = ev.a.Get();
        b = ev.b.Get();
        if (a && b && (ev.kind == EventKind::Exit || (a->_entry && b->_entry)))
          SendTrigger(phase, *b, b->AttachedRigidbody(), *a);
        break;
      }
      case EventKind::Collision:
        SendCollision(*a, *b, ev.pair, true);
        a = ev.a.Get();
        b = ev.b.Get();
        if (a && b && a->_entry && b->_entry) SendCollision(*b, *a, ev.pair, false);
        break;
    }
  }
}

// Objects on their way out get no contact calls.
void PhysicsImpl::SendTrigger(TriggerPhase phase, Collider& self, Rigidbody* selfBody, Collider& other) {
  // Guards against the owner's handler destroying the other collider or the body, which are used
  // again below.
  Ref<Collider> otherRef(other);
  Ref<Rigidbody> bodyRef(selfBody);
  SceneObject& owner = self.Owner();
  if (!owner.IsDestroying()) owner.SendTrigger(phase, other);
  // The body's object is told too, but only when it is not the collider's own object, which would
  // otherwise get the call twice.
  if (selfBody && bodyRef && otherRef && &selfBody->Owner() != &owner && !selfBody->Owner().IsDestroying())
    selfBody->Owner().SendTrigger(phase, other);
}

void PhysicsImpl::SendCollision(Collider& self, Collider& other, const Pair& pair, bool selfIsA) {
  Collision collision;
  collision.collider = &other;
  collision.rigidbody = other.AttachedRigidbody();
  collision.point = pair.point;
  // In either case the normal points from the other collider towards self.
  collision.normal = selfIsA ? pair.normalOnB : -pair.normalOnB;
  // Uses velocities from before the step: falling at (0, -5, 0) onto a static floor gives (0, -5,
  // 0), since a collider without a body counts as still.
  collision.relativeVelocity = BodyVelocity(self) - BodyVelocity(other);
  Ref<Collider> otherRef(other);
  Rigidbody* selfBody = self.AttachedRigidbody();
  Ref<Rigidbody> bodyRef(selfBody);
  SceneObject& owner = self.Owner();
  if (!owner.IsDestroying()) owner.SendCollisionEnter(collision);
  if (selfBody && bodyRef && otherRef && &selfBody->Owner() != &owner && !selfBody->Owner().IsDestroying())
    selfBody->Owner().SendCollisionEnter(collision);
}

// ---------------------------------------------------------------------------------------------
// Queries

bool PhysicsImpl::Raycast(const Vector3& origin, const Vector3& direction, float maxDistance, RaycastHit& hit,
                          LayerMask mask, bool triggers) {
  const float len = glm::length(direction);
  // Written as negated comparisons so that NaN fails as well as a zero direction or a negative
  // distance.
  if (!(len > 1e-8f) || !(maxDistance >= 0.0f)) return false;
  Sync();
  const Vector3 dir = direction / len;
  // Brings an infinite or huge distance down to a finite ray end. The hit distance stays in world
  // units because the direction was normalised.
  const float distance = std::min(maxDistance, kMaxQueryDistance);
  RayQuery q(mask, triggers, origin, dir, distance);
  _world->rayTest(ToBt(origin), ToBt(origin + dir * distance), q);
  if (!q.found) return false;
  hit = q.best;
  return true;
}

int PhysicsImpl::RaycastAll(const Vector3& origin, const Vector3& direction, float maxDistance,
                            std::vector<RaycastHit>& hits, LayerMask mask, bool triggers) {
  // Cleared before the arguments are checked, so a refused query leaves no old hits behind.
  hits.clear();
  const float len = glm::length(direction);
  if (!(len > 1e-8f) || !(maxDistance >= 0.0f)) return 0;
  Sync();
  const Vector3 dir = direction / len;
  const float distance = std::min(maxDistance, kMaxQueryDistance);
  RayQuery q(mask, triggers, origin, dir, distance);
  q.all = &hits;
  _world->rayTest(ToBt(origin), ToBt(origin + dir * distance), q);
  return static_cast<int>(hits.size());
}

// Walks Bullet's box trees directly with a stack kept between calls. That stack is shared, so fn
// must not start another box query; it returns false to end the walk early.
template <class Fn>
void PhysicsImpl::ForEachInBox(const Vector3& lo, const Vector3& hi, Fn&& fn) {
  const btDbvtVolume volume = btDbvtVolume::FromMM(ToBt(lo), ToBt(hi));
  // The broadphase has one tree for recently moved objects and one for settled ones, and both must
  // be searched.
  for (const btDbvt& tree : _broadphase->m_sets) {
    if (!tree.m_root) continue;
    _stack.clear();
    _stack.push_back(tree.m_root);
    while (!_stack.empty()) {
      const btDbvtNode* node = _stack.back();
      _stack.pop_back();
      if (!Intersect(node->volume, volume)) continue;
      if (node->isinternal()) {
        _stack.push_back(node->childs[0]);
        _stack.push_back(node->childs[1]);
        continue;
      }
      const auto* proxy = static_cast<const btBroadphaseProxy*>(node->data);
      const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
      if (object->getUserIndex() == kOwnObject) {
        if (!fn(*static_cast<ColliderEntry*>(object->getUserPointer()))) return;
      } else {
        // A body has one box around all its children, so children outside the search box can
        // arrive here and fn has to test the exact distance.
        for (ColliderEntry* child : static_cast<BodyEntry*>(object->getUserPointer())->children)
          if (!fn(*child)) return;
      }
    }
  }
}

int PhysicsImpl::OverlapSphere(const Vector3& center, float radius, std::span<Collider*> results, LayerMask mask,
                               bool triggers) {
  if (results.empty() || !(radius >= 0.0f)) return 0;
  Sync();
  const Vector3 r(radius);
  size_t count = 0;
  ForEachInBox(center - r, center + r, [&](ColliderEntry& e) {
    // Touching counts as overlap: a surface exactly at the radius is included.
    if (Accepts(e, mask, triggers) && SignedDistance(e, center) <= radius) results[count++] = e.collider;
    // Stops once the span is full; which colliders made it in then depends on tree order, not on
    // distance.
    return count < results.size();
  });
  return static_cast<int>(count);
}

int PhysicsImpl::OverlapCapsule(const Vector3& point1, const Vector3& point2, float radius,
                                std::span<Penetration> results, LayerMask mask, bool triggers,
                                const Collider* ignore) {
  if (results.empty() || !(radius >= 0.0f)) return 0;
  Sync();
  const Vector3 r(radius);
  size_t count = 0;
  ForEachInBox(glm::min(point1, point2) - r, glm::max(point1, point2) + r, [&](ColliderEntry& e) {
    if (e.collider == ignore || !Accepts(e, mask, triggers)) return true;
    // The point of the capsule's inner segment that lies deepest in, or nearest to, the collider;
    // depth and normal are both taken there.
    const Vector3 core = ClosestOnSegment(e, point1, point2);
    // With radius 0.5, a core point 0.3 outside the surface gives depth 0.2, and one 0.1 inside
    // gives 0.6. Mere touching gives 0 and is left out, unlike in OverlapSphere.
    const float depth = radius - SignedDistance(e, core);
    if (depth > 0.0f) results[count++] = {e.collider, OutwardNormal(e, core), depth};
    return count < results.size();
  });
  return static_cast<int>(count);
}

bool PhysicsImpl::SphereCast(const Vector3& origin, float radius, const Vector3& direction, float maxDistance,
                             RaycastHit& hit, LayerMask mask, bool triggers) {
  const float len = glm::length(direction);
  if (!(len > 1e-8f) || !(maxDistance >= 0.0f) || !(radius > 0.0f)) return false;
  Sync();
  const Vector3 dir = direction / len;
  const float distance = std::min(maxDistance, kMaxQueryDistance);
  btSphereShape sphere(radius);
  // Origin is passed as both segment ends, which reduces the test for overlap at the start to a
  // single point distance.
  SweepQuery q(mask, triggers, origin, origin, radius, distance, nullptr);
  const btQuaternion identity(0, 0, 0, 1);
  _world->convexSweepTest(&sphere, btTransform(identity, ToBt(origin)), btTransform(identity, ToBt(origin + dir * distance)),
                          q, 0.0f);
  if (!q.found) return false;
  hit = q.best;
  return true;
}

bool PhysicsImpl::CapsuleCast(const Vector3& point1, const Vector3& point2, float radius, const Vector3& direction,
                              float maxDistance, RaycastHit& hit, LayerMask mask, bool triggers,
                              const Collider* ignore) {
  const float len = glm::length(direction);
  if (!(len > 1e-8f) || !(maxDistance >= 0.0f) || !(radius > 0.0f)) return false;
  const Vector3 segment = point2 - point1;
  const float segmentLength = glm::length(segment);
  if (!(segmentLength == segmentLength) || !(segmentLength < kMaxQueryDistance)) return false;  // NaN or absurd
  Sync();
  const Vector3 dir = direction / len;
  const float distance = std::min(maxDistance, kMaxQueryDistance);
  const Vector3 center = (point1 + point2) * 0.5f;
  // A segment too short to have a direction is cast unturned, as the shape is then practically a
  // sphere.
  const btQuaternion rotation = segmentLength > 1e-6f ? CapsuleRotation(segment / segmentLength) : btQuaternion(0, 0, 0, 1);
  // Bullet's capsule height is the distance between the sphere centres: points (0, 0.5, 0) and (0,
  // 1.5, 0) with radius 0.5 give height 1 around (0, 1, 0), and 2 from end to end.
  btCapsuleShape capsule(radius, segmentLength);
  SweepQuery q(mask, triggers, point1, point2, radius, distance, ignore);
  _world->convexSweepTest(&capsule, btTransform(rotation, ToBt(center)), btTransform(rotation, ToBt(center + dir * distance)),
                          q, 0.0f);
  if (!q.found) return false;
  hit = q.best;
  return true;
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------

PhysicsScene::PhysicsScene(World& world, std::string name)
    : _world(world), _name(std::move(name)), _impl(std::make_unique<detail::PhysicsImpl>(*this, world)) {}

// Defined here because destroying the implementation needs its complete type.
PhysicsScene::~PhysicsScene() = default;

Vector3 PhysicsScene::Gravity() const { return detail::FromBt(_impl->DynamicsWorld().getGravity()); }

// Also reaches bodies already in the scene, except those flagged in UpdateBodyState to ignore
// world gravity.
void PhysicsScene::SetGravity(const Vector3& gravity) { _impl->DynamicsWorld().setGravity(detail::ToBt(gravity)); }

void PhysicsScene::Simulate(float dt) { _impl->Simulate(dt); }

// Queries and Simulate do this themselves.
void PhysicsScene::SyncTransforms() { _impl->Sync(); }

void PhysicsScene::ForgetHistory() { _impl->ForgetHistory(); }

bool PhysicsScene::Raycast(const Vector3& origin, const Vector3& direction, float maxDistance, RaycastHit& hit,
                           LayerMask mask, QueryTriggers triggers) {
  // UseGlobal falls back to the scene's own setting; otherwise triggers are hit only with Collide.
  // The other queries resolve it the same way.
  return _impl->Raycast(origin, direction, maxDistance, hit, mask,
                        triggers == QueryTriggers::UseGlobal ? _queriesHitTriggers : triggers == QueryTriggers::Collide);
}

int PhysicsScene::RaycastAll(const Vector3& origin, const Vector3& direction, float maxDistance,
                             std::vector<RaycastHit>& hits, LayerMask mask, QueryTriggers triggers) {
  return _impl->RaycastAll(origin, direction, maxDistance, hits, mask,
                           triggers == QueryTriggers::UseGlobal ? _queriesHitTriggers : triggers == QueryTriggers::Collide);
}

int PhysicsScene::OverlapSphere(const Vector3& center, float radius, std::span<Collider*> results, LayerMask mask,
                                QueryTriggers triggers) {
  return _impl->OverlapSphere(center, radius, results, mask,
                              triggers == QueryTriggers::UseGlobal ? _queriesHitTriggers : triggers == QueryTriggers::Collide);
}

bool PhysicsScene::SphereCast(const Vector3& origin, float radius, const Vector3& direction, float maxDistance,
                              RaycastHit& hit, LayerMask mask, QueryTriggers triggers) {
  return _impl->SphereCast(origin, radius, direction, maxDistance, hit, mask,
                           triggers == QueryTriggers::UseGlobal ? _queriesHitTriggers : triggers == QueryTriggers::Collide);
}

bool PhysicsScene::CapsuleCast(const Vector3& point1, const Vector3& point2, float radius, const Vector3& direction,
                               float maxDistance, RaycastHit& hit, LayerMask mask, QueryTriggers triggers,
                               const Collider* ignore) {
  return _impl->CapsuleCast(point1, point2, radius, direction, maxDistance, hit, mask,
                            triggers == QueryTriggers::UseGlobal ? _queriesHitTriggers : triggers == QueryTriggers::Collide,
                            ignore);
}

int PhysicsScene::OverlapCapsule(const Vector3& point1, const Vector3& point2, float radius,
                                 std::span<Penetration> results, LayerMask mask, QueryTriggers triggers,
                                 const Collider* ignore) {
  return _impl->OverlapCapsule(point1, point2, radius, results, mask,
                               triggers == QueryTriggers::UseGlobal ? _queriesHitTriggers : triggers == QueryTriggers::Collide,
                               ignore);
}

// Includes triggers and the colliders that are part of a body's compound.
size_t PhysicsScene::ColliderCount() const { return _impl->ColliderCount(); }

size_t PhysicsScene::RigidbodyCount() const { return _impl->BodyCount(); }

}  // namespace engine
