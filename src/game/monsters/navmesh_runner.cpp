/*
 * Moves a monster by at most one decision a tick: make a path, pass a corner, or turn and step.
 * _path, _pathIndex and _storageTargetPosition carry the walk from tick to tick, and an index at
 * or past the last corner means that a new path is due. The controller supplies the state and the
 * target, the match manager the navmesh.
 */
#include "game/monsters/navmesh_runner.h"

#include <algorithm>

#include "engine/physics/rigidbody.h"
#include "engine/scene_object.h"
#include "game/monsters/monster_controller.h"
#include "game/monsters/monster_target.h"
#include "game/session/game_manager.h"
#include "net/runner.h"

namespace Sources::Monster {

namespace {
constexpr float kRepathDistance = 1.0f;
constexpr float kCornerReached = 0.5f;
constexpr float kTurnRate = 10.0f;
constexpr int kSnapBackDistance = 3;
}  // namespace

void NavmeshRunner::OnCreate() {
  _monster = Get<MonsterController>();
  _rigidbody = Get<engine::Rigidbody>();
  _path.Clear();
}

engine::Vector3 NavmeshRunner::MonsterPosition() const { return GetTransform().Position(); }

// A monster with a rigid body is moved through it, so that the physics and the transform agree on
// where it is.
void NavmeshRunner::PlaceMonster(const engine::Vector3& position) {
  if (_rigidbody)
    _rigidbody->SetPosition(position);
  else
    GetTransform().SetPosition(position);
}

void NavmeshRunner::OnTick() {
  const GameManager* game = GameManager::Instance();
  if (!game || !game->IsPlaying) return;
  if (!_monster || _monster->CurrentState() != MonsterController::State::Run || !_monster->Target) return;
  const engine::Vector3 target = _monster->Target->GetTransform().Position();
  // Measured from where the target stood when the path was made, so small moves add up: at 0.3 a
  // tick the fourth one, 1.2 away, brings a new path.
  if (glm::distance(_storageTargetPosition, target) > kRepathDistance) {
    CreateNewPath();
    return;
  }
  const int corners = static_cast<int>(_path.corners.size());
  // True before the first path, after the last corner and after a failed query, which sets the
  // index to the corner count.
  if (_pathIndex >= corners || corners == 0) {
    CreateNewPath();
    return;
  }
  const engine::Vector3 here = MonsterPosition();
  const engine::Vector3& corner = _path.corners[_pathIndex];
  // Height is left out, so a corner on a slope still counts as reached and the monster does not
  // tilt.
  const engine::Vector3 offset{corner.x - here.x, 0.0f, corner.z - here.z};
  const float length = glm::length(offset);
  // Returning here also keeps the division by length below away from zero.
  if (length < kCornerReached) {
    ++_pathIndex;
    return;
  }
  const float dt = Runner() ? Runner()->DeltaTime() : 0.0f;
  // The share of the turn made this tick: at 60 ticks a second, 10 / 60 or about 0.17. The clamp
  // stops a long tick from turning past the corner.
  const float t = std::clamp(dt * kTurnRate, 0.0f, 1.0f);
  engine::Transform& transform = GetTransform();
  const engine::Vector3 forward = transform.Forward();
  engine::Vector3 toward = offset / length;
  // A corner straight behind would blend to a shorter vector pointing the same way, so the monster
  // would never turn: turn through its side instead.
  if (glm::dot(forward, toward) < -0.999f) toward = transform.Right();
  engine::Vector3 facing = forward + (toward - forward) * t;
  facing.y = 0.0f;
  // A blend that cancels out has no direction to face.
  if (glm::length(facing) < 1e-4f) facing = toward;
  transform.SetForward(facing);
  PlaceMonster(here + transform.Forward() * Speed * dt);
}

void NavmeshRunner::CreateNewPath() {
  GameManager* game = GameManager::Instance();
  if (!game || !_monster || !_monster->Target) return;
  const engine::Vector3 here = MonsterPosition();
  const engine::Vector3 target = _monster->Target->GetTransform().Position();
  ++_pathQueries;
  if (game->navMesh.CalculatePath(here, target, _path)) {
    _storageTargetPosition = target;
    // Walking starts at the second corner; a path with a single corner counts as used up on the
    // next tick.
    _pathIndex = 1;
    return;
  }
  // Pushed off the mesh: back onto it, and try again next tick.
  _pathIndex = static_cast<int>(_path.corners.size());
  engine::NavMeshHit hit;
  if (game->navMesh.SamplePosition(here, hit, kSnapBackDistance)) PlaceMonster(hit.position);
}

}  // namespace Sources::Monster
