#include "net/movers.h"

#include <algorithm>
#include <cmath>

#include "engine/physics/collider.h"
#include "engine/physics/physics_scene.h"
#include "engine/scene_object.h"
#include "engine/world.h"
#include "net/runner.h"

namespace net {

// --- CharacterMover

engine::Collider* CharacterMover::OwnCollider() const { return Owner().Get<engine::Collider>(); }

engine::PhysicsScene& CharacterMover::Scene() const {
  const engine::Collider* c = OwnCollider();
  return c && c->Scene() ? *c->Scene() : GetWorld().Physics();
}

CharacterCapsule CharacterMover::EffectiveCapsule() const {
  const engine::Collider* c = OwnCollider();
  if (!c || c->isTrigger || c->shape == engine::ColliderShape::Box) return capsule;
  // Upright whatever the body's facing: the steps must not depend on the rotation.
  const engine::Vector3 scale = glm::abs(GetTransform().LossyScale());
  CharacterCapsule out;
  out.radius = std::abs(c->radius) * std::max(scale.x, scale.z);
  out.height = c->shape == engine::ColliderShape::Sphere ? 2.0f * out.radius
                                                         : std::max(std::abs(c->height) * scale.y, 2.0f * out.radius);
  out.center = c->center * scale;
  return out;
}

void CharacterMover::Move(const engine::Vector3& movement) {
  SessionRunner* runner = Runner();
  if (!runner) {
    if (!_warnedNoRunner)
      GetWorld().Log().Warning("CharacterMover on {} not moved: its object is not spawned", Owner().Name());
    _warnedNoRunner = true;
    return;
  }
  CharacterMotionState state{Position.Get(), Velocity.Get(), Grounded.Get()};
  state = StepCharacter(Scene(), EffectiveCapsule(), settings, state, movement, runner->DeltaTime(), OwnCollider());
  Position = state.position;
  Velocity = state.velocity;
  Grounded = state.grounded;
  WriteTransform();
}

void CharacterMover::Teleport(const engine::Vector3& position) {
  Position = position;
  Velocity = engine::Vector3(0.0f);
  Grounded = false;
  Teleports = static_cast<uint8_t>(Teleports.Get() + 1);
  WriteTransform();
}

void CharacterMover::OnSpawn() {
  if (HasStateAuthority()) {
    Position = GetTransform().Position();
    Velocity = engine::Vector3(0.0f);
    Grounded = false;
  }
  WriteTransform();
}

namespace {

// Adds the newest received pose to an interpolated object's track; true when it is drawn at once.
bool TrackReceived(PoseTrack& track, uint8_t teleports, uint8_t& seenTeleports, float snapDistance, Tick tick,
                   const engine::Vector3& position, const engine::Quaternion& rotation) {
  const bool snap = track.Empty() || teleports != seenTeleports ||
                    glm::length(position - track.NewestPosition()) > snapDistance;
  seenTeleports = teleports;
  if (snap)
    track.Reset(static_cast<double>(tick), position, rotation);
  else
    track.Add(static_cast<double>(tick), position, rotation);
  return snap;
}

}  // namespace

void CharacterMover::OnStateLoaded() {
  SessionRunner* runner = Runner();
  if (!runner || !runner->Interpolates(*GetNetObject())) {
    _track.Clear();
    WriteTransform();
    return;
  }
  if (TrackReceived(_track, Teleports.Get(), _seenTeleports, snapDistance, runner->StateTick(), Position.Get(),
                    engine::IdentityRotation()))
    WriteTransform();
}

void CharacterMover::OnRender() {
  SessionRunner* runner = Runner();
  if (_track.Empty() || !runner || !runner->Interpolates(*GetNetObject())) return;
  engine::Vector3 position;
  engine::Quaternion rotation;
  _track.Sample(runner->RenderTick(), position, rotation);
  GetTransform().SetPosition(position);
}

// The replicated (rounded) position, so every peer places the body at the same point.
void CharacterMover::WriteTransform() { GetTransform().SetPosition(Position.Get()); }

// --- SyncedTransform

void SyncedTransform::CopyIn() {
  const engine::Transform& t = GetTransform();
  Position = t.Position();
  Rotation = t.Rotation();
}

void SyncedTransform::CopyOut() { GetTransform().SetPositionAndRotation(Position.Get(), Rotation.Get()); }

void SyncedTransform::OnSpawn() {
  if (HasStateAuthority())
    CopyIn();
  else
    CopyOut();
}

void SyncedTransform::OnStoreState() {
  if (HasStateAuthority()) CopyIn();
}

void SyncedTransform::OnStateLoaded() {
  if (HasStateAuthority()) return;
  SessionRunner* runner = Runner();
  if (!runner || !runner->Interpolates(*GetNetObject())) {
    _track.Clear();
    CopyOut();
    return;
  }
  if (TrackReceived(_track, Teleports.Get(), _seenTeleports, snapDistance, runner->StateTick(), Position.Get(),
                    Rotation.Get()))
    CopyOut();
}

void SyncedTransform::OnRender() {
  SessionRunner* runner = Runner();
  if (_track.Empty() || !runner || !runner->Interpolates(*GetNetObject())) return;
  engine::Vector3 position;
  engine::Quaternion rotation;
  _track.Sample(runner->RenderTick(), position, rotation);
  GetTransform().SetPositionAndRotation(position, rotation);
}

void SyncedTransform::Teleport(const engine::Vector3& position, const engine::Quaternion& rotation) {
  GetTransform().SetPositionAndRotation(position, rotation);
  if (!HasStateAuthority()) return;
  CopyIn();
  Teleports = static_cast<uint8_t>(Teleports.Get() + 1);
}

}  // namespace net
