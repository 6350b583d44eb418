/*
 * Moves characters and host-driven poses through replicated fields, and draws them smoothly on
 * clients that do not predict them. CharacterMover steps from its fields and writes the transform
 * from the result; SyncedTransform goes the other way on the host, reading the transform into its
 * pose field before state is stored. Where state is received for interpolation, OnStateLoaded
 * feeds the newest pose into a track and OnRender samples it, so the transform shows a drawn pose
 * while the fields keep the received one.
 */
#include "net/movers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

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

// A trigger or box collider does not count as a body, so the configured capsule is returned as it
// stands, without the object's scale.
CharacterCapsule CharacterMover::EffectiveCapsule() const {
  const engine::Collider* c = OwnCollider();
  if (!c || c->isTrigger || c->shape == engine::ColliderShape::Box) return capsule;
  // Upright whatever the body's facing: the steps must not depend on the rotation.
  const engine::Vector3 scale = glm::abs(GetTransform().LossyScale());
  CharacterCapsule out;
  // The wider horizontal scale wins and the height never drops below a sphere's: radius 0.5 and
  // height 2 at scale (2, 1, 3) give radius 1.5 and height max(2, 3) = 3.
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
  // The step starts from the replicated fields, not the transform, so a client replaying ticks
  // after a restore begins from the restored values.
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
  // The counter wraps from 255 to 0. Receivers only test whether it differs from the last value
  // seen, so the wrap still reads as a teleport.
  Teleports = static_cast<uint8_t>(Teleports.Get() + 1);
  WriteTransform();
}

// The authority takes its start from where the object was placed; other peers keep the state they
// received. Both then write the transform, which leaves it on the replicated position.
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
  // Empty() has to be tested first, since an empty track has no newest position to measure from.
  // With a snapDistance of 5, a move of 6 between two states restarts the track, while a move of 4
  // is added to it.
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
    // Clearing makes OnRender leave the transform alone, and makes the first state after
    // interpolation resumes count as a snap.
    _track.Clear();
    WriteTransform();
    return;
  }
  // Without a snap the transform is left where it was drawn; OnRender moves it on toward the new
  // pose.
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

