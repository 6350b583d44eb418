/*
 * Checks poses passed between local and world space, aiming, reparenting, and how a parent's
 * active state reaches components. Each test builds its own world and calls the transforms
 * directly, without stepping frames. Vectors are compared with a tolerance because rotations leave
 * small rounding errors.
 */
#include <gtest/gtest.h>

#include "engine/world.h"
#include "support/test_world.h"

using engine::Vector3;
using testing_support::TestWorld;

namespace {

void ExpectNear(const Vector3& a, const Vector3& b, float eps = 1e-4f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

TEST(Transform, WorldPoseThroughTheHierarchy) {
  TestWorld tw;
  auto& parent = tw->CreateObject("p");
  auto& child = tw->CreateObject("c", &parent);
  parent.transform.SetPosition({10, 0, 0});
  parent.transform.SetEulerAngles({0, 90, 0});  // forward turns to +x
  parent.transform.SetLocalScale({2, 2, 2});
  child.transform.SetLocalPosition({0, 0, 1});
  ExpectNear(parent.transform.Forward(), {1, 0, 0});
  ExpectNear(parent.transform.Right(), {0, 0, -1});
  // Scale makes the local (0, 0, 1) into (0, 0, 2), the 90 degree yaw turns it to (2, 0, 0), and
  // the parent's position adds 10.
  ExpectNear(child.transform.Position(), {12, 0, 0});
  ExpectNear(child.transform.LossyScale(), {2, 2, 2});
  child.transform.SetPosition({10, 0, 4});
  // The world offset is (0, 0, 4). Undoing the yaw gives (-4, 0, 0), and dividing by the scale of
  // 2 gives (-2, 0, 0).
  ExpectNear(child.transform.LocalPosition(), {-2, 0, 0});
  ExpectNear(parent.transform.InverseTransformPoint(parent.transform.TransformPoint({1, 2, 3})), {1, 2, 3});
}

TEST(Transform, LookAtAndForward) {
  TestWorld tw;
  auto& o = tw->CreateObject("o");
  o.transform.SetPosition({1, 0, 1});
  o.transform.LookAt(Vector3{1, 0, 5});
  ExpectNear(o.transform.Forward(), {0, 0, 1});
  // The argument is a point, not a direction: from (1, 0, 1) the offset is (-4, 0, 0), so forward
  // becomes -x.
  o.transform.LookAt(Vector3{-3, 0, 1});
  ExpectNear(o.transform.Forward(), {-1, 0, 0});
  ExpectNear(o.transform.Up(), {0, 1, 0});
  o.transform.SetForward({0, 0, 0});  // ignored
  ExpectNear(o.transform.Forward(), {-1, 0, 0});
  o.transform.SetForward({1, 0, 1});
  ExpectNear(o.transform.Forward(), glm::normalize(Vector3{1, 0, 1}));
}

TEST(Transform, ParentingKeepsTheWorldPoseAndOrder) {
  TestWorld tw;
  auto& a = tw->CreateObject("a");
  auto& b = tw->CreateObject("b");
  auto& c = tw->CreateObject("c");
  a.transform.SetPosition({5, 0, 0});
  a.transform.SetEulerAngles({0, 180, 0});
  a.transform.SetLocalScale({2, 2, 2});
  b.transform.SetPosition({1, 2, 3});
  // By default the world pose is kept, so b's local values must cancel a's half turn and its scale
  // of 2.
  ASSERT_TRUE(b.transform.SetParent(&a.transform));
  ExpectNear(b.transform.Position(), {1, 2, 3});
  ExpectNear(b.transform.LossyScale(), {1, 1, 1});
  ExpectNear(b.transform.Forward(), {0, 0, 1});
  // With false the local pose is kept instead, so c, at local zero, lands on a.
  ASSERT_TRUE(c.transform.SetParent(&a.transform, false));
  ExpectNear(c.transform.Position(), {5, 0, 0});
  EXPECT_EQ(a.transform.Child(0), &b.transform);
  EXPECT_EQ(a.transform.Child(1), &c.transform);
  c.transform.SetAsFirstSibling();
  EXPECT_EQ(a.transform.Child(0), &c.transform);
  EXPECT_EQ(b.transform.SiblingIndex(), 1);
  // No cycles.
  EXPECT_FALSE(a.transform.SetParent(&b.transform));
  EXPECT_FALSE(a.transform.SetParent(&a.transform));
  // Unparenting makes it a root of its scene again, at the end.
  ASSERT_TRUE(b.transform.SetParent(nullptr));
  ExpectNear(b.transform.Position(), {1, 2, 3});
  EXPECT_EQ(b.GetScene()->Roots().back(), &b);
}

TEST(Transform, ParentingChangesActivation) {
  TestWorld tw;
  struct Count : engine::Component {
    int enabled = 0, disabled = 0;
    void OnEnabled() override { ++enabled; }
    void OnDisabled() override { ++disabled; }
  };
  auto& off = tw->CreateObject("off");
  off.SetActive(false);
  auto& o = tw->CreateObject("o");
  auto& c = o.AddComponent<Count>();
  o.transform.SetParent(&off.transform);
  EXPECT_FALSE(o.ActiveInHierarchy());
  EXPECT_EQ(c.disabled, 1);
  o.transform.SetParent(nullptr);
  EXPECT_TRUE(o.ActiveInHierarchy());
  // One call from being added while active, one from leaving the inactive parent.
  EXPECT_EQ(c.enabled, 2);
}

}  // namespace
