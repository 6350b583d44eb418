/*
 * Drives an on-screen joystick through its three inputs, a direct direction, pointer events and
 * keys, and reads back the direction it reports. Pointer offsets from the active centre are
 * divided by the handle range and clamped to length one, then shaped by axis option and dead zone.
 * The fixture holds one stick per test, so the steps inside a test build on the state left by the
 * ones before.
 */
#include "engine/joystick.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support/test_world.h"

using engine::AxisOptions;
using engine::OnScreenJoystick;
using engine::Vector2;

namespace {

constexpr float kEps = 1e-5f;

void ExpectNear(Vector2 got, Vector2 want) {
  EXPECT_NEAR(got.x, want.x, kEps);
  EXPECT_NEAR(got.y, want.y, kEps);
}

class JoystickTest : public ::testing::Test {
 protected:
  testing_support::TestWorld tw;
  // Must stay below tw, since members are initialised in the order they are declared and this one
  // is made from the world.
  OnScreenJoystick& stick = tw->CreateObject("Joystick").AddComponent<OnScreenJoystick>();
};

TEST_F(JoystickTest, DirectionIsClampedToLengthOne) {
  struct Case {
    Vector2 in, out;
  };
  // (3, 4) has length 5 and shrinks to (0.6, 0.8), keeping its angle; (0.3, -0.4) has length 0.5
  // and passes unchanged.
  for (const Case& c :
       std::vector<Case>{{{2, 0}, {1, 0}}, {{3, 4}, {0.6f, 0.8f}}, {{0.3f, -0.4f}, {0.3f, -0.4f}}, {{0, 0}, {0, 0}}}) {
    stick.SetDirection(c.in);
    ExpectNear(stick.Direction(), c.out);
    EXPECT_FLOAT_EQ(stick.Horizontal(), c.out.x);
    EXPECT_FLOAT_EQ(stick.Vertical(), c.out.y);
  }
}

TEST_F(JoystickTest, DeadZoneAndAxisOptionShapeTheReading) {
  struct Case {
    float deadZone;
    AxisOptions axis;
    Vector2 in, out;
  };
  const std::vector<Case> cases = {
      {0.2f, AxisOptions::Both, {0.1f, 0.1f}, {0, 0}},
      {0.2f, AxisOptions::Both, {0.15f, 0.2f}, {0.15f, 0.2f}},  // length 0.25: kept as is
      {0.0f, AxisOptions::Horizontal, {0.6f, 0.8f}, {0.6f, 0}},
      {0.0f, AxisOptions::Vertical, {0.6f, 0.8f}, {0, 0.8f}},
      // The dead zone applies to what the axis option leaves.
      {0.5f, AxisOptions::Horizontal, {0.4f, 0.9f}, {0, 0}},
  };
  for (const Case& c : cases) {
    stick.deadZone = c.deadZone;
    stick.axisOptions = c.axis;
    stick.SetDirection(c.in);
    ExpectNear(stick.Direction(), c.out);
  }
}

TEST_F(JoystickTest, FixedJoystickFollowsThePointerFromItsCentreAndReleasesToZero) {
  stick.floating = false;
  stick.centre = {100, 100};
  stick.handleRange = 50;

  stick.PointerDown({125, 100});
  EXPECT_TRUE(stick.Pressed());
  // 25 units from the centre over a range of 50 gives 0.5.
  ExpectNear(stick.Direction(), {0.5f, 0});
  ExpectNear(stick.HandlePosition(), {125, 100});

  stick.Drag({100, 300});  // far beyond the range
  // 200 units over a range of 50 would be 4. The direction stops at 1 and the handle at 100 + 50 =
  // 150.
  ExpectNear(stick.Direction(), {0, 1});
  ExpectNear(stick.HandlePosition(), {100, 150});

  stick.PointerUp();
  EXPECT_FALSE(stick.Pressed());
  ExpectNear(stick.Direction(), {0, 0});

  stick.Drag({150, 100});  // no press: ignored
  ExpectNear(stick.Direction(), {0, 0});
}

TEST_F(JoystickTest, FloatingJoystickCentresWhereThePointerWentDown) {
  stick.floating = true;
  stick.centre = {100, 100};
  stick.handleRange = 100;

  stick.PointerDown({400, 300});
  // The press itself becomes the centre, so there is no deflection until the pointer moves.
  ExpectNear(stick.Direction(), {0, 0});
  ExpectNear(stick.ActiveCentre(), {400, 300});
  stick.Drag({430, 340});
  // Moved by (30, 40) from the press, over a range of 100.
  ExpectNear(stick.Direction(), {0.3f, 0.4f});

  stick.PointerUp();
  ExpectNear(stick.ActiveCentre(), {100, 100});

  // The next press starts its own centre.
  stick.PointerDown({50, 60});
  stick.Drag({50, 10});
  ExpectNear(stick.Direction(), {0, -0.5f});
}

TEST_F(JoystickTest, KeysGiveUnitDirectionsAndOppositesCancel) {
  // The length of each part of a unit diagonal. Opposite keys cancel before the length is set to
  // one, so up, down and right together give a full (1, 0).
  const float d = std::sqrt(0.5f);
  struct Case {
    bool up, down, left, right;
    Vector2 out;
  };
  const std::vector<Case> cases = {
      {true, false, false, false, {0, 1}},  {false, false, true, false, {-1, 0}}, {true, false, false, true, {d, d}},
      {false, true, true, false, {-d, -d}}, {true, true, false, false, {0, 0}},   {true, true, false, true, {1, 0}},
      {true, true, true, true, {0, 0}},     {false, false, false, false, {0, 0}},
  };
  for (const Case& c : cases) {
    stick.SetFromKeys(c.up, c.down, c.left, c.right);
    ExpectNear(stick.Direction(), c.out);
  }
}

TEST_F(JoystickTest, KeysDoNotOverrideAHeldPointer) {
  stick.floating = false;
  stick.centre = {0, 0};
  stick.PointerDown({100, 0});
  // With no key down this would set zero, but the held pointer keeps its direction. After the
  // release the keys count again.
  stick.SetFromKeys(false, false, false, false);
  ExpectNear(stick.Direction(), {1, 0});
  stick.PointerUp();
  stick.SetFromKeys(true, false, false, false);
  ExpectNear(stick.Direction(), {0, 1});
}

TEST_F(JoystickTest, BadInputIsRefusedAndLogged) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  stick.SetDirection({0.5f, 0});
  stick.SetDirection({nan, 0});
  // The refused value leaves the earlier direction in place.
  ExpectNear(stick.Direction(), {0.5f, 0});
  EXPECT_TRUE(tw.log().Contains(engine::LogLevel::Warning, "OnScreenJoystick: non-finite direction refused"));

  stick.PointerDown({nan, 1});
  // A press at a position that is not finite does not start a press at all.
  EXPECT_FALSE(stick.Pressed());

  // A zero range makes any movement a full deflection rather than a division by zero.
  stick.floating = true;
  stick.handleRange = 0;
  stick.PointerDown({10, 10});
  stick.Drag({10, 11});
  ExpectNear(stick.Direction(), {0, 1});
}

}  // namespace
