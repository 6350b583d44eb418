/*
 * Keeps a short history of each enabled hitbox's world-space pose and tests rays against poses, so
 * that a cast can be judged at an earlier, even fractional, tick. Record stores the current pose
 * in a ring ordered by tick, PoseAt looks one up or blends two neighbours, and RayMeetsHitbox
 * intersects the result. RecordedBounds with RayMeetsBounds offers a cheap rejection before that.
 * Enabled hitboxes are listed per world, and disabling one removes it from the list and drops its
 * history.
 */
#include "net/lag_compensation.h"

#include <algorithm>
#include <cmath>

#include "engine/scene_object.h"
#include "engine/transform.h"
#include "engine/world.h"
#include "net/net_object.h"

namespace net {

namespace {

constexpr float kTeleportDistance = 2.0f;  // metres a hitbox cannot move in one tick

struct HitboxStatics {
  std::vector<LagCompensatedHitbox*> enabled;
};

// Solves the ray-sphere quadratic for the nearer root, with direction of unit length. Five units
// in front of a sphere of radius 1, b is -5, c is 24 and disc is 1, so t is 4. A positive b means
// the centre lies behind the origin; callers have already ruled out starting inside.
bool RaySphere(const engine::Vector3& origin, const engine::Vector3& direction, const engine::Vector3& centre,
               float radius, float& t) {
  const engine::Vector3 m = origin - centre;
  const float b = glm::dot(m, direction);
  const float c = glm::dot(m, m) - radius * radius;
  if (b > 0.0f) return false;
  const float disc = b * b - c;
  if (disc < 0.0f) return false;
  t = -b - std::sqrt(disc);
  return t >= 0.0f;
}

engine::Vector3 ClosestOnSegment(const engine::Vector3& p, const engine::Vector3& a, const engine::Vector3& b) {
  const engine::Vector3 ab = b - a;
  const float len2 = glm::dot(ab, ab);
  // A sphere pose has both ends equal, and dividing by its zero length would give NaN.
  if (len2 <= 0.0f) return a;
  return a + ab * std::clamp(glm::dot(p - a, ab) / len2, 0.0f, 1.0f);
}

}  // namespace

HitboxBounds BoundsOf(const HitboxPose& pose) {
  const engine::Vector3 r(pose.radius);
  return {glm::min(pose.a, pose.b) - r, glm::max(pose.a, pose.b) + r};
}

bool RayMeetsBounds(const engine::Vector3& origin, const engine::Vector3& direction, float length,
                    const HitboxBounds& bounds) {
  // Intersects the ray's range with the box's slab on each axis; the ranges must still overlap
  // after all three. Along +x from 0 with length 10, a box from 3 to 5 narrows 0..10 to 3..5. An
  // origin inside the box counts as a meeting, since enter then stays 0.
  float enter = 0.0f, leave = length;
  for (int i = 0; i < 3; ++i) {
    if (std::abs(direction[i]) < 1e-12f) {
      if (origin[i] < bounds.min[i] || origin[i] > bounds.max[i]) return false;
      continue;
    }
    const float inv = 1.0f / direction[i];
    float t0 = (bounds.min[i] - origin[i]) * inv;
    float t1 = (bounds.max[i] - origin[i]) * inv;
    if (t0 > t1) std::swap(t0, t1);
    enter = std::max(enter, t0);
    leave = std::min(leave, t1);
    if (enter > leave) return false;
  }
  return true;
}

HitboxPose Lerp(const HitboxPose& from, const HitboxPose& to, float w) {
  return {glm::mix(from.a, to.a, w), glm::mix(from.b, to.b, w), from.radius + (to.radius - from.radius) * w};
}

bool RayMeetsHitbox(const engine::Vector3& origin, const engine::Vector3& direction, float length,
                    const HitboxPose& pose, float& distance) {
  const float r = pose.radius;
  if (!(r > 0.0f)) return false;
  const engine::Vector3 start = ClosestOnSegment(origin, pose.a, pose.b);
  if (glm::dot(origin - start, origin - start) <= r * r) return false;  // starts inside
  // Starting at length makes take refuse hits beyond the ray's end and afterwards keep just the
  // nearest one.
  float best = length;
  bool found = false;
  auto take = [&](float t) {
    if (t >= 0.0f && t <= best) {
      best = t;
      found = true;
    }
  };
  float t = 0.0f;
  if (RaySphere(origin, direction, pose.a, r, t)) take(t);
  if (RaySphere(origin, direction, pose.b, r, t)) take(t);
  // The cylinder between the end spheres.
  const engine::Vector3 ba = pose.b - pose.a;
  const engine::Vector3 oa = origin - pose.a;
  const float baba = glm::dot(ba, ba);
  if (baba > 0.0f) {
    const float bard = glm::dot(ba, direction);
    const float baoa = glm::dot(ba, oa);
    // Quadratic for the infinite cylinder, scaled by baba to avoid normalizing the axis; direction
    // must be of unit length. For ends (0,0,0) and (0,2,0), radius 0.5 and a ray from (-3,1,0)
    // along +x, k2 is 4, k1 -12, k0 35 and h 4, so tc is 2.5. There y is 2, inside 0..4, so the
    // hit lies between the ends. A ray parallel to the axis has k2 near zero and is left to the
    // end spheres.
    const float k2 = baba - bard * bard;
    const float k1 = baba * glm::dot(oa, direction) - baoa * bard;
    const float k0 = baba * glm::dot(oa, oa) - baoa * baoa - r * r * baba;
    const float h = k1 * k1 - k2 * k0;
    if (k2 > 1e-8f && h >= 0.0f) {
      const float tc = (-k1 - std::sqrt(h)) / k2;
      const float y = baoa + tc * bard;
      if (y > 0.0f && y < baba) take(tc);
    }
  }
  if (found) distance = best;
  return found;
}

engine::Vector3 HitboxNormal(const HitboxPose& pose, const engine::Vector3& point) {
  const engine::Vector3 out = point - ClosestOnSegment(point, pose.a, pose.b);
  const float len = glm::length(out);
  return len > 0.0f ? out / len : engine::axis::Up;
}

HitboxPose LagCompensatedHitbox::CurrentPose() const {
  // Casts ask for the poses of every hitbox many times a tick, and most have not moved in between.
  uint64_t stamp = 0;
  // Moving any ancestor moves the hitbox, so the newest change along the whole parent chain is the
  // stamp. The shape fields are compared separately because editing them does not touch a
  // transform.
  for (const engine::Transform* at = &GetTransform(); at; at = at->Parent()) stamp = std::max(stamp, at->ChangedAt());
  PoseCache& c = _current;
  if (!c.known || c.stamp != stamp || c.shape != shape || c.center != center || c.radius != radius ||
      c.height != height)
    c = {true, stamp, shape, center, radius, height, ComputePose()};
  return c.pose;
}

HitboxPose LagCompensatedHitbox::ComputePose() const {
  const engine::Transform& t = GetTransform();
  const engine::Vector3 scale = glm::abs(t.LossyScale());
  HitboxPose pose;
  const engine::Vector3 c = t.TransformPoint(center);
  if (shape == HitboxShape::Sphere) {
    pose.radius = std::abs(radius) * std::max({scale.x, scale.y, scale.z});
    pose.a = pose.b = c;
    return pose;
  }
  pose.radius = std::abs(radius) * std::max(scale.x, scale.z);
  // Height includes the round ends: height 2 and radius 0.5 at scale 1 put the segment ends 0.5
  // either side of the centre. A height below twice the radius collapses to a sphere.
  const float half = std::max(0.0f, std::abs(height) * scale.y * 0.5f - pose.radius);
  const engine::Vector3 up = t.Rotation() * engine::axis::Up;
  pose.a = c - up * half;
  pose.b = c + up * half;
  return pose;
}

void LagCompensatedHitbox::Record(Tick tick, size_t capacity) {
  _boundsKnown = false;
  const Entry e{tick, CurrentPose()};
  if (!_history.empty() && At(_history.size() - 1).tick >= tick) {
    // The host's ticks only go forward; a repeated one starts the history over.
    _history.clear();
    _start = 0;
  }
  if (_history.size() < std::max<size_t>(capacity, 1)) {
    // Appending is in tick order only while the oldest entry is at index 0. A wrapped ring holding
    // ticks 4, 5, 3 with _start 2 is first rotated to 3, 4, 5; otherwise tick 6 would be read
    // straight after 3.
    if (_start == 0) {
      _history.push_back(e);
      return;
    }
    // The capacity grew after the ring wrapped: unroll it first.
    std::rotate(_history.begin(), _history.begin() + static_cast<std::ptrdiff_t>(_start), _history.end());
    _start = 0;
    _history.push_back(e);
    return;
  }
  _history[_start] = e;  // over the oldest
  _start = (_start + 1) % _history.size();
}

Tick LagCompensatedHitbox::OldestRecordedTick() const { return _history.empty() ? 0 : At(0).tick; }

Tick LagCompensatedHitbox::NewestRecordedTick() const { return _history.empty() ? 0 : At(_history.size() - 1).tick; }

HitboxPose LagCompensatedHitbox::PoseAt(double tick) const {
  if (_history.empty()) return CurrentPose();
  const size_t n = _history.size();
  if (tick <= static_cast<double>(At(0).tick)) return At(0).pose;
  if (tick >= static_cast<double>(At(n - 1).tick)) return At(n - 1).pose;
  size_t lo = 0, hi = n - 1;  // At(lo).tick <= tick < At(hi).tick
  while (hi - lo > 1) {
    const size_t mid = (lo + hi) / 2;
    if (static_cast<double>(At(mid).tick) <= tick)
      lo = mid;
    else
      hi = mid;
  }
  const Entry& a = At(lo);
  const Entry& b = At(hi);
  // Record keeps ticks strictly increasing, so the divisor is never zero. Subtracting in double
  // preserves the fraction at large ticks, where a float would lose it. Halfway between ticks 10
  // and 12, w is 0.5.
  const float w = static_cast<float>((tick - static_cast<double>(a.tick)) / static_cast<double>(b.tick - a.tick));
  // A jump between two ticks (a teleport) is not passed through on the way.
  if (glm::distance(a.pose.a, b.pose.a) > kTeleportDistance * static_cast<float>(b.tick - a.tick))
    return w < 0.5f ? a.pose : b.pose;
  return Lerp(a.pose, b.pose, w);
}

HitboxBounds LagCompensatedHitbox::RecordedBounds() const {
  if (_history.empty()) return BoundsOf(CurrentPose());
  // PoseAt gives a recorded pose or a blend of two, which stays within the box of their ends grown
  // by the larger radius.
  if (!_boundsKnown) {
    _bounds = BoundsOf(_history.front().pose);
    for (const Entry& e : _history) {
      const HitboxBounds b = BoundsOf(e.pose);
      _bounds.min = glm::min(_bounds.min, b.min);
      _bounds.max = glm::max(_bounds.max, b.max);
    }
    // Stays valid until Record or OnDisabled changes the history.
    _boundsKnown = true;
  }
  return _bounds;
}

NetObject* LagCompensatedHitbox::GetNetObject() const { return Owner().GetInParent<NetObject>(true); }

void LagCompensatedHitbox::OnEnabled() {
  auto& list = GetWorld().Statics<HitboxStatics>().enabled;
  // The search keeps a hitbox from being listed twice, which would have casts test it twice.
  if (std::find(list.begin(), list.end(), this) == list.end()) list.push_back(this);
}

void LagCompensatedHitbox::OnDisabled() {
  std::erase(GetWorld().Statics<HitboxStatics>().enabled, this);
  // A hitbox switched off and on again starts a new history: it was not there in between.
  _history.clear();
  _start = 0;
  _boundsKnown = false;
}

// This is the live list, not a copy: enabling or disabling a hitbox while iterating over it
// invalidates the iteration.
const std::vector<LagCompensatedHitbox*>& LagCompensatedHitbox::All(engine::World& world) {
  return world.Statics<HitboxStatics>().enabled;
}

}  // namespace net
