/*
 * Keeps a body's settings on the component and passes them to the physics scene it has joined.
 * Enabling joins a scene and disabling leaves it; outside a scene, settings are only stored,
 * velocities read as zero and forces are dropped. Velocities and forces go straight to the Bullet
 * body, while poses go through the object's transform.
 */
#include "engine/physics/rigidbody.h"

#include <algorithm>

#include "engine/physics/physics_internal.h"
#include "engine/scene_object.h"
#include "engine/world.h"

namespace engine {

namespace {
btVector3 ToBt(const Vector3& v) { return {v.x, v.y, v.z}; }
Vector3 FromBt(const btVector3& v) { return {v.x(), v.y(), v.z()}; }
}  // namespace

Rigidbody::~Rigidbody() {
  if (_scene) _scene->_impl->RemoveBody(*this);
}

void Rigidbody::OnEnabled() {
  PhysicsScene& scene = _chosenScene ? *_chosenScene : GetWorld().Physics();
  scene._impl->AddBody(*this);
}

void Rigidbody::OnDisabled() {
  if (_scene) _scene->_impl->RemoveBody(*this);
}

// The choice is stored even while disabled, for OnEnabled to use later. A body already in a scene
// has to leave it before OnEnabled adds it to the new one.
void Rigidbody::SetPhysicsScene(PhysicsScene* scene) {
  _chosenScene = scene;
  if (!_scene) return;
  _scene->_impl->RemoveBody(*this);
  OnEnabled();
}

void Rigidbody::SetMass(float mass) {
  // Bullet takes a mass of zero to mean an immovable body, so zero and negative values are raised
  // to 0.0001.
  _mass = std::max(mass, 1e-4f);
  if (_entry) _scene->_impl->UpdateBodyInWorld(*_entry);
}

void Rigidbody::SetKinematic(bool kinematic) {
  if (_kinematic == kinematic) return;
  _kinematic = kinematic;
  if (_entry) _scene->_impl->UpdateBodyInWorld(*_entry);
}

void Rigidbody::SetUseGravity(bool useGravity) {
  _useGravity = useGravity;
  if (_entry) _scene->_impl->UpdateBodyInWorld(*_entry);
}

void Rigidbody::SetFreezeRotation(bool freeze) {
  _freezeRotation = freeze;
  if (_entry) _scene->_impl->UpdateBodyInWorld(*_entry);
}

Vector3 Rigidbody::Velocity() const { return _entry ? FromBt(_entry->body->getLinearVelocity()) : Vector3(0.0f); }

void Rigidbody::SetVelocity(const Vector3& velocity) {
  if (!_entry || _kinematic) return;
  _entry->body->setLinearVelocity(ToBt(velocity));
  // Setting a velocity does not wake a sleeping Bullet body, so it is woken here.
  _entry->body->activate(true);
}

Vector3 Rigidbody::AngularVelocity() const {
  return _entry ? FromBt(_entry->body->getAngularVelocity()) : Vector3(0.0f);
}

void Rigidbody::SetAngularVelocity(const Vector3& radiansPerSecond) {
  if (!_entry || _kinematic || _freezeRotation) return;
  _entry->body->setAngularVelocity(ToBt(radiansPerSecond));
  _entry->body->activate(true);
}

void Rigidbody::AddForce(const Vector3& force, ForceMode mode) {
  if (!_entry || _kinematic) return;
  btRigidBody& body = *_entry->body;
  switch (mode) {
    case ForceMode::Force: body.applyCentralForce(ToBt(force)); break;
    // Bullet divides the force by the mass again, so 3 m/s² on a 2 kg body is passed as 6 N.
    case ForceMode::Acceleration: body.applyCentralForce(ToBt(force * _mass)); break;
    case ForceMode::Impulse: body.applyCentralImpulse(ToBt(force)); break;
    case ForceMode::VelocityChange: body.setLinearVelocity(body.getLinearVelocity() + ToBt(force)); break;
  }
  body.activate(true);
}

Vector3 Rigidbody::Position() const { return GetTransform().Position(); }

void Rigidbody::SetPosition(const Vector3& position) { GetTransform().SetPosition(position); }

Quaternion Rigidbody::Rotation() const { return GetTransform().Rotation(); }

void Rigidbody::SetRotation(const Quaternion& rotation) { GetTransform().SetRotation(rotation); }

void Rigidbody::MovePosition(const Vector3& position) {
  // Without an entry there is no step to carry the move out, so the pose is set at once. Otherwise
  // a second request before the step replaces the first.
  if (!_entry) {
    SetPosition(position);
    return;
  }
  _entry->hasMovePosition = true;
  _entry->movePosition = position;
}

void Rigidbody::MoveRotation(const Quaternion& rotation) {
  if (!_entry) {
    SetRotation(rotation);
    return;
  }
  _entry->hasMoveRotation = true;
  _entry->moveRotation = rotation;
}

}  // namespace engine
