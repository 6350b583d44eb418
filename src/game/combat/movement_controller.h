#pragma once
// Moves a player through its character mover once per tick, turns its body toward the aimed monster
// or the movement direction, and drives the body's animation parameters.

#include "engine/animator.h"
#include "engine/component.h"
#include "engine/math.h"
#include "engine/object.h"
#include "net/movers.h"
#include "net/net_object.h"
#include "net/replicated.h"

namespace engine {
class Rigidbody;
}

namespace Sources {
namespace Monster {
class MonsterController;
}
class Player;

class MovementController : public net::NetComponent {
 public:
  engine::Ref<Monster::MonsterController> LookTarget;
  net::Replicated<engine::Vector3> MovementDirection{this};
  // The body's heading in degrees about the vertical axis, written where the object is simulated so
  // that peers drawing it between snapshots turn it too.
  net::Replicated<float> FacingYaw{this};

  Player* GetPlayer() const;
  // One step of the character mover toward speed × MovementDirection.
  void Move();

  void OnCreate() override;
  void OnSpawn() override;
  void OnTick() override;
  void OnRender() override;
  void OnStateLoaded() override;

  float Speed() const { return _speed; }
  float RotateLerpFactor() const { return _rotateLerpFactor; }

 private:
  void ApplyFacingYaw();
  // Speed and turn factor from the settings, once they can be read.
  void EnsureTuning();

  engine::Ref<Player> _player;
  engine::Ref<engine::Animator> _animator;
  engine::Ref<net::CharacterMover> _networkCharacterRunner;
  float _speed = 0.0f;
  float _rotateLerpFactor = 0.0f;
  bool _tuned = false;
  float _drawnYaw = 0.0f;  // the heading last put on the transform from FacingYaw
};

// Caps the speed of the rigid body on the same object.
class VelocityLimit : public engine::Component {
 public:
  float velocityLimit = 0.0f;  // editor

  void OnCreate() override;
  void OnPhysicsStep() override;

 private:
  engine::Ref<engine::Rigidbody> _rigidbody;
};

}  // namespace Sources
