#pragma once
// One step of a walking character: horizontal acceleration and braking toward a desired velocity,
// gravity while airborne, and a capsule swept through the static geometry with collide-and-slide.
// A pure function of its inputs and the physics scene, so a predicting client that re-runs a tick
// from the same state gets the same result as the host.

#include "engine/layers.h"
#include "engine/math.h"

namespace engine {
class Collider;
class PhysicsScene;
}  // namespace engine

namespace net {

// An upright capsule relative to the character's position (its feet, by default).
struct CharacterCapsule {
  float radius = 0.5f;
  float height = 2.0f;  // end to end, at least 2 × radius
  engine::Vector3 center{0.0f, 1.0f, 0.0f};
};

struct CharacterMotionSettings {
  // Horizontal: m/s² toward the desired velocity, m/s² toward rest with no movement, m/s cap.
  float acceleration = 60.0f;
  float braking = 60.0f;
  float maxSpeed = 8.0f;
  // Vertical acceleration while airborne (m/s², negative is down).
  float gravity = -20.0f;
  // What blocks the capsule (static geometry: walls, the floor, see-through obstacles); triggers never
  // do. Players and monsters are left out: they move, and a predicting client sees them late.
  engine::LayerMask collisionMask = engine::MaskOf(engine::layers::Default) | engine::MaskOf(engine::layers::Ground) |
                                    engine::MaskOf(engine::layers::CameraObstacle);
  int maxSlideIterations = 4;
  // The gap kept between the capsule and what it rests on or slides along.
  float skinWidth = 0.01f;
  // Ground steeper than this is a wall: the character neither stands on nor walks up it.
  float maxSlopeDegrees = 45.0f;
  // A grounded character follows the ground down by up to this much per step (slopes, small drops).
  float groundSnapDistance = 0.2f;
};

struct CharacterMotionState {
  engine::Vector3 position{0.0f};
  engine::Vector3 velocity{0.0f};
  bool grounded = false;
};

// Movement shorter than this is "no movement": the character brakes.
inline constexpr float kNoMovement = 1e-4f;

// Advances `state` by `dt` seconds. `movement` is the desired horizontal velocity (its y is
// ignored). `self`, the character's own collider, never blocks it. A non-finite or non-positive dt
// returns the state unchanged; non-finite movement counts as none.
CharacterMotionState StepCharacter(engine::PhysicsScene& physics, const CharacterCapsule& capsule,
                                   const CharacterMotionSettings& settings, const CharacterMotionState& state,
                                   const engine::Vector3& movement, float dt, const engine::Collider* self = nullptr);

}  // namespace net
