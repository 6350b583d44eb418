#pragma once
// Movers: network components that keep an object's motion as replicated state.
//
// CharacterMover walks a capsule through the static geometry (see character_motion.h). Its
// position, velocity and grounded flag are replicated; Move runs one step of the tick. The host's
// state is the truth; a predicting client runs the same steps from restored state and so reaches
// the same numbers. Rotation is not the mover's: the game turns the body itself.
//
// SyncedTransform replicates the pose of an object the host moves by other means.
//
// On a client, objects it does not predict are drawn between received states: in the render step
// their transforms move to the pose at the runner's RenderTick(), a little behind the newest state,
// while the replicated values hold that newest state for game code. A spawn, a teleport or a jump
// beyond `snapDistance` between two states is drawn at once.

#include "engine/math.h"
#include "net/character_motion.h"
#include "net/net_object.h"
#include "net/replicated.h"
#include "net/timing.h"

namespace engine {
class Collider;
class PhysicsScene;
}  // namespace engine

namespace net {

class CharacterMover : public NetComponent {
 public:
  CharacterMotionSettings settings;
  // Used when the object has no capsule or sphere collider of its own.
  CharacterCapsule capsule;

  Replicated<engine::Vector3> Position{this};
  Replicated<engine::Vector3> Velocity{this};
  Replicated<bool> Grounded{this};
  // Counts teleports, so clients draw them as jumps.
  Replicated<uint8_t> Teleports{this};

  float snapDistance = 5.0f;

  // One step of the current tick toward the horizontal velocity `movement` (zero brakes); writes
  // the object's position.
  void Move(const engine::Vector3& movement);
  // Puts the character at `position` at rest and airborne until the next step finds the ground.
  void Teleport(const engine::Vector3& position);

  // The capsule the steps use: the object's own capsule or sphere collider, scaled, else `capsule`.
  CharacterCapsule EffectiveCapsule() const;

  void OnSpawn() override;
  void OnStateLoaded() override;
  void OnRender() override;

 private:
  engine::Collider* OwnCollider() const;
  engine::PhysicsScene& Scene() const;
  void WriteTransform();

  bool _warnedNoRunner = false;
  PoseTrack _track;
  uint8_t _seenTeleports = 0;
};

// How a SyncedTransform carries its pose.
enum class PoseLayout : uint8_t {
  // Position in thousandths, rotation in ten-thousandths of each component.
  Full,
  // For bodies that stay upright: position in centimetres and the heading as a yaw in whole degrees.
  // Clients draw such a body upright; a tilt the host gives it does not travel.
  Ground,
};

namespace detail {

// The pose as replicated state. Ground layout words: x, y, z in centimetres, then the yaw in whole
// degrees, kept within half a turn of the last one stored so that a turn through south stays a small
// step for the codec.
class PoseField final : public FieldBase {
 public:
  static constexpr int kFullWords = 7;
  static constexpr int kGroundWords = 4;

  explicit PoseField(NetComponent* owner);

  PoseLayout Layout() const { return _layout; }
  // Called by the owner once the field's shape changed to match.
  void UseLayout(PoseLayout layout);
  const engine::Vector3& Position() const { return _position; }
  const engine::Quaternion& Rotation() const { return _rotation; }
  // Takes the pose as the layout carries it.
  void Set(const engine::Vector3& position, const engine::Quaternion& rotation);

  void Store(int32_t* words) const override;
  void Load(const int32_t* words) override;

 private:
  PoseLayout _layout = PoseLayout::Full;
  engine::Vector3 _position{0.0f};
  engine::Quaternion _rotation = engine::IdentityRotation();
  int32_t _yaw = 0;  // degrees, not wrapped
};

}  // namespace detail

class SyncedTransform : public NetComponent {
 public:
  Replicated<uint8_t> Teleports{this};

  float snapDistance = 5.0f;

  // In the object's template, right after the component is added; false (and the layout unchanged)
  // once the object is set up.
  bool SetLayout(PoseLayout layout);
  PoseLayout Layout() const { return _pose.Layout(); }

  // The replicated pose, rounded as the layout carries it.
  const engine::Vector3& Position() const { return _pose.Position(); }
  const engine::Quaternion& Rotation() const { return _pose.Rotation(); }

  // Host: moves the object to a new place that clients show at once rather than slide to.
  void Teleport(const engine::Vector3& position, const engine::Quaternion& rotation);

  void OnSpawn() override;
  void OnStoreState() override;
  void OnStateLoaded() override;
  void OnRender() override;

 private:
  void CopyIn();
  void CopyOut();

  detail::PoseField _pose{this};
  PoseTrack _track;
  uint8_t _seenTeleports = 0;
};

}  // namespace net
