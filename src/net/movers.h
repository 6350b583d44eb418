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

class SyncedTransform : public NetComponent {
 public:
  Replicated<engine::Vector3> Position{this};
  Replicated<engine::Quaternion> Rotation{this, engine::IdentityRotation()};
  Replicated<uint8_t> Teleports{this};

  float snapDistance = 5.0f;

  // Host: moves the object to a new place that clients show at once rather than slide to.
  void Teleport(const engine::Vector3& position, const engine::Quaternion& rotation);

  void OnSpawn() override;
  void OnStoreState() override;
  void OnStateLoaded() override;
  void OnRender() override;

 private:
  void CopyIn();
  void CopyOut();

  PoseTrack _track;
  uint8_t _seenTeleports = 0;
};

}  // namespace net
