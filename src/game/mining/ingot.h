#pragma once
// A mined ingot: thrown out of its vein on every peer, then, once the host names its player, flown
// along the curves into that player's collect point and added to the player's ingots.

#include <cstdint>

#include "engine/animation_curve.h"
#include "engine/math.h"
#include "engine/object.h"
#include "engine/scene_object.h"
#include "net/net_object.h"
#include "net/replicated.h"

namespace engine {
class Rigidbody;
}

namespace Sources {

class Player;

class Ingot : public net::NetComponent {
 public:
  static constexpr int32_t kNoOwner = -1000;

  net::Replicated<engine::Vector3> SpawnPosition{this, &Ingot::OnSetSpawnPosition};
  net::Replicated<int32_t> OwnerId{this, &Ingot::OnOwnerChanged, kNoOwner};

  float flySpeed = 0.0f;  // editor
  engine::Ref<engine::Rigidbody> rb;
  bool moving = false;
  engine::AnimationCurve movementCurve;     // editor: vertical part of the flight
  engine::AnimationCurve movementCurveXZ;   // editor: horizontal part of the flight
  engine::Ref<engine::SceneObject> visual;  // editor

  // Host only: sends the ingot to `target`.
  void MoveTo(Player* target);
  void Throw();
  void StopRolling();
  void ShowJump();

  float MovementPassTime() const { return _movementPassTime; }
  // The flight has ended and the ingot was handed to its player on this peer.
  bool Delivered() const { return _delivered; }
  Player* Target() const;

  void OnSpawn() override;
  void OnUpdate() override;

 private:
  // Spawn positions are replicated to a thousandth.
  static constexpr float kSpawnPointMatch = 0.01f;

  void OnSetSpawnPosition();
  void NoteAtVein();
  void OnOwnerChanged();

  float _movementPassTime = 0.0f;
  engine::Ref<Player> _target;
  bool _delivered = false;
};

}  // namespace Sources
