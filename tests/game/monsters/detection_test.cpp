// Navigation helpers: the canvas clamp and on-screen test, and the random reachable point.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "engine/camera.h"
#include "engine/ui.h"
#include "game/monsters/detection_utility.h"
#include "game/monsters/nav_mesh_utility.h"
#include "support/test_world.h"

namespace {

using Sources::Monster::DetectionUtility;
using Sources::Monster::NavMeshUtility;

// A level camera looking down at 60 degrees, and its in-level canvas 10 units in front of it.
class DetectionTest : public ::testing::Test {
 protected:
  // The order matters: the camera is placed first, the canvas gets its camera and distance, then
  // it is aligned, and the corners are read last. Looking down at 60 degrees from (0, 20, -10),
  // the canvas centre lies 10 units along the view, at about (0, 11.34, -5).
  DetectionTest() {
    engine::SceneObject& eye = tw.world().CreateObject("Camera");
    eye.transform.SetPosition({0.0f, 20.0f, -10.0f});
    eye.transform.SetRotation(engine::EulerDegrees(60.0f, 0.0f, 0.0f));
    camera = &eye.AddComponent<engine::Camera>();
    engine::SceneObject& c = tw.world().CreateObject("Canvas");
    canvas = &c.AddComponent<engine::Canvas>();
    canvas->renderMode = engine::RenderMode::ScreenSpaceCamera;
    canvas->worldCamera = camera;
    canvas->planeDistance = 10.0f;
    canvas->AlignToCamera();
    canvas->GetWorldCorners(corners);
  }
  testing_support::TestWorld tw;
  engine::Camera* camera = nullptr;
  engine::Canvas* canvas = nullptr;
  // Corner 0 is near left, 1 is far left and 2 is on the right. They are a copy taken in the
  // constructor, so a test that moves the canvas has to read them again.
  std::array<engine::Vector3, 4> corners;
};

// A point's x and z are held within the edges, inset by the offset, while its height is replaced
// by the canvas height at that depth. Being under the near edge's height counts as outside even
// where x and z fit, as the second case shows.
TEST_F(DetectionTest, ClampKeepsInsidePointsOnTheCanvasAndPullsOthersToItsEdges) {
  const auto& c = corners;
  // The cases rely on a tilted canvas whose far edge is also the higher one; on a flat or upright
  // one they would mean nothing.
  ASSERT_GT(c[1].z, c[0].z);
  ASSERT_GT(c[1].y, c[0].y);
  const float offset = 0.2f;
  const float midZ = (c[0].z + c[1].z) / 2;
  struct Case {
    const char* name;
    engine::Vector3 in;
    bool inside;
    engine::Vector3 out;
  };
  const float midY = (c[0].y + c[1].y) / 2;
  const Case cases[] = {
      {"inside: height from the canvas", {0.5f, c[0].y + 0.1f, midZ}, true, {0.5f, midY, midZ}},
      {"below the canvas at an inside spot", {0.5f, c[0].y - 1, midZ}, false, {0.5f, midY, midZ}},
      {"beyond the far edge", {0.0f, c[1].y, c[1].z + 5}, false, {0.0f, c[1].y, c[1].z - offset}},
      {"beyond the near edge", {0.0f, c[0].y - 3, c[0].z - 5}, false, {0.0f, c[0].y, c[0].z + offset}},
      {"beyond the right edge", {c[2].x + 3, midY, midZ}, false, {c[2].x - offset, midY, midZ}},
      {"beyond the left edge", {c[0].x - 3, midY, midZ}, false, {c[0].x + offset, midY, midZ}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Seeded with the wrong answer, so a Clamp that leaves the flag unwritten fails.
    bool inside = !k.inside;
    const engine::Vector3 p = DetectionUtility::Clamp(k.in, *canvas, offset, inside);
    EXPECT_EQ(inside, k.inside);
    EXPECT_NEAR(p.x, k.out.x, 1e-3f);
    // Looser than x and z, yet tight enough to show that the inset does not change the height: the
    // canvas rises about 0.58 per unit of depth, so an inset of 0.2 would shift it by about 0.12.
    EXPECT_NEAR(p.y, k.out.y, 0.02f);
    EXPECT_NEAR(p.z, k.out.z, 1e-3f);
  }
}

TEST_F(DetectionTest, ACanvasWithNoDepthClampsToItsBottom) {
  // A camera looking straight ahead: its canvas stands upright, top and bottom edges at one depth.
  engine::SceneObject& eye = tw.world().CreateObject("LevelCamera");
  auto& level = eye.AddComponent<engine::Camera>();
  engine::SceneObject& c = tw.world().CreateObject("UprightCanvas");
  auto& upright = c.AddComponent<engine::Canvas>();
  upright.renderMode = engine::RenderMode::ScreenSpaceCamera;
  upright.worldCamera = &level;
  upright.planeDistance = 10.0f;
  upright.AlignToCamera();
  std::array<engine::Vector3, 4> k;
  upright.GetWorldCorners(k);
  // Exact equality is wanted: with a depth of zero, a height interpolated over that depth would be
  // 0 / 0, hence the NaN check below.
  ASSERT_EQ(k[0].z, k[1].z);
  bool inside = false;
  const engine::Vector3 p = DetectionUtility::Clamp({0.0f, k[0].y, k[0].z}, upright, 0.0f, inside);
  EXPECT_FALSE(std::isnan(p.y));
  EXPECT_NEAR(p.y, k[0].y, 1e-3f);
}

TEST_F(DetectionTest, WhatTheCameraSeesIsInsideAndTheRestIsPinnedToTheEdge) {
  engine::SceneObject& o = tw.world().CreateObject("Monster");
  // The object is 30 units ahead on the view axis, well behind the canvas, so its place on the
  // canvas is 10 units from the camera.
  o.transform.SetPosition(camera->GetTransform().Position() + camera->GetTransform().Forward() * 30.0f);
  auto [inside, p] = DetectionUtility::CheckVisionPosition(o.transform, *camera, *canvas, 0.1f);
  EXPECT_TRUE(inside);
  EXPECT_NEAR(glm::distance(p, camera->GetTransform().Position()), 10.0f, 0.05f) << "on the canvas plane";

  o.transform.SetPosition({200.0f, 0.0f, 0.0f});  // far to the right
  std::tie(inside, p) = DetectionUtility::CheckVisionPosition(o.transform, *camera, *canvas, 0.1f);
  EXPECT_FALSE(inside);
  EXPECT_NEAR(p.x, corners[2].x - 0.1f, 1e-3f);
}

TEST(NavMeshUtilityTest, RandomPointsAreReachableOrThePositionItself) {
  testing_support::TestWorld tw;
  engine::NavGeometry floor;
  // The box is 1 thick and centred at -0.5, so its top is at height 0. It reaches 5 units each
  // way, which leaves room for the radius of 3 used below.
  floor.AddBox({0.0f, -0.5f, 0.0f}, {10.0f, 1.0f, 10.0f}, engine::IdentityRotation());
  NavMeshUtility nav(tw.world(), &floor, engine::Vector3(0.0f));
  EXPECT_EQ(tw.world().Navigation().DataCount(), 1u);
  // The points are random, so one draw would prove little; each of the 20 must be in range and on
  // the navmesh.
  for (int i = 0; i < 20; ++i) {
    const engine::Vector3 p = nav.GetPosition({0.0f, 0.0f, 0.0f}, 3.0f);
    EXPECT_LE(std::abs(p.x), 3.0f + 1e-3f);
    EXPECT_LE(std::abs(p.z), 3.0f + 1e-3f);
    engine::NavMeshHit hit;
    EXPECT_TRUE(nav.SamplePosition(p, hit, 1));
  }
  // The floor ends at 5, far from this point, and the search range is 0, so the very same position
  // must come back, compared exactly.
  const engine::Vector3 away{100.0f, 0.0f, 100.0f};
  EXPECT_EQ(nav.GetPosition(away, 0.0f), away) << "nothing within range: the position itself";
  nav.RemoveData();
  EXPECT_EQ(tw.world().Navigation().DataCount(), 0u);
}

}  // namespace
