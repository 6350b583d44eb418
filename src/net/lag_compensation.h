#pragma once
// Lag compensation: hitboxes whose poses the host keeps for a short while, so a shot can be tested
// against targets where the shooting player saw them (SessionRunner::LagCompensatedRaycast).

#include <cstdint>
#include <vector>

#include "engine/component.h"
#include "engine/math.h"
#include "net/types.h"

namespace engine {
class Collider;
class SceneObject;
}  // namespace engine

namespace net {

class NetObject;
class LagCompensatedHitbox;

// A hitbox in world space: every point within `radius` of the segment a–b (a sphere when a == b).
struct HitboxPose {
  engine::Vector3 a{0.0f};
  engine::Vector3 b{0.0f};
  float radius = 0.0f;
};

// An axis-aligned box around hitbox poses, for a cheap test before the exact one.
struct HitboxBounds {
  engine::Vector3 min{0.0f};
  engine::Vector3 max{0.0f};
};

HitboxBounds BoundsOf(const HitboxPose& pose);

// Whether a ray along a unit `direction` from `origin` passes through `bounds` within `length` (a
// ray starting inside does).
bool RayMeetsBounds(const engine::Vector3& origin, const engine::Vector3& direction, float length,
                    const HitboxBounds& bounds);

// Blends two poses of one hitbox (w = 0: `from`).
HitboxPose Lerp(const HitboxPose& from, const HitboxPose& to, float w);

// The distance along a unit `direction` from `origin` at which the ray enters `pose`, when it does
// within `length`. A ray that starts inside the hitbox does not meet it, as with physics queries.
bool RayMeetsHitbox(const engine::Vector3& origin, const engine::Vector3& direction, float length,
                    const HitboxPose& pose, float& distance);

// The unit normal of `pose`'s surface at `point` (on it).
engine::Vector3 HitboxNormal(const HitboxPose& pose, const engine::Vector3& point);

enum class HitboxShape { Sphere, Capsule };

// A plain component on a network object (or one of its children): the shape shots are tested
// against. Its object's layer is the hitbox's layer. While the hitbox is enabled and its network
// object spawned, the colliders of its object and that object's children are left to it by
// lag-compensated casts.
class LagCompensatedHitbox : public engine::Component {
 public:
  HitboxShape shape = HitboxShape::Capsule;
  // Local offset of the shape's centre.
  engine::Vector3 center{0.0f, 1.0f, 0.0f};
  float radius = 0.5f;
  // Capsule, end to end along the local y axis (at least 2 × radius).
  float height = 2.0f;

  // Where the shape is now.
  HitboxPose CurrentPose() const;
  // The pose at host tick `tick` (with fraction), between the recorded ticks around it (across a
  // jump of more than 2 m a tick, the nearer of the two) and clamped to the oldest and newest; the
  // present when nothing is recorded.
  HitboxPose PoseAt(double tick) const;
  // A box holding every pose PoseAt can return, whatever the tick.
  HitboxBounds RecordedBounds() const;
  // Host: keeps the pose now as that of `tick`, for `capacity` ticks.
  void Record(Tick tick, size_t capacity);
  Tick OldestRecordedTick() const;
  Tick NewestRecordedTick() const;
  NetObject* GetNetObject() const;

  void OnEnabled() override;
  void OnDisabled() override;

  // The enabled hitboxes of the current world.
  static const std::vector<LagCompensatedHitbox*>& All(engine::World& world);

 private:
  struct Entry {
    Tick tick;
    HitboxPose pose;
  };
  std::vector<Entry> _history;  // a ring, oldest at _start
  size_t _start = 0;
  // CurrentPose as of the newest transform change along the parents, and the shape it was made for.
  struct PoseCache {
    bool known = false;
    uint64_t stamp = 0;
    HitboxShape shape = HitboxShape::Capsule;
    engine::Vector3 center{0.0f};
    float radius = 0.0f, height = 0.0f;
    HitboxPose pose;
  };
  HitboxPose ComputePose() const;
  mutable PoseCache _current;
  // RecordedBounds of the history as it stands, until the next change.
  mutable HitboxBounds _bounds;
  mutable bool _boundsKnown = false;
  const Entry& At(size_t i) const { return _history[(_start + i) % _history.size()]; }
};

// What a lag-compensated cast met: a hitbox (with its network object) or a collider.
struct LagCompensatedHit {
  engine::SceneObject* object = nullptr;  // the hitbox's or the collider's object
  NetObject* netObject = nullptr;         // for a hitbox: its network object
  LagCompensatedHitbox* hitbox = nullptr;
  engine::Collider* collider = nullptr;
  engine::Vector3 point{0.0f};
  engine::Vector3 normal{0.0f};
  float distance = 0.0f;
};

}  // namespace net
