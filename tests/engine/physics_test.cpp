/*
 * Tests the physics scene through its queries, contact callbacks and rigid bodies. Objects with
 * colliders are built by fixture helpers, the world is stepped in fixed amounts, and results are
 * read from query hits, from body state or from a list of event strings that recorder components
 * append to. Queries are checked against distances worked out from the shapes' faces and radii;
 * contacts by the exact calls and, in places, their order. The last part runs whole simulations
 * and compares them bit for bit, with and without the scene forgetting its past.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "engine/layers.h"
#include "engine/physics/collider.h"
#include "engine/physics/physics_scene.h"
#include "engine/physics/rigidbody.h"
#include "support/test_world.h"

namespace {

using engine::Collider;
using engine::ColliderShape;
using engine::LayerMask;
using engine::MaskOf;
using engine::QueryTriggers;
using engine::RaycastHit;
using engine::Rigidbody;
using engine::SceneObject;
using engine::Vector3;
namespace layers = engine::layers;

// The tests count on a frame of this length running exactly one physics step. The float twin below
// serves the velocity and distance sums.
constexpr double kStep = 0.02;
constexpr float kStepF = 0.02f;

// Writes "<object> <phase> <other object>" for every contact call it receives.
struct Recorder : engine::Component {
  // Not owned. It has to be set before the first contact, because Write uses it without a check.
  std::vector<std::string>* out = nullptr;
  // The receiver comes first: "zone enter mover" is the call made on the zone's object about the
  // mover.
  void Write(const char* phase, const Collider& other) { out->push_back(Owner().Name() + " " + phase + " " + other.Owner().Name()); }
  void OnTriggerEnter(Collider& other) override { Write("enter", other); }
  void OnTriggerStay(Collider& other) override { Write("stay", other); }
  void OnTriggerExit(Collider& other) override { Write("exit", other); }
  // For solid contacts only the start is recorded, so a body that stays at rest adds no further
  // lines.
  void OnCollisionEnter(const engine::Collision& c) override {
    Write("collide", *c.collider);
    lastNormal = c.normal;
  }
  Vector3 lastNormal{0.0f};
};

class PhysicsTest : public ::testing::Test {
 protected:
  testing_support::TestWorld tw;
  engine::PhysicsScene& physics = tw->Physics();
  std::vector<std::string> events;

  // Makes a bare object without a collider, for parents and for bodies whose colliders sit on
  // children.
  SceneObject& Make(const std::string& name, const Vector3& position, int layer = layers::Default) {
    SceneObject& o = tw->CreateObject(name);
    o.transform.SetPosition(position);
    o.SetLayer(layer);
    return o;
  }
  // Built the way a level loader builds: fields set before the collider goes live.
  Collider& Shape(const std::string& name, const Vector3& position, int layer, bool trigger,
                  const std::function<void(Collider&)>& set) {
    // Filled inside the callback, which runs before Construct returns; the dereference at the end
    // relies on that.
    Collider* made = nullptr;
    tw->Construct(name, nullptr, [&](SceneObject& o) {
      o.transform.SetPosition(position);
      o.SetLayer(layer);
      made = &o.AddComponent<Collider>();
      made->isTrigger = trigger;
      set(*made);
    });
    return *made;
  }
  // The size is the full edge length, so a box of the default size has its faces half a unit from
  // its position.
  Collider& Box(const std::string& name, const Vector3& position, const Vector3& size = Vector3(1.0f),
                int layer = layers::Default, bool trigger = false) {
    return Shape(name, position, layer, trigger, [&](Collider& c) {
      c.shape = ColliderShape::Box;
      c.size = size;
    });
  }
  Collider& Sphere(const std::string& name, const Vector3& position, float radius, int layer = layers::Default,
                   bool trigger = false) {
    return Shape(name, position, layer, trigger, [&](Collider& c) {
      c.shape = ColliderShape::Sphere;
      c.radius = radius;
    });
  }
  Recorder& Record(SceneObject& o) {
    auto& r = o.AddComponent<Recorder>();
    // Set straight after adding, before any step can deliver a contact.
    r.out = &events;
    return r;
  }
  // One physics step per frame.
  void Steps(int n) {
    for (int i = 0; i < n; ++i) tw.Step(kStep);
  }
  std::string RayName(const Vector3& origin, const Vector3& dir, float dist, LayerMask mask, QueryTriggers t) {
    RaycastHit hit;
    // The hit is read only after a successful cast; a miss comes back as "none", so no collider in
    // these tests may bear that name.
    return physics.Raycast(origin, dir, dist, hit, mask, t) ? hit.collider->Owner().Name() : "none";
  }
};

// --- Ray casts

// Along +x: a trigger at 3 (Default), a monster at 6, a player at 9; unit boxes.
class RayLine : public PhysicsTest {
 protected:
  void SetUp() override {
    // With edges of length 1 the near faces lie at x = 2.5, 5.5 and 8.5, which are the distances
    // expected from the origin.
    Box("trigger", {3, 0, 0}, Vector3(1.0f), layers::Default, true);
    Box("monster", {6, 0, 0}, Vector3(1.0f), layers::Monster);
    Box("player", {9, 0, 0}, Vector3(1.0f), layers::Player);
  }
};

TEST_F(RayLine, RaycastTakesTheNearestHitThatPassesMaskAndTriggerChoice) {
  struct Case {
    LayerMask mask;
    QueryTriggers triggers;
    float distance;
    std::string expected;
    float at;
  };
  // A reach of 5.4 ends just before the monster's face at 5.5 and 5.6 just passes it. An empty
  // mask lets nothing through, whatever the trigger choice.
  const std::vector<Case> cases = {
      {engine::AllLayers, QueryTriggers::Ignore, 100, "monster", 5.5f},
      {engine::AllLayers, QueryTriggers::Collide, 100, "trigger", 2.5f},
      {engine::AllLayers, QueryTriggers::UseGlobal, 100, "trigger", 2.5f},
      {MaskOf(layers::Player), QueryTriggers::Collide, 100, "player", 8.5f},
      {MaskOf(layers::Default), QueryTriggers::Ignore, 100, "none", 0},
      {MaskOf(layers::Default) | MaskOf(layers::Player), QueryTriggers::Ignore, 100, "player", 8.5f},
      {engine::AllLayers, QueryTriggers::Ignore, 5.4f, "none", 0},
      {engine::AllLayers, QueryTriggers::Ignore, 5.6f, "monster", 5.5f},
      {0u, QueryTriggers::Collide, 100, "none", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected + " mask " + std::to_string(c.mask) + " dist " + std::to_string(c.distance));
    RaycastHit hit;
    const bool found = physics.Raycast({0, 0, 0}, {1, 0, 0}, c.distance, hit, c.mask, c.triggers);
    ASSERT_EQ(found ? hit.collider->Owner().Name() : "none", c.expected);
    // The hit holds nothing to compare after a miss.
    if (!found) continue;
    EXPECT_NEAR(hit.distance, c.at, 1e-3f);
    EXPECT_NEAR(hit.point.x, c.at, 1e-3f);
    EXPECT_NEAR(hit.normal.x, -1.0f, 1e-3f);
  }
  // UseGlobal follows this switch. It gave the trigger in the table above; switched off, the same
  // ray goes on to the monster.
  physics.SetQueriesHitTriggers(false);
  EXPECT_EQ(RayName({0, 0, 0}, {1, 0, 0}, 100, engine::AllLayers, QueryTriggers::UseGlobal), "monster");
}

TEST_F(RayLine, RaysFromInsideAColliderPassOutOfIt) {
  // The ray starts at the monster's centre, and that box is not reported: forwards the next hit is
  // the player, backwards the trigger.
  EXPECT_EQ(RayName({6, 0, 0}, {1, 0, 0}, 100, engine::AllLayers, QueryTriggers::Ignore), "player");
  EXPECT_EQ(RayName({6, 0, 0}, {-1, 0, 0}, 100, engine::AllLayers, QueryTriggers::Collide), "trigger");
  // A zero direction or a negative length finds nothing.
  EXPECT_EQ(RayName({0, 0, 0}, {0, 0, 0}, 100, engine::AllLayers, QueryTriggers::Collide), "none");
  EXPECT_EQ(RayName({0, 0, 0}, {1, 0, 0}, -1, engine::AllLayers, QueryTriggers::Collide), "none");
}

// A set ignores order and swallows duplicates, so callers also compare the number of hits to catch
// a collider reported twice.
std::set<std::string> Names(const std::vector<RaycastHit>& hits) {
  std::set<std::string> out;
  for (const auto& h : hits) out.insert(h.collider->Owner().Name());
  return out;
}

TEST(RaycastAll, ReportsEveryColliderOnceWhateverOrderTheyWereMadeIn) {
  struct Spot {
    std::string name;
    float x;
    int layer;
    bool trigger;
  };
  std::vector<Spot> spots = {{"a", 2, layers::Default, false},
                             {"b", 4, layers::Monster, false},
                             {"c", 6, layers::Monster, true},
                             {"d", 8, layers::Player, false}};
  struct Case {
    LayerMask mask;
    QueryTriggers triggers;
    std::set<std::string> expected;
  };
  const std::vector<Case> cases = {
      {engine::AllLayers, QueryTriggers::Collide, {"a", "b", "c", "d"}},
      {engine::AllLayers, QueryTriggers::Ignore, {"a", "b", "d"}},
      {MaskOf(layers::Monster), QueryTriggers::Collide, {"b", "c"}},
      {MaskOf(layers::Monster), QueryTriggers::Ignore, {"b"}},
      {MaskOf(layers::CameraObstacle), QueryTriggers::Collide, {}},
  };
  // next_permutation walks upwards from the current order and returns false after the last one, so
  // it has to start sorted to visit all 4! = 24 orders.
  std::sort(spots.begin(), spots.end(), [](const Spot& x, const Spot& y) { return x.name < y.name; });
  int orders = 0;
  do {
    // A fresh world for each order, since the order in which colliders are created is what varies
    // here.
    testing_support::TestWorld tw;
    for (const Spot& s : spots)
      tw->Construct(s.name, nullptr, [&](SceneObject& o) {
        o.SetLayer(s.layer);
        o.transform.SetPosition({s.x, 0, 0});
        o.AddComponent<Collider>().isTrigger = s.trigger;
      });
    std::vector<RaycastHit> hits{RaycastHit{}};  // replaced, not appended to
    for (const Case& c : cases) {
      SCOPED_TRACE("order " + std::to_string(orders) + " mask " + std::to_string(c.mask));
      const int n = tw->Physics().RaycastAll({0, 0, 0}, {1, 0, 0}, 50, hits, c.mask, c.triggers);
      EXPECT_EQ(n, static_cast<int>(hits.size()));
      EXPECT_EQ(Names(hits), c.expected);
      EXPECT_EQ(hits.size(), c.expected.size());  // once each
      // Each collider is a unit box, so the ray enters it half a unit before its centre: the one
      // at x = 4 is hit at 3.5. This also ties each point to its own collider.
      for (const auto& h : hits) EXPECT_NEAR(h.point.x, h.collider->GetTransform().Position().x - 0.5f, 1e-3f);
    }
    ++orders;
  } while (std::next_permutation(spots.begin(), spots.end(), [](const Spot& x, const Spot& y) { return x.name < y.name; }));
  EXPECT_EQ(orders, 24);
}

// --- Sphere overlaps

TEST_F(PhysicsTest, OverlapSphereFiltersAndFillsTheBufferUpToItsSize) {
  Sphere("p1", {1, 0, 0}, 0.5f, layers::Player);
  Sphere("p2", {-1, 0, 0}, 0.5f, layers::Player);
  Sphere("pTrigger", {0, 0, 1}, 0.5f, layers::Player, true);
  // The face towards the origin is at z = -0.9, so the query sphere of radius 1 reaches it by 0.1.
  // The sphere named "far" comes no nearer than 9.5.
  Box("m1", {0, 0, -1.4f}, Vector3(1.0f), layers::Monster);
  Sphere("far", {10, 0, 0}, 0.5f, layers::Player);
  struct Case {
    LayerMask mask;
    QueryTriggers triggers;
    // The number of slots handed to the query, which caps the count it returns: three players
    // match, but a buffer of 2 gives 2.
    size_t buffer;
    int expectedCount;
    std::set<std::string> allowed;
  };
  const std::vector<Case> cases = {
      {engine::AllLayers, QueryTriggers::Collide, 8, 4, {"p1", "p2", "pTrigger", "m1"}},
      {engine::AllLayers, QueryTriggers::Ignore, 8, 3, {"p1", "p2", "m1"}},
      {MaskOf(layers::Player), QueryTriggers::Collide, 8, 3, {"p1", "p2", "pTrigger"}},
      {MaskOf(layers::Player), QueryTriggers::Ignore, 8, 2, {"p1", "p2"}},
      {MaskOf(layers::Player), QueryTriggers::Collide, 2, 2, {"p1", "p2", "pTrigger"}},
      {engine::AllLayers, QueryTriggers::Collide, 1, 1, {"p1", "p2", "pTrigger", "m1"}},
      {engine::AllLayers, QueryTriggers::Collide, 0, 0, {}},
      {MaskOf(layers::Ground), QueryTriggers::Collide, 8, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mask " + std::to_string(c.mask) + " buffer " + std::to_string(c.buffer));
    std::vector<Collider*> buffer(c.buffer + 1, nullptr);  // one spare slot that must stay untouched
    const int n = physics.OverlapSphere({0, 0, 0}, 1.0f, std::span(buffer.data(), c.buffer), c.mask, c.triggers);
    ASSERT_EQ(n, c.expectedCount);
    // Fewer distinct pointers than results would mean that one collider filled two slots.
    std::set<Collider*> distinct(buffer.begin(), buffer.begin() + n);
    EXPECT_EQ(distinct.size(), static_cast<size_t>(n));
    // Which colliders land in a buffer that is too small is left open; each one just has to be
    // among those allowed.
    for (int i = 0; i < n; ++i) EXPECT_TRUE(c.allowed.count(buffer[static_cast<size_t>(i)]->Owner().Name()));
    EXPECT_EQ(buffer.back(), nullptr);
  }
}

TEST_F(PhysicsTest, OverlapSphereTestsTheExactShapeNotItsBounds) {
  // Turned after the collider went live and with no step in between, so the overlap has to use the
  // transform as it is now.
  Box("rotated", {0, 0, 0}, {2, 2, 2}).GetTransform().SetEulerAngles({0, 45, 0});
  Shape("capsule", {0, 0, 10}, layers::Default, false, [](Collider& c) {
    c.shape = ColliderShape::Capsule;
    c.radius = 0.5f;
    c.height = 4.0f;  // sphere centres at y = ±1.5
  });
  struct Case {
    Vector3 center;
    float radius;
    int expected;
  };
  // The turned box has a face across the diagonal at distance 1, while (1.05, 1.05) is 1.485 out,
  // beyond the reach of a 0.1 sphere. At the capsule's top, 2.05 - 0.1 = 1.95 lies below 2 and
  // overlaps, while 2.15 - 0.1 = 2.05 does not. At its side the limit is 0.5: 0.55 - 0.1 touches
  // and 0.65 - 0.1 misses.
  const std::vector<Case> cases = {
      {{1.0f + 0.05f, 0, 1.0f + 0.05f}, 0.1f, 0},  // inside the unrotated corner's bounds only
      {{1.4f, 0, 0}, 0.1f, 1},                     // the rotated corner reaches x = 1.414
      {{0, 2.05f, 10}, 0.1f, 1},                   // capsule top at y = 2
      {{0, 2.15f, 10}, 0.1f, 0},
      {{0.65f, 1.5f, 10}, 0.1f, 0},
      {{0.55f, 1.5f, 10}, 0.1f, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.center.x) + "," + std::to_string(c.center.y) + "," + std::to_string(c.center.z));
    std::array<Collider*, 4> buffer{};
    EXPECT_EQ(physics.OverlapSphere(c.center, c.radius, buffer), c.expected);
  }
}

// --- Sphere casts

TEST_F(PhysicsTest, SphereCastStopsAtTheFirstBlockingCollider) {
  Box("near", {5, 0, 0}, Vector3(1.0f), layers::Default);
  Box("far", {10, 0, 0}, Vector3(1.0f), layers::Monster);
  Box("gate", {2.5f, 0, 0}, Vector3(0.2f, 4, 4), layers::Default, true);
  Box("pillar", {7.5f, 0, 0.8f}, Vector3(0.5f), layers::Player);  // beside the line, within reach of r 0.6
  struct Case {
    Vector3 origin;
    float radius;
    LayerMask mask;
    QueryTriggers triggers;
    std::string expected;
    float distance;
  };
  // The distance is how far the sphere's centre travels, so its radius comes off: near 4.5 - 0.5 =
  // 4, gate 2.4 - 0.5 = 1.9, far 9.5 - 0.5 = 9. The pillar's side is 0.55 from the line, so radius
  // 0.5 passes it and 0.6 catches it. Started at x = 5, the sphere skips the box it is in and
  // meets the far one after 9.5 - 5 - 0.5 = 4.
  const std::vector<Case> cases = {
      {{0, 0, 0}, 0.5f, engine::AllLayers, QueryTriggers::Ignore, "near", 4.0f},
      {{0, 0, 0}, 0.5f, engine::AllLayers, QueryTriggers::Collide, "gate", 1.9f},
      {{0, 0, 0}, 0.5f, MaskOf(layers::Monster), QueryTriggers::Ignore, "far", 9.0f},
      // Touches when the centre is sqrt(0.6² - 0.55²) short of the pillar's face at 7.25.
      {{0, 0, 0}, 0.6f, MaskOf(layers::Monster) | MaskOf(layers::Player), QueryTriggers::Ignore, "pillar", 7.01f},
      {{0, 0, 0}, 0.5f, MaskOf(layers::Monster) | MaskOf(layers::Player), QueryTriggers::Ignore, "far", 9.0f},
      {{5, 0, 0}, 0.5f, engine::AllLayers, QueryTriggers::Ignore, "far", 4.0f},  // starts inside "near"
      {{0, 0, 0}, 0.5f, MaskOf(layers::CameraObstacle), QueryTriggers::Collide, "none", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected + " r " + std::to_string(c.radius));
    RaycastHit hit;
    const bool found = physics.SphereCast(c.origin, c.radius, {1, 0, 0}, 20.0f, hit, c.mask, c.triggers);
    ASSERT_EQ(found ? hit.collider->Owner().Name() : "none", c.expected);
    if (!found) continue;
    // Box edges are rounded by the collision margin, which the pillar is met on.
    EXPECT_NEAR(hit.distance, c.distance, c.expected == "pillar" ? 0.05f : 0.02f);
    // The pillar is met on its edge, where the normal points at a slant, so the straight normal is
    // asked of the other boxes only.
    if (c.expected != "pillar") {
      EXPECT_NEAR(hit.normal.x, -1.0f, 0.02f);
    }
  }
}

// --- Capsule casts and overlaps

// A standing capsule: end-sphere centres at feet + 0.5 and feet + 1.5, radius 0.5.
TEST_F(PhysicsTest, CapsuleCastMeetsWhatTheWholeCapsuleSweeps) {
  Box("low", {4, -0.5f, 0}, Vector3(1.0f));                       // top at y 0, below the capsule's feet
  Box("wall", {6, 1, 0}, Vector3(1, 3, 3));                       // face at x 5.5
  // Covers z from 0.3 to 0.8 with its front face at x = 2.75. A capsule of radius 0.5 on the line
  // z = 0 touches its edge when its axis is sqrt(0.25 - 0.09) = 0.4 short of that face, at 2.35.
  Box("pillar", {3, 1.5f, 0.55f}, Vector3(0.5f), layers::Monster);  // beside the line, head height
  Box("gate", {2, 1, 0}, Vector3(0.2f, 4, 4), layers::Default, true);
  Box("around", {0, 1, 0}, Vector3(1, 3, 1));                     // the capsule starts inside it
  struct Case {
    const char* label;
    Vector3 p1, p2;
    float radius;
    LayerMask mask;
    QueryTriggers triggers;
    std::string ignore;
    std::string expected;
    float distance;
  };
  const LayerMask solid = MaskOf(layers::Default);
  // Standing, the feet are at 0.6 - 0.5 = 0.1 and clear the low box, so the wall is met at 5.5 -
  // 0.5 = 5. Dragged, they are at -0.1 and strike the box's top edge: the lower sphere's centre is
  // 0.4 above it, so contact comes sqrt(0.25 - 0.16) = 0.3 before x = 3.5. Lying down, the radius
  // 0.3 meets the pillar at 2.75 - 0.3 = 2.45.
  const std::vector<Case> cases = {
      {"standing", {0, 0.6f, 0}, {0, 1.6f, 0}, 0.5f, solid, QueryTriggers::Ignore, "", "wall", 5.0f},
      {"feet dragged over the low box", {0, 0.4f, 0}, {0, 1.4f, 0}, 0.5f, solid, QueryTriggers::Ignore, "", "low",
       3.5f - 0.3f},
      {"trigger met when asked", {0, 0.6f, 0}, {0, 1.6f, 0}, 0.5f, solid, QueryTriggers::Collide, "", "gate", 1.4f},
      {"wide enough for the pillar", {0, 0.6f, 0}, {0, 1.6f, 0}, 0.5f, solid | MaskOf(layers::Monster),
       QueryTriggers::Ignore, "", "pillar", 2.75f - std::sqrt(0.25f - 0.09f)},
      {"pillar outside the mask", {0, 0.6f, 0}, {0, 1.6f, 0}, 0.5f, solid, QueryTriggers::Ignore, "", "wall", 5.0f},
      {"lying along z across the pillar", {0, 1.5f, -1}, {0, 1.5f, 1}, 0.3f, MaskOf(layers::Monster),
       QueryTriggers::Ignore, "", "pillar", 2.45f},
      {"ignored wall", {0, 0.6f, 0}, {0, 1.6f, 0}, 0.5f, solid, QueryTriggers::Ignore, "wall", "none", 0},
      {"nothing in the mask", {0, 0.6f, 0}, {0, 1.6f, 0}, 0.5f, MaskOf(layers::CameraObstacle),
       QueryTriggers::Collide, "", "none", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Stays null unless a collider's owner has the name given in the case; null means that nothing
    // is left out of the cast.
    const Collider* ignore = nullptr;
    for (Collider* col : tw->FindAll<Collider>(true))
      if (col->Owner().Name() == c.ignore) ignore = col;
    RaycastHit hit;
    const bool found = physics.CapsuleCast(c.p1, c.p2, c.radius, {1, 0, 0}, 20.0f, hit, c.mask, c.triggers, ignore);
    ASSERT_EQ(found ? hit.collider->Owner().Name() : "none", c.expected);
    if (!found) continue;
    // Box edges are rounded by the collision margin.
    EXPECT_NEAR(hit.distance, c.distance, 0.05f);
    if (c.expected == "wall" || c.expected == "gate") {
      EXPECT_NEAR(hit.normal.x, -1.0f, 0.02f);
    }
  }
}

TEST_F(PhysicsTest, CapsuleCastDownwardsFindsTheFloorAndRejectsBadArguments) {
  Box("floor", {0, -0.5f, 0}, Vector3(10, 1, 10));
  RaycastHit hit;
  ASSERT_TRUE(physics.CapsuleCast({0, 1.0f, 0}, {0, 2.0f, 0}, 0.5f, {0, -1, 0}, 5.0f, hit));
  // The capsule's lowest point is at 1 - 0.5 = 0.5 above the floor's top at y = 0. That is why a
  // cast of 0.4 below finds nothing.
  EXPECT_NEAR(hit.distance, 0.5f, 0.01f);
  EXPECT_NEAR(hit.normal.y, 1.0f, 0.01f);
  EXPECT_FALSE(physics.CapsuleCast({0, 1.0f, 0}, {0, 2.0f, 0}, 0.5f, {0, -1, 0}, 0.4f, hit));  // too short
  // From here on one argument at a time is made unusable: a zero direction, a zero radius, a
  // negative length and a NaN coordinate. Each gives a plain miss.
  EXPECT_FALSE(physics.CapsuleCast({0, 1.0f, 0}, {0, 2.0f, 0}, 0.5f, {0, 0, 0}, 5.0f, hit));
  EXPECT_FALSE(physics.CapsuleCast({0, 1.0f, 0}, {0, 2.0f, 0}, 0.0f, {0, -1, 0}, 5.0f, hit));
  EXPECT_FALSE(physics.CapsuleCast({0, 1.0f, 0}, {0, 2.0f, 0}, 0.5f, {0, -1, 0}, -1.0f, hit));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(physics.CapsuleCast({0, nan, 0}, {0, 2.0f, 0}, 0.5f, {0, -1, 0}, 5.0f, hit));
  // Degenerate segment: a sphere.
  ASSERT_TRUE(physics.CapsuleCast({0, 1.0f, 0}, {0, 1.0f, 0}, 0.5f, {0, -1, 0}, 5.0f, hit));
  // With both ends at the same point the result matches that of the capsule whose lower end stood
  // there.
  EXPECT_NEAR(hit.distance, 0.5f, 0.01f);
}

TEST_F(PhysicsTest, OverlapCapsuleReportsEachColliderWithItsWayOut) {
  Box("floor", {0, -0.5f, 0}, Vector3(20, 1, 20));
  Box("wall", {1, 1, 0}, Vector3(0.2f, 4, 4));   // face at x 0.9
  Sphere("ball", {-5, 1, 0}, 0.5f, layers::Monster);
  // Covers x from -2 to 2 and y from -1 to 3, so several cases below stand inside it. It shows up
  // only where triggers are asked for.
  Collider& zone = Box("zone", {0, 1, 0}, Vector3(4.0f), layers::Default, true);
  Shape("post", {5, 1, 5}, layers::Default, false, [](Collider& c) {
    c.shape = ColliderShape::Capsule;
    c.radius = 0.25f;
    c.height = 2.0f;
  });
  struct Expect {
    std::string name;
    Vector3 normal;
    // A negative depth marks an entry where the presence of the collider is checked but not its
    // depth or normal.
    float depth;
  };
  struct Case {
    const char* label;
    Vector3 feet;  // the capsule spans feet + (0, 0.5) .. feet + (0, 1.5), radius 0.5
    LayerMask mask;
    QueryTriggers triggers;
    std::vector<Expect> expected;
  };
  // Depth is how far to move along the normal to get free. Beside the wall, 0.45 + 0.5 - 0.9 =
  // 0.05. With its axis inside the wall at 1.05, the capsule leaves by the face at 1.1: 0.05 to
  // the face plus the radius gives 0.55. Ball and capsule are 0.8 apart with radii adding to 1, so
  // 0.2; the post is 0.5 away with radii adding to 0.75, so 0.25.
  const std::vector<Case> cases = {
      {"sunk into the floor", {-2, -0.1f, 0}, engine::AllLayers, QueryTriggers::Ignore, {{"floor", {0, 1, 0}, 0.1f}}},
      {"resting on the floor touches only", {-2, 0, 0}, engine::AllLayers, QueryTriggers::Ignore, {}},
      {"floor and wall", {0.45f, -0.05f, 0}, engine::AllLayers, QueryTriggers::Ignore,
       {{"floor", {0, 1, 0}, 0.05f}, {"wall", {-1, 0, 0}, 0.05f}}},
      {"core inside the wall leaves by the nearer face", {1.05f, 1, 0}, engine::AllLayers, QueryTriggers::Ignore,
       {{"wall", {1, 0, 0}, 0.55f}}},
      {"sphere beside", {-4.2f, 0.2f, 0}, MaskOf(layers::Monster), QueryTriggers::Ignore, {{"ball", {1, 0, 0}, 0.2f}}},
      {"capsule against capsule", {4.5f, 0.1f, 5}, engine::AllLayers, QueryTriggers::Ignore,
       {{"post", {-1, 0, 0}, 0.25f}}},
      {"trigger when asked", {-1, 0.5f, 0}, engine::AllLayers, QueryTriggers::Collide, {{"zone", {0, 0, 0}, -1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::array<engine::Penetration, 8> out{};
    const int n = physics.OverlapCapsule(c.feet + Vector3(0, 0.5f, 0), c.feet + Vector3(0, 1.5f, 0), 0.5f, out, c.mask,
                                         c.triggers);
    ASSERT_EQ(n, static_cast<int>(c.expected.size()));
    for (const Expect& e : c.expected) {
      SCOPED_TRACE(e.name);
      // Looked up by name because the order of the results is not part of what is tested.
      auto it = std::find_if(out.begin(), out.begin() + n,
                             [&](const engine::Penetration& p) { return p.collider->Owner().Name() == e.name; });
      ASSERT_NE(it, out.begin() + n);
      if (e.depth < 0) continue;  // only its presence is checked
      EXPECT_NEAR(it->depth, e.depth, 1e-3f);
      // The length of the difference covers direction and size of the normal in one number.
      EXPECT_NEAR(glm::length(it->normal - e.normal), 0.0f, 1e-3f);
    }
  }
  // Ignored collider, and a full buffer drops the rest.
  std::array<engine::Penetration, 1> one{};
  // The feet are at -0.1, so both the floor and the zone overlap; a buffer of one reports one.
  // Below, with the zone ignored and room for four, just the floor is left.
  EXPECT_EQ(physics.OverlapCapsule({-1, 0.4f, 0}, {-1, 1.4f, 0}, 0.5f, one, engine::AllLayers, QueryTriggers::Collide),
            1);
  std::array<engine::Penetration, 4> four{};
  ASSERT_EQ(physics.OverlapCapsule({-1, 0.4f, 0}, {-1, 1.4f, 0}, 0.5f, four, engine::AllLayers,
                                   QueryTriggers::Collide, &zone),
            1);
  EXPECT_EQ(four[0].collider->Owner().Name(), "floor");
}

// --- Contacts

struct Pairing {
  const char* name;
  bool zoneBody;      // the trigger zone has a kinematic rigid body
  int moverBody;      // 0 none, 1 kinematic, 2 dynamic without gravity
  bool moverTrigger;  // the mover is a trigger too
  // Whether the pair should produce calls. In the table this is true when at least one side has a
  // rigid body; two colliders without bodies stay silent, trigger or not.
  bool reports;
};

// Runs the same enter, stay and exit sequence for each pairing of zone and mover in the table
// below.
class TriggerPairs : public PhysicsTest, public ::testing::WithParamInterface<Pairing> {};

TEST_P(TriggerPairs, EnterOnceStayEveryPhysicsStepExitOnLeaving) {
  const Pairing& p = GetParam();
  Collider& zone = Box("zone", {0, 0, 0}, Vector3(2.0f), layers::Default, true);
  if (p.zoneBody) zone.Owner().AddComponent<Rigidbody>().SetKinematic(true);
  Record(zone.Owner());
  Collider& mover = Sphere("mover", {5, 0, 0}, 0.5f, layers::Player, p.moverTrigger);
  if (p.moverBody) {
    auto& rb = mover.Owner().AddComponent<Rigidbody>();
    rb.SetKinematic(p.moverBody == 1);
    // Without this a dynamic mover would start to fall, and its place would no longer be set by
    // the test alone.
    rb.SetUseGravity(false);
  }
  Record(mover.Owner());

  // The mover's near side is at 5 - 0.5 = 4.5 and the zone ends at 1, so there is nothing to
  // report yet.
  Steps(2);
  EXPECT_TRUE(events.empty());
  mover.GetTransform().SetPosition({0.5f, 0, 0});
  Steps(1);
  // Compared as a list, so the order counts as well: the zone's call comes before the mover's. No
  // stay is delivered in the step that delivers the enter.
  const std::vector<std::string> entered = {"zone enter mover", "mover enter zone"};
  // The silent pairings go through the same moves, in and out again, and must leave the list empty
  // throughout.
  if (!p.reports) {
    Steps(3);
    mover.GetTransform().SetPosition({5, 0, 0});
    Steps(2);
    EXPECT_TRUE(events.empty());
    return;
  }
  EXPECT_EQ(events, entered);
  events.clear();
  // One frame holding three physics steps: three stays on each side.
  tw.Step(3 * kStep + 0.001);
  // The frame lasted 0.061 seconds. The extra 0.001 keeps rounding from leaving it just short of
  // the third step.
  EXPECT_EQ(std::count(events.begin(), events.end(), "zone stay mover"), 3);
  EXPECT_EQ(std::count(events.begin(), events.end(), "mover stay zone"), 3);
  EXPECT_EQ(events.size(), 6u);
  events.clear();
  mover.GetTransform().SetPosition({5, 0, 0});
  Steps(1);
  const std::vector<std::string> exited = {"zone exit mover", "mover exit zone"};
  EXPECT_EQ(events, exited);
  events.clear();
  // Further steps add nothing, so the exit is told once and no stay follows it.
  Steps(2);
  EXPECT_TRUE(events.empty());
}

// The last argument makes the pairing's name the test's suffix. gtest accepts only letters, digits
// and underscores there, so the names are written without spaces.
INSTANTIATE_TEST_SUITE_P(Kinds, TriggerPairs,
                         ::testing::Values(Pairing{"StaticZoneKinematicMover", false, 1, false, true},
                                           Pairing{"StaticZoneDynamicMover", false, 2, false, true},
                                           Pairing{"StaticZoneStaticMover", false, 0, false, false},
                                           Pairing{"KinematicZoneStaticMover", true, 0, false, true},
                                           Pairing{"KinematicZoneKinematicMover", true, 1, false, true},
                                           Pairing{"StaticZoneKinematicTriggerMover", false, 1, true, true},
                                           Pairing{"StaticZoneStaticTriggerMover", false, 0, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Begins each test with the contact already made: the mover sits in the middle of the zone, one
// step has delivered the enters, and the list is cleared so that only what ends the contact is
// seen.
class ContactEnd : public PhysicsTest {
 protected:
  Collider* zone = nullptr;
  Collider* mover = nullptr;
  void SetUp() override {
    zone = &Box("zone", {0, 0, 0}, Vector3(2.0f), layers::Default, true);
    Record(zone->Owner());
    mover = &Sphere("mover", {0, 0, 0}, 0.5f);
    mover->Owner().AddComponent<Rigidbody>().SetKinematic(true);
    Record(mover->Owner());
    Steps(1);
    events.clear();
  }
};

TEST_F(ContactEnd, DisablingTheColliderEndsTheContactAtOnceOnBothSides) {
  mover->SetEnabled(false);
  const std::vector<std::string> exited = {"zone exit mover", "mover exit zone"};
  // No step has run since the collider was disabled, so the exits are delivered from within
  // SetEnabled itself. Enabling it again counts as a new contact, which the next step reports.
  EXPECT_EQ(events, exited);
  events.clear();
  Steps(2);
  EXPECT_TRUE(events.empty());
  mover->SetEnabled(true);
  Steps(1);
  const std::vector<std::string> entered = {"zone enter mover", "mover enter zone"};
  EXPECT_EQ(events, entered);
}

TEST_F(ContactEnd, DeactivatingTheObjectTellsOnlyTheOtherSide) {
  mover->Owner().SetActive(false);
  // The inactive object gets no call of its own, so code that must clean up on deactivation cannot
  // rely on the exit arriving there. Its collider and body have also left the scene, as the counts
  // below show.
  const std::vector<std::string> exited = {"zone exit mover"};
  EXPECT_EQ(events, exited);
  EXPECT_EQ(physics.ColliderCount(), 1u);
  EXPECT_EQ(physics.RigidbodyCount(), 0u);
}

TEST_F(ContactEnd, DestroyingEitherSideEndsTheContactWhenTheObjectGoes) {
  tw->Destroy(&zone->Owner());
  EXPECT_TRUE(events.empty());  // deferred to the end of the frame
  tw.Step(kStep);
  // The frame's physics step still saw the zone; the exit comes when it is destroyed after it.
  const std::vector<std::string> exited = {"mover stay zone", "mover exit zone"};
  EXPECT_EQ(events, exited);
  // Just the mover's collider is left.
  EXPECT_EQ(physics.ColliderCount(), 1u);
  events.clear();
  Steps(2);
  EXPECT_TRUE(events.empty());
}

TEST_F(PhysicsTest, CollisionEnterNeedsADynamicBodyAndComesOncePerTouch) {
  Collider& floor = Box("floor", {0, -0.5f, 0}, {20, 1, 20});
  Record(floor.Owner());
  // Its lowest point starts 0.1 above the floor. Falling that far takes about 0.14 seconds, so 30
  // steps, 0.6 seconds, cover the landing and a stretch of rest.
  Collider& ball = Sphere("ball", {0, 0.6f, 0}, 0.5f);
  auto& rb = ball.Owner().AddComponent<Rigidbody>();
  Recorder& ballRecorder = Record(ball.Owner());
  Collider& block = Box("block", {5, 0.5f, 0}, Vector3(1.0f));
  block.Owner().AddComponent<Rigidbody>().SetKinematic(true);  // kinematic on static: no call
  Record(block.Owner());
  Steps(30);
  EXPECT_EQ(std::count(events.begin(), events.end(), "ball collide floor"), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "floor collide ball"), 1);
  // One call for each side of the single landing: the rest after it and the block standing on the
  // floor add none.
  EXPECT_EQ(events.size(), 2u);
  // On the ball's side the normal points up, from the floor towards the ball.
  EXPECT_NEAR(ballRecorder.lastNormal.y, 1.0f, 1e-3f);
  // Resting on the floor, not through it.
  EXPECT_NEAR(rb.Position().y, 0.5f, 0.05f);
}

// Solid colliders that the simulation never moves (static, kinematic) have nothing to tell each
// other; a body made dynamic among them meets both at once.
TEST_F(PhysicsTest, StillSolidsStaySilentUntilOneTurnsDynamic) {
  Collider& floor = Box("floor", {0, -0.5f, 0}, {20, 1, 20});
  Record(floor.Owner());
  Collider& a = Box("a", {0, 0.5f, 0}, Vector3(1.0f));
  auto& rb = a.Owner().AddComponent<Rigidbody>();
  rb.SetKinematic(true);
  Record(a.Owner());
  // With centres 0.6 apart and edges of 1, the two boxes overlap by 0.4 from the start, and both
  // stand exactly on the floor.
  Collider& b = Box("b", {0.6f, 0.5f, 0}, Vector3(1.0f));
  b.Owner().AddComponent<Rigidbody>().SetKinematic(true);
  Record(b.Owner());
  Steps(10);
  EXPECT_TRUE(events.empty());

  // Nothing is moved here. The change of kind alone has to bring up contacts that were there all
  // along.
  rb.SetKinematic(false);
  Steps(5);
  EXPECT_EQ(std::count(events.begin(), events.end(), "a collide floor"), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "a collide b"), 1);
}

// --- Following objects, bodies

TEST_F(PhysicsTest, CollidersFollowTheirObjectsAndParentsWithoutAStep) {
  Collider& box = Box("box", {5, 0, 0});
  EXPECT_EQ(RayName({0, 0, 0}, {1, 0, 0}, 20, engine::AllLayers, QueryTriggers::Ignore), "box");
  box.GetTransform().SetPosition({0, 0, 5});
  // There is no step between the move and this ray, so the query itself sees the new position.
  EXPECT_EQ(RayName({0, 0, 0}, {1, 0, 0}, 20, engine::AllLayers, QueryTriggers::Ignore), "none");
  EXPECT_EQ(RayName({0, 0, 0}, {0, 0, 1}, 20, engine::AllLayers, QueryTriggers::Ignore), "box");

  SceneObject& parent = Make("parent", {0, 0, 0});
  // The parent is still at the origin, so the box's offset is (0, 0, 5). Lifted by 10, its near
  // face is at z = 4.5.
  box.GetTransform().SetParent(&parent.transform);
  parent.transform.SetPosition({0, 10, 0});
  RaycastHit hit;
  ASSERT_TRUE(physics.Raycast({0, 10, 0}, {0, 0, 1}, 20, hit));
  EXPECT_NEAR(hit.distance, 4.5f, 1e-3f);
  parent.transform.SetLocalScale(Vector3(2.0f));  // the child's offset and size double
  ASSERT_TRUE(physics.Raycast({0, 10, 0}, {0, 0, 1}, 20, hit));
  // The offset is now 10 and the box 2 wide: 10 - 1 = 9.
  EXPECT_NEAR(hit.distance, 9.0f, 1e-3f);

  // Field changes land at the next physics step.
  box.size = Vector3(4.0f);
  Steps(1);
  ASSERT_TRUE(physics.Raycast({0, 10, 0}, {0, 0, 1}, 20, hit));
  // Size 4 under a scale of 2 is 8 wide, so the face is at 10 - 4 = 6.
  EXPECT_NEAR(hit.distance, 6.0f, 1e-3f);
}

TEST_F(PhysicsTest, ChildCollidersMoveWithTheRigidBodyAboveThem) {
  SceneObject& root = Make("monster", {0, 5, 0}, layers::Monster);
  auto& rb = root.AddComponent<Rigidbody>();
  SceneObject& body = tw->CreateObject("body", &root);
  body.transform.SetLocalPosition({0, 0, 1});
  body.SetTag("Enemy");
  auto& c = body.AddComponent<Collider>();
  // The collider finds the body on its parent as soon as it is added, without a step.
  EXPECT_EQ(c.AttachedRigidbody(), &rb);
  EXPECT_EQ(physics.ColliderCount(), 1u);
  Steps(25);  // falls half a second
  const float y = root.transform.Position().y;
  // Half a second of free fall is 0.5 * 9.81 * 0.25 = 1.23 units. The tolerance leaves room for
  // the small difference that moving in steps makes.
  EXPECT_NEAR(y, 5.0f - 0.5f * 9.81f * 0.5f * 0.5f, 0.15f);
  RaycastHit hit;
  ASSERT_TRUE(physics.Raycast({0, y, -5}, {0, 0, 1}, 20, hit));
  EXPECT_EQ(hit.collider, &c);
  EXPECT_TRUE(hit.collider->CompareTag("Enemy"));
  // The child sits at z = 1 with its face at 0.5, and the ray starts at -5.
  EXPECT_NEAR(hit.distance, 5.5f, 1e-2f);
  // Without the body the collider stays where it is, static.
  rb.SetEnabled(false);
  EXPECT_EQ(c.AttachedRigidbody(), nullptr);
  Steps(5);
  // Compared exactly: with the body disabled the object must not move at all.
  EXPECT_EQ(root.transform.Position().y, y);
  EXPECT_EQ(physics.ColliderCount(), 1u);
}

TEST_F(PhysicsTest, RigidBodyVelocityForcesAndKinds) {
  Collider& c = Sphere("ball", {0, 0, 0}, 0.5f);
  auto& rb = c.Owner().AddComponent<Rigidbody>();
  rb.SetMass(2.0f);
  rb.SetUseGravity(false);
  struct Case {
    engine::ForceMode mode;
    Vector3 value;
    Vector3 velocityAfterOneStep;
  };
  // With a mass of 2, an impulse of 4 gives 2 and a velocity change of 4 gives 4. A force of 100
  // over one step gives 100 / 2 * 0.02 = 1, and as an acceleration, where mass does not count, 2.
  const std::vector<Case> cases = {
      {engine::ForceMode::Impulse, {4, 0, 0}, {2, 0, 0}},
      {engine::ForceMode::VelocityChange, {4, 0, 0}, {4, 0, 0}},
      {engine::ForceMode::Force, {100, 0, 0}, {100.0f / 2 * kStepF, 0, 0}},
      {engine::ForceMode::Acceleration, {100, 0, 0}, {100.0f * kStepF, 0, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.mode));
    // Back to rest before each mode, so the speed after the step comes from that one call.
    rb.SetVelocity({0, 0, 0});
    rb.AddForce(k.value, k.mode);
    Steps(1);
    EXPECT_NEAR(rb.Velocity().x, k.velocityAfterOneStep.x, 1e-3f);
  }
  // Still with no gravity; moving at its velocity.
  rb.SetVelocity({1, 0, 0});
  const Vector3 before = rb.Position();
  Steps(10);
  EXPECT_NEAR(rb.Position().x - before.x, 10 * kStepF, 1e-3f);
  EXPECT_NEAR(rb.Position().y, before.y, 1e-4f);

  // Kinematic: forces do nothing; a move sweeps there and reports its velocity.
  rb.SetKinematic(true);
  // Becoming kinematic drops the speed of 1 that the body had just before.
  EXPECT_EQ(rb.Velocity(), Vector3(0.0f));
  rb.AddForce({100, 0, 0}, engine::ForceMode::Impulse);
  const Vector3 at = rb.Position();
  rb.MovePosition(at + Vector3(0, 0, 0.1f));
  EXPECT_EQ(rb.Position(), at);  // not before the step
  Steps(1);
  EXPECT_NEAR(rb.Position().z, at.z + 0.1f, 1e-4f);
  // 0.1 units in one step of 0.02 seconds is a speed of 5. The step after has no new move, so the
  // speed returns to zero.
  EXPECT_NEAR(rb.Velocity().z, 0.1f / kStepF, 1e-2f);
  Steps(1);
  EXPECT_NEAR(rb.Velocity().z, 0.0f, 1e-4f);

  // Back to dynamic, with gravity: starts at rest and falls.
  rb.SetKinematic(false);
  rb.SetUseGravity(true);
  // Neither the impulse given while kinematic nor the speed of the last move carries over.
  EXPECT_EQ(rb.Velocity(), Vector3(0.0f));
  Steps(10);
  EXPECT_NEAR(rb.Velocity().y, -9.81f * 10 * kStepF, 0.05f);
  EXPECT_LT(rb.Position().y, at.y);
}

TEST_F(PhysicsTest, KinematicBodyPushesADynamicOne) {
  Collider& pusher = Box("pusher", {0, 0, 0}, Vector3(1.0f));
  auto& kin = pusher.Owner().AddComponent<Rigidbody>();
  kin.SetKinematic(true);
  Collider& ball = Sphere("ball", {1.2f, 0, 0}, 0.5f);
  auto& rb = ball.Owner().AddComponent<Rigidbody>();
  rb.SetUseGravity(false);
  // The gap is 1.2 - 0.5 - 0.5 = 0.2, so the pusher arrives after about two of its 20 moves. It
  // travels 2 units in all and its front ends at 2.5; a ball that was not pushed would still be at
  // 1.2.
  for (int i = 0; i < 20; ++i) {
    kin.MovePosition(kin.Position() + Vector3(0.1f, 0, 0));
    Steps(1);
  }
  EXPECT_GT(rb.Position().x, 2.5f);
}

TEST(PhysicsScenes, ScenesAreSeparateAndObjectsPickTheirs) {
  testing_support::TestWorld tw;
  engine::PhysicsScene& other = tw->CreatePhysicsScene("Side");
  Collider* main = nullptr;
  Collider* lone = nullptr;
  Collider* side = nullptr;
  Rigidbody* rb = nullptr;
  tw->Construct("main", nullptr, [&](SceneObject& o) { (main = &o.AddComponent<Collider>())->isTrigger = true; });
  tw->Construct("lone", nullptr, [&](SceneObject& o) { (lone = &o.AddComponent<Collider>())->SetPhysicsScene(&other); });
  // A body takes its colliders into its own scene.
  tw->Construct("side", nullptr, [&](SceneObject& o) {
    side = &o.AddComponent<Collider>();
    rb = &o.AddComponent<Rigidbody>();
    rb->SetKinematic(true);
    // Only the body is told its scene; the collider added before it has to follow.
    rb->SetPhysicsScene(&other);
  });
  EXPECT_EQ(main->Scene(), &tw->Physics());
  EXPECT_EQ(lone->Scene(), &other);
  EXPECT_EQ(side->Scene(), &other);
  EXPECT_EQ(rb->Scene(), &other);
  std::array<Collider*, 4> buffer{};
  // All three colliders lie at the origin, so the counts depend on the scenes alone: one in the
  // main scene, two in the other.
  ASSERT_EQ(tw->Physics().OverlapSphere({0, 0, 0}, 1, buffer), 1);
  EXPECT_EQ(buffer[0], main);
  EXPECT_EQ(other.OverlapSphere({0, 0, 0}, 1, buffer), 2);
  // Overlapping, but in different scenes: no contact.
  std::vector<std::string> events;
  main->Owner().AddComponent<Recorder>().out = &events;
  tw.StepFrames(3, kStep);
  EXPECT_TRUE(events.empty());
  // Moved into the main scene, the body meets the trigger.
  rb->SetPhysicsScene(nullptr);
  // Null takes the body back to the world's own scene, and its collider goes along at once.
  EXPECT_EQ(side->Scene(), &tw->Physics());
  tw.StepFrames(1, kStep);
  // Only the trigger has a recorder, so the contact shows up once.
  EXPECT_EQ(events, std::vector<std::string>{"main enter side"});
}

}  // namespace

namespace {

// The same level and the same heap of balls, after `setupSteps` steps in which a box fell and was
// taken away; with `forget`, the scene forgets those steps before the balls come.
std::vector<Vector3> HeapAfterSetUp(int setupSteps, bool forget) {
  testing_support::TestWorld tw;
  const auto make = [&](const std::string& name, const Vector3& at, const std::function<void(SceneObject&)>& add) {
    return &tw->Construct(name, nullptr, [&](SceneObject& o) {
      o.transform.SetPosition(at);
      add(o);
    });
  };
  const auto box = [](const Vector3& size) {
    // Captures the size by copy, because the returned function runs after the argument it was
    // given has gone.
    return [size](SceneObject& o) { o.AddComponent<Collider>().size = size; };
  };
  make("floor", {0, -0.5f, 0}, box({40, 1, 40}));
  // 24 steps of 0.2618 radians, 15 degrees each, close a full ring of radius 6 around the heap.
  for (int i = 0; i < 24; ++i) {
    const float a = static_cast<float>(i) * 0.2618f;
    make("wall" + std::to_string(i), {6.0f * std::cos(a), 1.0f, 6.0f * std::sin(a)}, box({1.5f, 2.0f, 0.5f}));
  }
  SceneObject* crate = make("crate", {1, 3, 1}, [](SceneObject& o) {
    o.AddComponent<Collider>();
    o.AddComponent<Rigidbody>();
  });
  tw.StepFrames(setupSteps, kStep);
  tw->Destroy(crate);
  // The crate leaves at the end of a frame, so these frames have to run before the history is
  // dropped and the balls arrive.
  tw.StepFrames(3, kStep);
  if (forget) tw->ForgetPhysicsHistory();

  // Five balls to a row, 0.3 apart in x, and rows 0.9 apart in height; ball 7 starts at (0, 1.9,
  // 0.25). With a radius of 0.4 neighbours overlap from the start, which makes the outcome
  // sensitive to the order in which contacts are solved.
  std::vector<SceneObject*> balls;
  for (int i = 0; i < 30; ++i)
    balls.push_back(make("ball" + std::to_string(i),
                         {0.3f * static_cast<float>(i % 5) - 0.6f, 1.0f + 0.9f * static_cast<float>(i / 5),
                          0.25f * static_cast<float>(i % 3)},
                         [](SceneObject& o) {
                           auto& c = o.AddComponent<Collider>();
                           c.shape = ColliderShape::Sphere;
                           c.radius = 0.4f;
                           o.AddComponent<Rigidbody>();
                         }));
  // 240 steps, 4.8 seconds, give small differences time to grow into different positions.
  tw.StepFrames(240, kStep);
  std::vector<Vector3> at;
  for (SceneObject* b : balls) at.push_back(b->transform.Position());
  return at;
}

// What a scene did before (its steps, a body come and gone) changes how the solver meets the same
// contacts later, unless the scene forgets it.
TEST(PhysicsHistory, TheSameSceneSimulatesAlikeOnceItForgetsHowItGotThere) {
  // Exact equality of all 30 positions. 37 and 50 merely have to differ, so that the two scenes
  // arrive with different pasts.
  EXPECT_EQ(HeapAfterSetUp(37, true), HeapAfterSetUp(50, true));
  // Guards the check above: if the heaps came out equal without forgetting too, that check would
  // prove nothing.
  EXPECT_NE(HeapAfterSetUp(37, false), HeapAfterSetUp(50, false)) << "the history should have mattered here";
}

}  // namespace
