#include "net/character_motion.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/physics/physics_scene.h"

namespace net {

namespace {

using engine::Vector3;

constexpr int kDepenetrationRounds = 4;
constexpr int kMaxPlanes = 8;
constexpr float kEpsilon = 1e-6f;
// Casts meeting a surface at a grazing angle back off no more than skin / this.
constexpr float kMinApproach = 0.05f;
// Ground this close to the skin gap is left where it is, so a standing character does not creep.
constexpr float kSnapTolerance = 1e-4f;

bool Finite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

Vector3 Horizontal(const Vector3& v) { return {v.x, 0.0f, v.z}; }

Vector3 ClampLength(const Vector3& v, float maxLength) {
  const float len = glm::length(v);
  return len > maxLength && len > 0.0f ? v * (maxLength / len) : v;
}

// Removes the part of v that goes into the plane.
Vector3 Clip(const Vector3& v, const Vector3& n) {
  const float into = glm::dot(v, n);
  return into < 0.0f ? v - n * into : v;
}

class Sweeper {
 public:
  Sweeper(engine::PhysicsScene& physics, const CharacterCapsule& capsule, const CharacterMotionSettings& s,
          const engine::Collider* self)
      : _physics(physics), _s(s), _self(self), _minWalkableY(std::cos(glm::radians(std::clamp(s.maxSlopeDegrees, 0.0f, 90.0f)))) {
    _radius = std::max(capsule.radius, 1e-3f);
    const float half = std::max(0.0f, capsule.height * 0.5f - _radius);
    _low = capsule.center - engine::axis::Up * half;
    _high = capsule.center + engine::axis::Up * half;
    _skin = std::max(s.skinWidth, 0.0f);
  }

  bool Walkable(const Vector3& normal) const { return normal.y >= _minWalkableY && normal.y > kEpsilon; }

  bool Cast(const Vector3& position, const Vector3& dir, float distance, engine::RaycastHit& hit) {
    return _physics.CapsuleCast(position + _low, position + _high, _radius, dir, distance, hit, _s.collisionMask,
                                engine::QueryTriggers::Ignore, _self);
  }

  // Pushes the capsule out of whatever it overlaps, keeping the skin gap; deepest first, so the
  // result does not depend on the order the scene reports them in.
  void Depenetrate(Vector3& position, Vector3& velocity) {
    for (int round = 0; round < kDepenetrationRounds; ++round) {
      const int n = _physics.OverlapCapsule(position + _low, position + _high, _radius + _skin * 0.5f, _found,
                                            _s.collisionMask, engine::QueryTriggers::Ignore, _self);
      if (n == 0) return;
      const auto deepest = std::max_element(_found.begin(), _found.begin() + n, [](const auto& a, const auto& b) {
        if (a.depth != b.depth) return a.depth < b.depth;
        if (a.normal.y != b.normal.y) return a.normal.y < b.normal.y;
        if (a.normal.x != b.normal.x) return a.normal.x < b.normal.x;
        return a.normal.z < b.normal.z;
      });
      position += deepest->normal * (deepest->depth + _skin * 0.5f);
      velocity = Clip(velocity, deepest->normal);
    }
  }

  // Moves by `displacement`, sliding along what it meets; clips `velocity` against the same planes.
  void Slide(Vector3& position, Vector3& velocity, Vector3 displacement, bool grounded) {
    std::array<Vector3, kMaxPlanes> planes{};
    int planeCount = 0;
    const int iterations = std::clamp(_s.maxSlideIterations, 1, kMaxPlanes);
    for (int i = 0; i < iterations; ++i) {
      const float length = glm::length(displacement);
      if (length < kEpsilon) return;
      const Vector3 dir = displacement / length;
      engine::RaycastHit hit;
      if (!Cast(position, dir, length + _skin, hit)) {
        position += displacement;
        return;
      }
      Vector3 n = hit.normal;
      if (!(glm::dot(n, n) > 0.5f)) n = -dir;
      const float approach = std::max(-glm::dot(dir, n), kMinApproach);
      const float travel = std::clamp(hit.distance - _skin / approach, 0.0f, length);
      position += dir * travel;
      displacement = dir * (length - travel);

      if (grounded && Walkable(n)) {
        // Up a slope it can stand on: the step follows the ground, the velocity stays level.
        displacement = Clip(displacement, n);
        continue;
      }
      // Standing characters do not climb what is too steep to stand on.
      if (grounded && n.y > 0.0f) {
        const Vector3 flat = Horizontal(n);
        if (glm::length(flat) > kEpsilon) n = glm::normalize(flat);
      }
      displacement = Clip(displacement, n);
      velocity = Clip(velocity, n);
      // Into an earlier plane as well: along the crease of the two, or stop in a corner.
      for (int j = 0; j < planeCount; ++j) {
        if (glm::dot(displacement, planes[j]) >= -kEpsilon) continue;
        Vector3 crease = glm::cross(planes[j], n);
        const float creaseLength = glm::length(crease);
        if (creaseLength < kEpsilon) {
          displacement = Vector3(0.0f);
          velocity = Vector3(0.0f);
          break;
        }
        crease /= creaseLength;
        displacement = crease * glm::dot(displacement, crease);
        velocity = crease * glm::dot(velocity, crease);
        for (int k = 0; k < planeCount; ++k) {
          if (k != j && glm::dot(displacement, planes[k]) < -kEpsilon) {
            displacement = Vector3(0.0f);
            velocity = Vector3(0.0f);
            break;
          }
        }
        break;
      }
      if (planeCount < kMaxPlanes) planes[planeCount++] = n;
    }
  }

