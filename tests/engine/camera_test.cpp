/*
 * Checks a camera's conversions between world, viewport, screen and ray against results worked out
 * by hand. Each test asks the fixture for a camera in a given pose, changes the camera's public
 * fields where it needs to, and reads the mapping back, usually through points built from the
 * camera's own axes so that one expectation serves several poses. The pixel numbers rest on a
 * starting screen of 1280x720 and a 60 degree vertical field of view. The last tests cover refused
 * sizes, degenerate settings and the lookup of the main camera.
 */
#include "engine/camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/test_world.h"

using engine::Camera;
using engine::LogLevel;
using engine::Vector3;
using engine::Vector4;

namespace {

constexpr float kEps = 1e-3f;

void ExpectNear(const Vector3& got, const Vector3& want, float eps = kEps) {
  EXPECT_NEAR(got.x, want.x, eps);
  EXPECT_NEAR(got.y, want.y, eps);
  EXPECT_NEAR(got.z, want.z, eps);
}

// The angles are in degrees and the name labels a failure through SCOPED_TRACE, since one loop
// runs all the poses.
struct Pose {
  const char* name;
  Vector3 position;
  Vector3 euler;
};

// A straight pose and two turned ones, so the tests hold for any orientation.
const std::vector<Pose> kPoses = {
    {"identity", {0, 0, 0}, {0, 0, 0}},
    {"pitched down, turned", {3, 12, -7}, {45, 30, 0}},
    {"rolled", {-5, 1, 2}, {-20, 200, 15}},
};

class CameraTest : public ::testing::Test {
 protected:
  // Each call adds another object to the same world, so a loop over the poses leaves several
  // cameras alive. They carry no tag, and each test reads through the reference it was just given.
  Camera& MakeCamera(const Pose& pose) {
    auto& o = tw->CreateObject("Camera");
    o.transform.SetPosition(pose.position);
    o.transform.SetEulerAngles(pose.euler);
    return o.AddComponent<Camera>();
  }
  testing_support::TestWorld tw;
};

TEST_F(CameraTest, APointStraightAheadMapsToTheScreenCentreAtItsDistance) {
  for (const Pose& pose : kPoses) {
    SCOPED_TRACE(pose.name);
    Camera& cam = MakeCamera(pose);
    const auto& t = cam.GetTransform();
    // The z of a screen point is the distance along the view direction in world units, not a depth
    // between 0 and 1. 640, 360 is the middle of 1280x720.
    ExpectNear(cam.WorldToScreenPoint(t.Position() + t.Forward() * 25.0f), {640, 360, 25});
    ExpectNear(cam.WorldToViewportPoint(t.Position() + t.Forward() * 4.0f), {0.5f, 0.5f, 4});
  }
}

TEST_F(CameraTest, RightIsLargerXUpIsLargerYBehindIsNegativeZ) {
  for (const Pose& pose : kPoses) {
    SCOPED_TRACE(pose.name);
    Camera& cam = MakeCamera(pose);
    const auto& t = cam.GetTransform();
    // At distance 10 the half height of the view is 10 * tan(30°) = 5.77 units for 360 pixels, so
    // one unit sideways moves the point about 62 pixels. The checks ask for more than one pixel,
    // which settles the direction without fixing the scale.
    const Vector3 ahead = t.Position() + t.Forward() * 10.0f;
    const Vector3 centre = cam.WorldToScreenPoint(ahead);
    const Vector3 right = cam.WorldToScreenPoint(ahead + t.Right());
    const Vector3 up = cam.WorldToScreenPoint(ahead + t.Up());
    EXPECT_GT(right.x, centre.x + 1.0f);
    EXPECT_NEAR(right.y, centre.y, kEps);
    EXPECT_GT(up.y, centre.y + 1.0f);
    EXPECT_NEAR(up.x, centre.x, kEps);
    EXPECT_NEAR(cam.WorldToScreenPoint(t.Position() - t.Forward() * 6.0f).z, -6.0f, kEps);
  }
}

TEST_F(CameraTest, EdgesOfTheViewLandOnTheScreenEdges) {
  Camera& cam = MakeCamera(kPoses[0]);
  const float d = 10.0f;
  // 30 is half of the vertical field of view, so halfH is about 5.774: the height above the axis
  // at which a point at distance 10 meets the top edge.
  const float halfH = d * std::tan(glm::radians(30.0f));
  // 1280x720: the horizontal half extent is the vertical one times 16/9.
  ExpectNear(cam.WorldToScreenPoint({0, halfH, d}), {640, 720, d});
  ExpectNear(cam.WorldToScreenPoint({-halfH * 16.0f / 9.0f, -halfH, d}), {0, 0, d});

  // A square screen has aspect 1: the same angle reaches the right edge.
  ASSERT_TRUE(cam.SetScreenSize(800, 800));
  EXPECT_FLOAT_EQ(cam.Aspect(), 1.0f);
  ExpectNear(cam.WorldToScreenPoint({halfH, 0, d}), {800, 400, d});

  // The half angle is now 45 degrees with tangent 1, so the half extent equals the distance. With
  // the square screen set above, (5, 5, 5) is exactly the top right corner.
  cam.fieldOfView = 90.0f;
  ExpectNear(cam.WorldToViewportPoint({5, 5, 5}), {1, 1, 5});
}

TEST_F(CameraTest, ScreenAndWorldRoundTrip) {
  // Two opposite corners, the centre and an inner point; z says how far from the camera the pixel
  // is placed in the world.
  const std::vector<Vector3> screenPoints = {{640, 360, 10}, {0, 0, 0.5f}, {1280, 720, 300}, {17, 700, 42}};
  for (bool ortho : {false, true}) {
    for (const Pose& pose : kPoses) {
      SCOPED_TRACE(std::string(pose.name) + (ortho ? " ortho" : " perspective"));
      Camera& cam = MakeCamera(pose);
      cam.orthographic = ortho;
      cam.orthographicSize = 8.0f;
      for (const Vector3& s : screenPoints) {
        const Vector3 world = cam.ScreenToWorldPoint(s);
        ExpectNear(cam.WorldToScreenPoint(world), s, 2e-2f);
      }
      // Given in the camera's own space, so after TransformPoint it lies 30 units in front of the
      // camera in any pose.
      const Vector3 w{1.5f, -2.0f, 30.0f};
      const Vector3 world = cam.GetTransform().TransformPoint(w);
      ExpectNear(cam.ScreenToWorldPoint(cam.WorldToScreenPoint(world)), world, 1e-2f);
    }
  }
}

TEST_F(CameraTest, OrthographicSizeIsHalfTheViewHeightWhateverTheDistance) {
  Camera& cam = MakeCamera(kPoses[0]);
  cam.orthographic = true;
  // Size 4 means 8 units fill 720 pixels, 90 pixels a unit. The half width is 4 * 16 / 9 = 7.11
  // units, which puts the second point on x = 0 at either distance.
  cam.orthographicSize = 4.0f;
  for (float d : {1.0f, 50.0f}) {
    ExpectNear(cam.WorldToScreenPoint({0, 4, d}), {640, 720, d});
    ExpectNear(cam.WorldToScreenPoint({-4 * 16.0f / 9.0f, 0, d}), {0, 360, d});
  }
}

TEST_F(CameraTest, MatricesAgreeWithThePointMapping) {
  for (bool ortho : {false, true}) {
    for (const Pose& pose : kPoses) {
      SCOPED_TRACE(std::string(pose.name) + (ortho ? " ortho" : " perspective"));
      Camera& cam = MakeCamera(pose);
      cam.orthographic = ortho;
      cam.nearClipPlane = 0.5f;
      cam.farClipPlane = 200.0f;
      const auto& t = cam.GetTransform();
      // The view matrix stands on the right because it is applied to the point first.
      const engine::Matrix4 vp = cam.ProjectionMatrix() * cam.ViewMatrix();
      for (const Vector3& local : {Vector3{2, -1, 20}, Vector3{-7, 3, 60}}) {
        const Vector3 world = t.TransformPoint(local);
        const Vector4 clip = vp * Vector4(world, 1.0f);
        const Vector3 viewport = cam.WorldToViewportPoint(world);
        // After the division by w the visible range is -1 to 1; halving and adding 0.5 turns it
        // into the viewport's 0 to 1.
        EXPECT_NEAR(clip.x / clip.w * 0.5f + 0.5f, viewport.x, kEps);
        EXPECT_NEAR(clip.y / clip.w * 0.5f + 0.5f, viewport.y, kEps);
      }
      // Depth runs -1 at the near plane to 1 at the far plane.
      const Vector4 nearClip = vp * Vector4(t.Position() + t.Forward() * 0.5f, 1.0f);
      const Vector4 farClip = vp * Vector4(t.Position() + t.Forward() * 200.0f, 1.0f);
      EXPECT_NEAR(nearClip.z / nearClip.w, -1.0f, kEps);
      EXPECT_NEAR(farClip.z / farClip.w, 1.0f, kEps);
    }
  }
}

TEST_F(CameraTest, RaysStartOnTheNearPlaneAndPassThroughTheScreenPoint) {
  for (const Pose& pose : kPoses) {
    SCOPED_TRACE(pose.name);
    Camera& cam = MakeCamera(pose);
    cam.nearClipPlane = 0.3f;
    const auto& t = cam.GetTransform();
    const engine::Ray centre = cam.ScreenPointToRay({640, 360, 0});
    ExpectNear(centre.direction, t.Forward());
    ExpectNear(centre.origin, t.Position() + t.Forward() * 0.3f);

    const engine::Ray corner = cam.ScreenPointToRay({100, 650, 0});
    EXPECT_NEAR(glm::length(corner.direction), 1.0f, 1e-5f);
    const Vector3 target = cam.ScreenToWorldPoint({100, 650, 40});
    // The dot product is a distance only because the direction has length one. It picks the point
    // of the ray nearest to the target, which equals the target just when the ray runs through it.
    const float along = glm::dot(target - corner.origin, corner.direction);
    ExpectNear(corner.GetPoint(along), target, 1e-2f);
  }
}

TEST_F(CameraTest, BadScreenSizeIsRefusedAndLogged) {
  Camera& cam = MakeCamera(kPoses[0]);
  EXPECT_EQ(cam.PixelWidth(), 1280);
  EXPECT_EQ(cam.PixelHeight(), 720);
  EXPECT_FALSE(cam.SetScreenSize(0, 600));
  EXPECT_FALSE(cam.SetScreenSize(800, -1));
  // The second call had a usable width of 800, yet neither number was taken: a size is accepted
  // whole or not at all.
  EXPECT_EQ(cam.PixelWidth(), 1280);
  EXPECT_EQ(cam.PixelHeight(), 720);
  EXPECT_TRUE(tw.log().Contains(LogLevel::Warning, "Camera: screen size 0x600 refused, keeping 1280x720"));
}

TEST_F(CameraTest, DegenerateSettingsGiveFiniteResults) {
  Camera& cam = MakeCamera(kPoses[0]);
  // A zero angle and a zero size both give a view without extent, and the point with z = 0 lies in
  // the camera's own plane. Each of these could put a zero under a division.
  cam.fieldOfView = 0.0f;
  cam.orthographicSize = 0.0f;
  for (bool ortho : {false, true}) {
    cam.orthographic = ortho;
    for (const Vector3& p : {Vector3{1, 1, 0}, Vector3{1, 1, 5}}) {
      const Vector3 s = cam.WorldToScreenPoint(p);
      EXPECT_TRUE(std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.z));
    }
  }
}