namespace detail {

namespace {

int32_t QuantiseHundredths(double v) {
  const double scaled = std::round(v * 100.0);
  // NaN has to be caught before the clamp, which would let it through to an integer cast with
  // undefined behaviour.
  if (!(scaled == scaled)) return 0;  // NaN
  return static_cast<int32_t>(std::clamp(scaled, static_cast<double>(std::numeric_limits<int32_t>::min()),
                                         static_cast<double>(std::numeric_limits<int32_t>::max())));
}

float FromHundredths(int32_t w) { return static_cast<float>(static_cast<double>(w) / 100.0); }

engine::Quaternion FromYaw(int32_t degrees) {
  // Wrapped first: a float holds whole degrees exactly only while they are small.
  const double wrapped = std::remainder(static_cast<double>(degrees), 360.0);
  return glm::angleAxis(glm::radians(static_cast<float>(wrapped)), engine::axis::Up);
}

}  // namespace

PoseField::PoseField(NetComponent* owner) : FieldBase(owner, FieldKind::Pose, kFullWords, {}) {}

void PoseField::UseLayout(PoseLayout layout) {
  _layout = layout;
  // Flagged by hand because Load only notices a changed pose or yaw. The stored words differ
  // between layouts even when the pose comes out the same.
  NoteChanged();
  Set(_position, _rotation);
}

// Goes through words and back through Load, so the peer that sets a pose holds the same rounded
// values as one that decodes it.
void PoseField::Set(const engine::Vector3& position, const engine::Quaternion& rotation) {
  int32_t w[kFullWords];
  if (_layout == PoseLayout::Full) {
    WireTraits<engine::Vector3>::ToWords(position, w);
    WireTraits<engine::Quaternion>::ToWords(rotation, w + 3);
    Load(w);
    return;
  }
  for (int i = 0; i < 3; ++i) w[i] = QuantiseHundredths(position[i]);
  const engine::Vector3 forward = rotation * engine::axis::Forward;
  // A body facing straight up or down has no horizontal heading, so the last yaw is kept.
  w[3] = _yaw;
  if (std::abs(forward.x) + std::abs(forward.z) > 1e-6f) {
    const double heading = glm::degrees(std::atan2(static_cast<double>(forward.x), static_cast<double>(forward.z)));
    // Takes the shortest turn from the stored yaw: from 179 to a heading of -178 the difference of
    // -357 becomes 3, and the yaw goes on to 182 instead of jumping back.
    const double step = std::round(std::remainder(heading - static_cast<double>(_yaw), 360.0));
    const int64_t next = int64_t{_yaw} + static_cast<int64_t>(step);
    // Only a body turning for years reaches this: start over within one turn rather than overflow.
    w[3] = std::abs(next) > (int64_t{1} << 30) ? static_cast<int32_t>(std::round(heading)) : static_cast<int32_t>(next);
  }
  Load(w);
}

void PoseField::Store(int32_t* words) const {
  if (_layout == PoseLayout::Full) {
    WireTraits<engine::Vector3>::ToWords(_position, words);
    WireTraits<engine::Quaternion>::ToWords(_rotation, words + 3);
    return;
  }
  for (int i = 0; i < 3; ++i) words[i] = QuantiseHundredths(_position[i]);
  // The yaw is stored from its own field because the rotation cannot tell 182 from -178.
  words[3] = _yaw;
}

void PoseField::Load(const int32_t* words) {
  const engine::Vector3 position = _position;
  const engine::Quaternion rotation = _rotation;
  const int32_t yaw = _yaw;
  if (_layout == PoseLayout::Full) {
    _position = WireTraits<engine::Vector3>::FromWords(words);
    _rotation = WireTraits<engine::Quaternion>::FromWords(words + 3);
  } else {
    _position = {FromHundredths(words[0]), FromHundredths(words[1]), FromHundredths(words[2])};
    _yaw = words[3];
    _rotation = FromYaw(_yaw);
  }
  // Comparing bytes keeps an unchanged NaN from being flagged on each load. The yaw is compared
  // separately, since 0 and 360 give the same rotation but different words.
  if (std::memcmp(&position, &_position, sizeof(position)) != 0 || std::memcmp(&rotation, &_rotation, sizeof(rotation)) != 0 ||
      yaw != _yaw)
    NoteChanged();
}

}  // namespace detail

bool SyncedTransform::SetLayout(PoseLayout layout) {
  const bool ground = layout == PoseLayout::Ground;
  // The reshape comes first and may refuse. Changing the layout alone would make Store write seven
  // words into a slot of four, or leave three of seven unwritten.
  if (!ReshapeField(_pose, ground ? FieldKind::GroundPose : FieldKind::Pose,
                    ground ? detail::PoseField::kGroundWords : detail::PoseField::kFullWords))
    return false;
  _pose.UseLayout(layout);
  return true;
}

void SyncedTransform::CopyIn() {
  const engine::Transform& t = GetTransform();
  _pose.Set(t.Position(), t.Rotation());
}

void SyncedTransform::CopyOut() { GetTransform().SetPositionAndRotation(Position(), Rotation()); }

void SyncedTransform::OnSpawn() {
  if (HasStateAuthority())
    CopyIn();
  else
    CopyOut();
}

void SyncedTransform::OnStoreState() {
  // On other peers the transform may hold an interpolated pose, which must not overwrite the
  // received one.
  if (HasStateAuthority()) CopyIn();
}

void SyncedTransform::OnStateLoaded() {
  // On the authority the transform is the source, so loaded state is not copied over it.
  if (HasStateAuthority()) return;
  SessionRunner* runner = Runner();
  if (!runner || !runner->Interpolates(*GetNetObject())) {
    _track.Clear();
    CopyOut();
    return;
  }
  if (TrackReceived(_track, Teleports.Get(), _seenTeleports, snapDistance, runner->StateTick(), Position(), Rotation()))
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

// The transform moves first because CopyIn reads the pose from it. Without state authority only
// the local transform changes. Raising the counter makes even a move shorter than snapDistance
// show as a jump.
void SyncedTransform::Teleport(const engine::Vector3& position, const engine::Quaternion& rotation) {
  GetTransform().SetPositionAndRotation(position, rotation);
  if (!HasStateAuthority()) return;
  CopyIn();
  Teleports = static_cast<uint8_t>(Teleports.Get() + 1);
}

}  // namespace net