  // Puts the character on walkable ground within `reach` below, keeping the skin gap.
  bool SnapToGround(Vector3& position, float reach) {
    engine::RaycastHit hit;
    if (!Cast(position, -engine::axis::Up, reach + _skin, hit) || !Walkable(hit.normal)) return false;
    // A gap below the skin (left by rounding of the replicated position) is restored too.
    const float drop = std::max(hit.distance - _skin, -_skin);
    if (std::abs(drop) > kSnapTolerance) position.y -= drop;
    return true;
  }

 private:
  engine::PhysicsScene& _physics;
  const CharacterMotionSettings& _s;
  const engine::Collider* _self;
  float _minWalkableY;
  float _radius = 0.5f;
  float _skin = 0.0f;
  Vector3 _low{0.0f};
  Vector3 _high{0.0f};
  std::array<engine::Penetration, 8> _found{};
};

}  // namespace

CharacterMotionState StepCharacter(engine::PhysicsScene& physics, const CharacterCapsule& capsule,
                                   const CharacterMotionSettings& settings, const CharacterMotionState& state,
                                   const engine::Vector3& movement, float dt, const engine::Collider* self) {
  if (!(dt > 0.0f) || !std::isfinite(dt) || !Finite(state.position)) return state;
  CharacterMotionState next = state;
  if (!Finite(next.velocity)) next.velocity = Vector3(0.0f);
  Sweeper sweeper(physics, capsule, settings, self);
  sweeper.Depenetrate(next.position, next.velocity);

  // Horizontal velocity toward the desired one, or toward rest.
  Vector3 horizontal = Horizontal(next.velocity);
  const Vector3 desired = Finite(movement) ? Horizontal(movement) : Vector3(0.0f);
  if (glm::length(desired) < kNoMovement)
    horizontal = engine::MoveTowards(horizontal, Vector3(0.0f), std::max(settings.braking, 0.0f) * dt);
  else
    horizontal = engine::MoveTowards(horizontal, ClampLength(desired, std::max(settings.maxSpeed, 0.0f)),
                                     std::max(settings.acceleration, 0.0f) * dt);

  // Standing still vertically on the ground; falling otherwise. An upward velocity leaves the ground.
  float vertical = next.velocity.y;
  if (state.grounded && vertical < 0.0f) vertical = 0.0f;
  const bool rising = vertical > 0.0f;
  if (!state.grounded || rising) vertical += settings.gravity * dt;
  next.velocity = {horizontal.x, vertical, horizontal.z};

  sweeper.Slide(next.position, next.velocity, next.velocity * dt, state.grounded && !rising);

  // Ground: followed down when standing on it, found on landing. Only a character that is not
  // moving up stands.
  next.grounded = false;
  if (next.velocity.y <= kEpsilon) {
    // Landing needs contact within the skin (twice, for the casts' own tolerance).
    const float reach = state.grounded ? std::max(settings.groundSnapDistance, 0.0f) : std::max(settings.skinWidth, 0.0f);
    if (sweeper.SnapToGround(next.position, reach)) {
      next.grounded = true;
      next.velocity.y = 0.0f;
    }
  }
  sweeper.Depenetrate(next.position, next.velocity);
  return next;
}

}  // namespace net
