/*
 * Drives net::StepCharacter through fixed ticks against box geometry and checks the states it
 * returns. The fixture owns a world with a floor; tests add boxes, adjust the shared settings, and
 * feed each returned state into the next Step, so a character's motion is carried between ticks by
 * that state alone. Several tests round the state through Quantised between ticks, so what they
 * prove holds for the replicated precision and not just for full floats. Penetration measures
 * overlap with its own physics query instead of trusting the state under test.
 */
#include "net/character_motion.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/layers.h"
#include "engine/physics/collider.h"
#include "engine/physics/physics_scene.h"
#include "support/test_world.h"

namespace {

using engine::Collider;
using engine::ColliderShape;
using engine::Vector3;
using net::CharacterCapsule;
using net::CharacterMotionSettings;
using net::CharacterMotionState;
namespace layers = engine::layers;

// The per-tick figures in the tests come from this step: 60 m/s² adds 1 m/s per tick, and 300 m/s
// covers 5 m per tick.
constexpr float kDt = 1.0f / 60.0f;

// What the replicated state carries: whole thousandths.
CharacterMotionState Quantised(CharacterMotionState s) {
  // Rounds to the nearest thousandth, so 1.2346 becomes 1.235. An axis can shift by up to 0.0005,
  // which means tests asserting zero penetration on rounded states also require the gap to
  // surfaces to absorb that shift.
  auto q = [](Vector3 v) { return glm::round(v * 1000.0f) / 1000.0f; };
  s.position = q(s.position);
  s.velocity = q(s.velocity);
  return s;
}

bool SameBits(const CharacterMotionState& a, const CharacterMotionState& b) {
  // Compares bytes because == would accept 0.0 for -0.0 and reject a NaN against itself; replays
  // have to match to the bit. The fields are compared one by one so that padding in the struct
  // cannot matter.
  return std::memcmp(&a.position, &b.position, sizeof(Vector3)) == 0 &&
         std::memcmp(&a.velocity, &b.velocity, sizeof(Vector3)) == 0 && a.grounded == b.grounded;
}

// A 40 m floor with its top at y 0; walls and props added per test.
class CharacterMotionTest : public ::testing::Test {
 protected:
  testing_support::TestWorld tw;
  // Bound from tw, so tw must stay declared above it: members are initialised in declaration
  // order.
  engine::PhysicsScene& physics = tw->Physics();
  CharacterCapsule capsule;  // radius 0.5, height 2, feet at the position
  // Step passes the current value on each call, so a test can change a setting at any point before
  // the tick it should affect.
  CharacterMotionSettings settings;

  // The centre at y -0.5 plus half the height of 1 puts the top at 0; x and z run from -20 to 20.
  CharacterMotionTest() { Box("floor", {0, -0.5f, 0}, {40, 1, 40}, layers::Ground); }

  // `size` is the full extent, not the half: a box at x 3 with size 1 has its near face at x 2.5.
  // The returned collider belongs to the new object, which callers destroy through Owner().
  Collider& Box(const std::string& name, const Vector3& position, const Vector3& size, int layer = layers::Default,
                bool trigger = false, const engine::Quaternion& rotation = engine::IdentityRotation()) {
    Collider* made = nullptr;
    tw->Construct(name, nullptr, [&](engine::SceneObject& o) {
      o.transform.SetPositionAndRotation(position, rotation);
      o.SetLayer(layer);
      made = &o.AddComponent<Collider>();
      made->shape = ColliderShape::Box;
      made->size = size;
      made->isTrigger = trigger;
    });
    return *made;
  }

  // Advances one tick and leaves `s` unchanged. `self` is the character's own collider, which must
  // not block it.
  CharacterMotionState Step(const CharacterMotionState& s, const Vector3& movement, const Collider* self = nullptr) {
    return net::StepCharacter(physics, capsule, settings, s, movement, kDt, self);
  }

  // Standing on the floor at (x, z).
  CharacterMotionState Standing(float x = 0, float z = 0) {
    CharacterMotionState s;
    s.position = {x, 0, z};
    // One idle tick lifts the feet to the skin gap and sets grounded, so tests start from a state
    // the stepper itself produced.
    return Step(s, Vector3(0.0f));
  }