TEST_F(CameraTest, MainIsTheFirstEnabledCameraOnAnActiveMainCameraObject) {
  EXPECT_EQ(Camera::Main(tw.world()), nullptr);

  auto& untagged = tw->CreateObject("Untagged");
  untagged.AddComponent<Camera>();
  auto& disabledObj = tw->CreateObject("Disabled");
  disabledObj.SetTag("MainCamera");
  disabledObj.AddComponent<Camera>().SetEnabled(false);
  auto& inactiveObj = tw->CreateObject("Inactive");
  inactiveObj.SetTag("MainCamera");
  inactiveObj.AddComponent<Camera>();
  inactiveObj.SetActive(false);
  EXPECT_EQ(Camera::Main(tw.world()), nullptr);

  auto& first = tw->CreateObject("First");
  first.SetTag("MainCamera");
  Camera& firstCam = first.AddComponent<Camera>();
  auto& second = tw->CreateObject("Second");
  second.SetTag("MainCamera");
  second.AddComponent<Camera>();
  // Two cameras qualify here and the one created first wins. Disabling it below makes the next
  // lookup give the second.
  EXPECT_EQ(Camera::Main(tw.world()), &firstCam);

  firstCam.SetEnabled(false);
  EXPECT_EQ(Camera::Main(tw.world()), second.Get<Camera>());

  // Each world has its own.
  testing_support::TestWorld other("other");
  EXPECT_EQ(Camera::Main(other.world()), nullptr);
}

}  // namespace
