/*
 * Turns the bot away from a monster that is close and after it. Check measures the flat offset to
 * the monster and leaves it in monsterDirection; Start turns that offset into candidate
 * directions, casts along each and plans a path along a free one. Update walks the path and calls
 * Start again when it is used up; that plan reuses the offset of the last Check, since a locked
 * state is not asked again.
 */
#include "game/bot/states/run_away_from_monster.h"

#include "engine/layers.h"
#include "engine/navigation/navigation.h"
#include "engine/physics/collider.h"
#include "engine/physics/physics_scene.h"
#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/bot/bot_controller.h"
#include "game/combat/movement_controller.h"
#include "game/monsters/monster_controller.h"
#include "game/monsters/monster_target.h"
#include "game/session/player.h"

namespace Sources::Bot::States {

namespace {

constexpr float kFleeRange = 7.0f;
constexpr float kLockSeconds = 1.0f;
constexpr int kCandidates = 8;
constexpr float kCastRaise = 0.5f;
constexpr float kCastRadius = 0.2f;
constexpr float kCastReach = 10.0f;
constexpr float kEscapeDistance = 15.0f;
constexpr float kStartSnap = 1.0f;
constexpr float kDestinationSnap = 5.0f;
constexpr float kMinEscape = 2.0f;
// What blocks an escape: walls and obstacles, monsters, other players. Not the floor (the cast skims
// it on slopes and steps), things lying on it, nor the bot's own body.
constexpr engine::LayerMask kBlockingLayers =
    engine::MaskOf(engine::layers::Default) | engine::MaskOf(engine::layers::CameraObstacle) |
    engine::MaskOf(engine::layers::Monster) | engine::MaskOf(engine::layers::Player);

// `v` turned by `degrees` about +y, a positive angle turning +z towards +x.
engine::Vector3 TurnedAboutY(const engine::Vector3& v, float degrees) {
  // For +z (0, 0, 1) and 90 degrees, c is 0 and s is 1, which gives (1, 0, 0), that is +x.
  const float a = glm::radians(degrees);
  const float c = std::cos(a), s = std::sin(a);
  return {v.x * c + v.z * s, 0.0f, -v.x * s + v.z * c};
}

engine::Vector3 Snapped(engine::World& world, const engine::Vector3& point, float within) {
  engine::NavMeshHit hit;
  // Falls back to the raw point when the navigation finds nothing within reach, so the result may
  // lie off the mesh.
  return world.Navigation().SamplePosition(point, within, hit) ? hit.position : point;
}

}  // namespace

RunAwayFromMonster::RunAwayFromMonster(::Bot::BotController& botController) : BotState(botController) {
  if (Player* player = _botController.player.Get()) selfMonsterTarget = player->Get<MonsterTarget>();
}

bool RunAwayFromMonster::Check() {
  MovementController* movement = _botController.movementController.Get();
  Monster::MonsterController* monster = movement ? movement->LookTarget.Get() : nullptr;
  // Aiming at a monster is not enough: it must also have this bot as its target.
  if (!monster || !selfMonsterTarget || monster->Target.Get() != selfMonsterTarget.Get()) return false;
  const engine::Vector3 at = _botController.Position();
  const engine::Vector3 there = monster->GetTransform().Position();
  // Height is left out: a monster 3 units off in x and 4 in z counts as 5 away, however far above
  // or below it stands.
  monsterDirection = {there.x - at.x, 0.0f, there.z - at.z};
  return glm::length(monsterDirection) < kFleeRange;
}

void RunAwayFromMonster::Start() {
  _lock = true;
  _alarm.Start(kLockSeconds);
  path.Clear();
  engine::World& world = _botController.GetWorld();
  Player* player = _botController.player.Get();
  const engine::Collider* own = player ? player->Get<engine::Collider>() : nullptr;
  engine::PhysicsScene& physics = own && own->Scene() ? *own->Scene() : world.Physics();
  const float length = glm::length(monsterDirection);
  // Guards the division when bot and monster stand on the same spot.
  const engine::Vector3 toMonster = length > 0.0f ? monsterDirection / length : engine::Vector3{0.0f};

  for (int i = 0; i < kCandidates; ++i) {
    // With the monster at +z the first try is -z; i = 1 turns 225 degrees, 45 off straight away,
    // and i = 4 heads at the monster itself.
    direction = TurnedAboutY(toMonster, 180.0f + 45.0f * static_cast<float>(i));
    const engine::Vector3 at = _botController.Position();
    const engine::Vector3 origin = at + engine::Vector3{0.0f, kCastRaise, 0.0f};
    engine::RaycastHit hit;
    // A sphere swept along the direction; as a capsule of no length so the bot's own body is left out.
    if (physics.CapsuleCast(origin, origin, kCastRadius, direction, kCastReach, hit, kBlockingLayers,
                            engine::QueryTriggers::Ignore, own)) {
      world.Log().Info(" RaycastHit : " + (hit.collider ? hit.collider->Owner().Name() : std::string()));
      continue;
    }
    const engine::Vector3 from = Snapped(world, at, kStartSnap);
    const engine::Vector3 to = Snapped(world, at + direction * kEscapeDistance, kDestinationSnap);
    path.Create(_botController, from, to);
    // The path is not cleared when this test fails, so it stays in use if every later direction is
    // blocked.
    if (glm::distance(from, to) > kMinEscape) break;
  }
}

// Plans afresh from the current position, with the offset that the Check just before it stored.
void RunAwayFromMonster::Refresh() { Start(); }

void RunAwayFromMonster::Update() {
  if (_alarm.Check()) _lock = false;
  if (path.Advance(_botController) == BotPath::Step::UsedUp) {
    _botController.SetMoveDirection(engine::Vector3{0.0f});
    Start();
  }
}

void RunAwayFromMonster::Stop() { _botController.SetMoveDirection(engine::Vector3{0.0f}); }

}  // namespace Sources::Bot::States