  // How deep the capsule at `s` is in solid geometry (0 when clear).
  float Penetration(const CharacterMotionState& s) {
    std::array<engine::Penetration, 8> found{};
    // The sphere centres at 0.5 and 1.5 with radius 0.5 span y 0 to 2 above the feet. They repeat
    // the default capsule's dimensions by hand and must change together with it.
    const int n = physics.OverlapCapsule(s.position + Vector3(0, 0.5f, 0), s.position + Vector3(0, 1.5f, 0), 0.5f,
                                         found, settings.collisionMask, engine::QueryTriggers::Ignore);
    float deepest = 0.0f;
    for (int i = 0; i < n; ++i) deepest = std::max(deepest, found[static_cast<size_t>(i)].depth);
    return deepest;
  }
};

TEST_F(CharacterMotionTest, StandsOnAFlatFloorWithNoVerticalSpeed) {
  CharacterMotionState s;
  s.position = {0, 0, 0};  // touching the floor: lifted to the skin gap
  for (int i = 0; i < 120; ++i) {
    s = Quantised(Step(s, Vector3(0.0f)));
    ASSERT_TRUE(s.grounded) << "tick " << i;
    // Exact equality: gravity must leave no residue on a standing character, or the state would
    // keep changing while at rest.
    ASSERT_EQ(s.velocity, Vector3(0.0f)) << "tick " << i;
    ASSERT_NEAR(s.position.y, settings.skinWidth, 0.002f) << "tick " << i;
    ASSERT_EQ(s.position.x, 0.0f);
  }
}

TEST_F(CharacterMotionTest, HorizontalVelocityApproachesTheDesiredOneCappedByMaxSpeed) {
  settings.maxSpeed = 6.0f;
  settings.acceleration = 60.0f;  // 1 m/s per tick
  struct Case {
    const char* label;
    Vector3 movement;
    // The velocity expected once acceleration is done. A cap scales the whole vector and keeps its
    // direction: {6, 0, 8} has length 10, so a cap of 6 scales it by 0.6 to {3.6, 0, 4.8}.
    Vector3 steady;
  };
  const std::vector<Case> cases = {
      {"capped", {10, 0, 0}, {6, 0, 0}},
      {"below the cap", {3, 0, 0}, {3, 0, 0}},
      {"diagonal", {3, 0, -4}, {3, 0, -4}},
      {"diagonal capped", {6, 0, 8}, {3.6f, 0, 4.8f}},
      {"vertical part ignored", {0, 5, 2}, {0, 0, 2}},
      {"straight up is no movement", {0, 5, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CharacterMotionState s = Standing();
    const float expectedSpeed = glm::length(c.steady);
    float travelled = 0.0f;
    for (int tick = 1; tick <= 30; ++tick) {
      const Vector3 before = s.position;
      s = Step(s, c.movement);
      const float speed = glm::length(s.velocity);
      // The speed grows by 1 m/s per tick until it reaches the steady value: with a cap of 6 it
      // reads 1, 2, 3, 4, 5, 6 and then stays at 6.
      ASSERT_NEAR(speed, std::min(expectedSpeed, 1.0f * tick), 1e-4f) << "tick " << tick;
      ASSERT_TRUE(s.grounded);
      travelled += glm::length(s.position - before);
    }
    EXPECT_NEAR(glm::length(s.velocity - c.steady), 0.0f, 1e-4f);
    // Distance is the integral of the velocity.
    float expectedDistance = 0.0f;
    // Starts at tick 1 because a tick already moves with its newly updated velocity. For a steady
    // 6 m/s the sum is 21 + 24 * 6 = 165, and 165 / 60 gives 2.75 m.
    for (int tick = 1; tick <= 30; ++tick) expectedDistance += std::min(expectedSpeed, 1.0f * tick) * kDt;
    EXPECT_NEAR(travelled, expectedDistance, 1e-3f);
  }
}

TEST_F(CharacterMotionTest, BrakesToRestWithoutMovement) {
  settings.braking = 30.0f;  // 0.5 m/s per tick
  CharacterMotionState s = Standing();
  s.velocity = {4, 0, 3};  // 5 m/s
  const Vector3 heading = glm::normalize(s.velocity);
  // Stops after nine ticks, at 0.5 m/s. The tenth brings the velocity to zero, where normalize
  // would divide by zero, so it is checked separately below.
  for (int tick = 1; tick < 10; ++tick) {
    s = Step(s, Vector3(0.0f));
    ASSERT_NEAR(glm::length(s.velocity), 5.0f - 0.5f * tick, 1e-4f);
    ASSERT_NEAR(glm::length(glm::normalize(s.velocity) - heading), 0.0f, 1e-4f) << "brakes along its heading";
  }
  s = Step(s, Vector3(0.0f));
  // Braking has to end at exactly zero; an overshoot would make the character creep backwards or
  // jitter.
  EXPECT_EQ(s.velocity, Vector3(0.0f));
  const Vector3 rest = s.position;
  for (int i = 0; i < 10; ++i) s = Step(s, Vector3(0.0f));
  EXPECT_EQ(s.position, rest);
  // Anything shorter than the no-movement threshold brakes too.
  s.velocity = {1, 0, 0};
  // Braking takes 0.5 m/s off the 1 m/s. Had the tiny movement counted as input, the velocity
  // would be steered by acceleration towards it instead.
  s = Step(s, Vector3(net::kNoMovement * 0.5f, 0, 0));
  EXPECT_NEAR(s.velocity.x, 0.5f, 1e-5f);
}

TEST_F(CharacterMotionTest, FallsUnderGravityAndLandsGrounded) {
  CharacterMotionState s;
  s.position = {0, 3, 0};
  s = Step(s, Vector3(0.0f));
  EXPECT_FALSE(s.grounded);
  // Gravity is a negative number, so the speed is added to without a sign flip, and an airborne
  // tick gains exactly one tick's worth.
  EXPECT_NEAR(s.velocity.y, settings.gravity * kDt, 1e-5f);
  s = Step(s, Vector3(0.0f));
  EXPECT_NEAR(s.velocity.y, 2 * settings.gravity * kDt, 1e-5f);
  int ticks = 2;
  // The tick limit ends the loop if the character fails to land; the assertion after it then
  // reports the failure. The count starts at 2 for the two steps already taken.
  while (!s.grounded && ticks < 200) {
    s = Step(s, Vector3(0.0f));
    ASSERT_GE(s.position.y, 0.0f);
    ++ticks;
  }
  ASSERT_TRUE(s.grounded);
  // 3 m at 20 m/s² takes about 0.55 s.
  EXPECT_NEAR(ticks * kDt, std::sqrt(2 * 3.0f / -settings.gravity), 0.05f);
  EXPECT_EQ(s.velocity.y, 0.0f);
  EXPECT_NEAR(s.position.y, settings.skinWidth, 0.002f);
  EXPECT_EQ(Penetration(s), 0.0f);
}

TEST_F(CharacterMotionTest, SlidesAlongAWallKeepingTheTangentialPart) {
  Box("wall", {3, 1.5f, 0}, {1, 3, 40});  // face at x 2.5
  CharacterMotionState s = Standing();
  const Vector3 movement{4, 0, 3};  // into the wall at an angle
  for (int tick = 0; tick < 180; ++tick) {
    s = Quantised(Step(s, movement));
    // The face at 2.5 less the radius of 0.5 is the furthest the capsule's axis may go; at rest it
    // also keeps the skin gap.
    ASSERT_LE(s.position.x, 2.0f) << "tick " << tick;
    ASSERT_EQ(Penetration(s), 0.0f) << "tick " << tick;
    ASSERT_TRUE(s.grounded);
  }
  EXPECT_NEAR(s.position.x, 2.0f - settings.skinWidth, 0.003f);
  EXPECT_NEAR(s.velocity.z, 3.0f, 1e-3f);
  EXPECT_NEAR(s.velocity.x, 0.0f, 0.1f);  // the part into the wall is clipped every tick
  // z covered at nearly the tangential speed for the three seconds.
  EXPECT_GT(s.position.z, 3.0f * 3.0f - 0.5f);
}

TEST_F(CharacterMotionTest, StopsInACorner) {
  Box("east", {3, 1.5f, 0}, {1, 3, 20});   // face at x 2.5
  Box("north", {0, 1.5f, 3}, {20, 3, 1});  // face at z 2.5
  // One heading splits evenly between the walls and the others favour one of them, so the walls
  // are met in different orders.
  for (const Vector3 movement : {Vector3(4, 0, 4), Vector3(5, 0, 2), Vector3(1, 0, 6)}) {
    SCOPED_TRACE(std::to_string(movement.x) + "," + std::to_string(movement.z));
    CharacterMotionState s = Standing();
    for (int tick = 0; tick < 120; ++tick) {
      s = Quantised(Step(s, movement));
      ASSERT_EQ(Penetration(s), 0.0f) << "tick " << tick;
    }
    EXPECT_NEAR(s.position.x, 2.0f - settings.skinWidth, 0.003f);
    EXPECT_NEAR(s.position.z, 2.0f - settings.skinWidth, 0.003f);
    const Vector3 rest = s.position;
    // One more tick of pushing must not make the character bounce between the two walls.
    s = Quantised(Step(s, movement));
    EXPECT_NEAR(glm::length(s.position - rest), 0.0f, 0.002f);
  }
}

TEST_F(CharacterMotionTest, DoesNotTunnelThroughAThinWallAtHighSpeed) {
  Box("sheet", {5, 1.5f, 0}, {0.05f, 3, 10});  // 5 cm thick
  settings.maxSpeed = 300.0f;                  // 5 m per tick
  // About 16,667 m/s per tick, so the 300 m/s cap is reached on the first tick and a single move
  // is 100 times the sheet's thickness.
  settings.acceleration = 1e6f;
  CharacterMotionState s = Standing();
  for (int tick = 0; tick < 20; ++tick) {
    s = Step(s, {300, 0, 0});
    // The near face is at 4.975, and less the radius that leaves 4.475 for the axis, with 1 mm of
    // tolerance.
    ASSERT_LT(s.position.x, 5.0f - 0.025f - 0.5f + 1e-3f) << "tick " << tick;
  }
  // And from the other side, falling fast onto the floor.
  CharacterMotionState fall;
  fall.position = {-5, 5, 0};
  // Unchecked, this tick would end near y -1.7, below the underside of the 1 m thick floor.
  fall.velocity = {0, -400, 0};  // 6.7 m in the tick
  fall = Step(fall, Vector3(0.0f));
  EXPECT_GE(fall.position.y, 0.0f);
  EXPECT_TRUE(fall.grounded);
}

TEST_F(CharacterMotionTest, OnlySolidCollidersInTheMaskBlock) {
  // With Player in the mask, both the character's own capsule and the other player's box are
  // candidates to block. Passing `own` as self is what tells them apart.
  settings.collisionMask |= engine::MaskOf(layers::Player);
  // The character's own capsule collider, on the Player layer, where it stands.
  Collider* own = nullptr;
  tw->Construct("self", nullptr, [&](engine::SceneObject& o) {
    o.SetLayer(layers::Player);
    own = &o.AddComponent<Collider>();
    own->shape = ColliderShape::Capsule;
    own->center = {0, 1, 0};
  });
  struct Case {
    const char* label;
    int layer;
    bool trigger;
    bool blocks;
  };
  const std::vector<Case> cases = {
      {"trigger", layers::Default, true, false},
      {"outside the mask", layers::Monster, false, false},
      {"solid in the mask", layers::Default, false, true},
      {"see-through obstacle", layers::CameraObstacle, false, true},
      {"another player", layers::Player, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Collider& obstacle = Box(c.label, {3, 1.5f, 0}, {1, 3, 3}, c.layer, c.trigger);
    CharacterMotionState s = Standing();
    // Starting at full speed leaves out the acceleration phase, so 60 ticks at 0.1 m each cover 6
    // m when nothing blocks.
    s.velocity = {6, 0, 0};
    for (int tick = 0; tick < 60; ++tick) s = Step(s, {6, 0, 0}, own);  // 6 m
    if (c.blocks)
      EXPECT_NEAR(s.position.x, 2.0f - settings.skinWidth, 0.003f);
    else
      EXPECT_NEAR(s.position.x, 6.0f, 0.01f);
    // Walking back through its own collider.
    if (!c.blocks) {
      // From x 6, ninety ticks at up to 0.1 m each lead past the capsule that stayed at the
      // origin, and ending below -1 proves it was crossed.
      for (int tick = 0; tick < 90; ++tick) s = Step(s, {-6, 0, 0}, own);
      EXPECT_LT(s.position.x, -1.0f);
    }
    tw->Destroy(&obstacle.Owner());
    // Destroyed objects are freed at the end of a frame, so one is run before the next case builds
    // in the same place.
    tw.Step();
  }
}

TEST_F(CharacterMotionTest, IsPushedOutOfGeometryItStartsIn) {
  Box("block", {1, 1, 0}, {1, 2, 4});  // x 0.5 .. 1.5
  struct Case {
    const char* label;
    // At x 0.2 the capsule reaches 0.7, which is 0.2 into the block; at 0.7 its axis itself is
    // inside, so there is no outside point on the axis to push from.
    Vector3 start;
  };
  const std::vector<Case> cases = {
      {"shoulder in the block", {0.2f, 0, 0}},
      {"half inside", {0.7f, 0, 0}},
      {"sunk into the floor", {-3, -0.3f, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CharacterMotionState s;
    s.position = c.start;
    s.grounded = true;
    s = Step(s, Vector3(0.0f));
    EXPECT_EQ(Penetration(s), 0.0f);
    // Further idle ticks show that the pushed-out position is stable and that the character ends
    // up standing.
    for (int tick = 0; tick < 5; ++tick) s = Step(s, Vector3(0.0f));
    EXPECT_EQ(Penetration(s), 0.0f);
    EXPECT_TRUE(s.grounded);
  }
}

TEST_F(CharacterMotionTest, WalksUpAGentleRampButNotASteepOne) {
  struct Case {
    const char* label;
    float degrees;
    bool climbs;
  };
  const std::vector<Case> cases = {{"20 degrees", 20.0f, true}, {"60 degrees", 60.0f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A slab tilted about z, rising toward +x from about x 2.
    const float a = glm::radians(c.degrees);
    const float halfLength = 4.0f;
    // Chosen so the top face's lower edge meets the floor: rotating the local corner (-4, 0.5) and
    // adding this centre gives x = 2 - 0.5 * sin(a), y = 0. The ramp therefore starts without a
    // step, at about x 1.83 for 20 degrees and 1.57 for 60.
    const Vector3 center{2.0f + halfLength * std::cos(a), halfLength * std::sin(a) - 0.5f * std::cos(a), 0};
    Collider& ramp = Box("ramp", center, {2 * halfLength, 1, 4}, layers::Ground, false,
                         engine::EulerDegrees(0, 0, c.degrees));
    CharacterMotionState s = Standing();
    int groundedTicks = 0;
    for (int tick = 0; tick < 120; ++tick) {
      s = Quantised(Step(s, {3, 0, 0}));
      groundedTicks += s.grounded ? 1 : 0;
      ASSERT_EQ(Penetration(s), 0.0f) << "tick " << tick;
    }
    if (c.climbs) {
      EXPECT_GT(s.position.y, 1.0f);
      // Leaves up to five of the 120 ticks ungrounded, for instance where floor and ramp meet.
      EXPECT_GE(groundedTicks, 115);
    } else {
      EXPECT_LT(s.position.y, 0.3f);
      EXPECT_LT(s.position.x, 2.0f);
    }
    tw->Destroy(&ramp.Owner());
    tw.Step();
  }
}

TEST_F(CharacterMotionTest, FollowsSmallDropsAndFallsOffLedges) {
  Box("stage", {0, 0.5f, 0}, {4, 1, 4});  // top at y 1, x -2 .. 2
  Box("ledge", {3, 0.4f, 0}, {2, 0.8f, 4});  // top at y 0.8 (0.2 m lower), x 2 .. 4; then the floor, 0.8 m lower
  CharacterMotionState s;
  s.position = {0, 1, 0};
  s = Step(s, Vector3(0.0f));
  ASSERT_TRUE(s.grounded);
  bool leftGround = false;
  for (int tick = 0; tick < 150; ++tick) {
    s = Quantised(Step(s, {2, 0, 0}));
    // Within this window the capsule's full 0.5 m radius is over the ledge, clear of the stage
    // edge at 2 and of the drop at 4, so its height must be the ledge's.
    if (s.position.x > 2.6f && s.position.x < 3.4f) {
      ASSERT_TRUE(s.grounded) << "snapped down the 0.2 m step, x " << s.position.x;
      ASSERT_NEAR(s.position.y, 0.8f + settings.skinWidth, 0.003f);
    }
    // Past 4.5 no part of the capsule is above the ledge, so being ungrounded here means a real
    // fall.
    if (s.position.x > 4.6f && !s.grounded) leftGround = true;
    ASSERT_EQ(Penetration(s), 0.0f) << "tick " << tick;
  }
  EXPECT_TRUE(leftGround) << "walked off the far edge, 0.8 m up";
  EXPECT_TRUE(s.grounded) << "and landed on the floor";
  EXPECT_NEAR(s.position.y, settings.skinWidth, 0.003f);
}

TEST_F(CharacterMotionTest, SameInputsGiveTheSameStatesAndReplaysFromAnyTick) {
  Box("east", {3, 1.5f, 0}, {1, 3, 20});
  Box("block", {-2, 0.5f, 2}, {1, 1, 1}, layers::Default, false, engine::EulerDegrees(0, 30, 0));
  std::vector<Vector3> inputs;
  for (int i = 0; i < 240; ++i) {
    const float t = i * kDt;
    // Forty ticks of turning input followed by ten of none, repeated, so replays cover braking as
    // well as steering, and contact with the geometry.
    inputs.push_back(i % 50 < 40 ? Vector3(6 * std::cos(t * 1.3f), 0, 6 * std::sin(t * 0.7f)) : Vector3(0.0f));
  }
  auto run = [&](CharacterMotionState s, size_t from, std::vector<CharacterMotionState>& out) {
    out.clear();
    for (size_t i = from; i < inputs.size(); ++i) {
      // Rounding on each tick makes the stored state exactly the one the next tick started from;
      // without it a restored state would differ from the one the original run continued with.
      s = Quantised(Step(s, inputs[i]));
      out.push_back(s);
    }
  };
  CharacterMotionState start;
  start.position = {0, 2, 0};
  std::vector<CharacterMotionState> first, second, replay;
  run(start, 0, first);
  run(start, 0, second);
  ASSERT_EQ(first.size(), second.size());
  for (size_t i = 0; i < first.size(); ++i) ASSERT_TRUE(SameBits(first[i], second[i])) << "tick " << i;
  // A client restoring the state of tick k and re-running the inputs since.
  for (size_t k : {size_t{30}, size_t{97}, size_t{180}}) {
    // first[k] is the state after input k, so the replay resumes at input k + 1: for k 30,
    // replay[0] must equal first[31].
    run(first[k], k + 1, replay);
    for (size_t i = 0; i < replay.size(); ++i) ASSERT_TRUE(SameBits(replay[i], first[k + 1 + i])) << "from " << k;
  }
  // Another world with the same level (a peer) computes the same too.
  testing_support::TestWorld other("other");
  auto box = [&](const Vector3& p, const Vector3& size, int layer, const engine::Quaternion& q) {
    other->Construct("b", nullptr, [&](engine::SceneObject& o) {
      o.transform.SetPositionAndRotation(p, q);
      o.SetLayer(layer);
      auto& c = o.AddComponent<Collider>();
      c.size = size;
    });
  };
  // The boxes are created in the reverse of the first world's order, so the result may not depend
  // on creation order.
  box({-2, 0.5f, 2}, {1, 1, 1}, layers::Default, engine::EulerDegrees(0, 30, 0));
  box({3, 1.5f, 0}, {1, 3, 20}, layers::Default, engine::IdentityRotation());
  box({0, -0.5f, 0}, {40, 1, 40}, layers::Ground, engine::IdentityRotation());
  CharacterMotionState s = start;
  for (size_t i = 0; i < inputs.size(); ++i) {
    s = Quantised(net::StepCharacter(other->Physics(), capsule, settings, s, inputs[i], kDt));
    ASSERT_TRUE(SameBits(s, first[i])) << "tick " << i;
  }
}

TEST_F(CharacterMotionTest, RefusesBadNumbers) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  CharacterMotionState s = Standing();
  s.velocity = {2, 0, 0};
  // Called directly because Step fixes the time step. Zero, negative and NaN steps must return the
  // state bit for bit; NaN needs its own case since it fails ordinary comparisons such as dt <= 0.
  EXPECT_TRUE(SameBits(net::StepCharacter(physics, capsule, settings, s, {1, 0, 0}, 0.0f), s));
  EXPECT_TRUE(SameBits(net::StepCharacter(physics, capsule, settings, s, {1, 0, 0}, -kDt), s));
  EXPECT_TRUE(SameBits(net::StepCharacter(physics, capsule, settings, s, {1, 0, 0}, nan), s));
  CharacterMotionState lost = s;
  lost.position.x = nan;
  // A lost position is not replaced by an invented one: the NaN stays visible to the caller.
  EXPECT_TRUE(std::isnan(net::StepCharacter(physics, capsule, settings, lost, {1, 0, 0}, kDt).position.x));
  // Non-finite movement brakes; a non-finite velocity is dropped.
  CharacterMotionState next = Step(s, {nan, 0, inf});
  EXPECT_LT(next.velocity.x, 2.0f);
  s.velocity = {inf, 0, 0};
  next = Step(s, {1, 0, 0});
  EXPECT_TRUE(std::isfinite(next.velocity.x));
  EXPECT_TRUE(std::isfinite(next.position.x));
}

}  // namespace
