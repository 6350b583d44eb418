/*
 * Builds the object trees behind the player and session manager templates.
 * RegisterSessionTemplates hands the world one builder per name, and a builder fills in the root
 * object it is given. The player builder first adds the components to the root, then creates the
 * child objects, and finally connects the two with pointers, since a link can be set only once
 * both ends exist. Shooting depends on those links and on one event subscription from the weapon
 * to the bullets.
 */
#include "game/session/session_templates.h"

#include "engine/animator.h"
#include "engine/layers.h"
#include "engine/physics/collider.h"
#include "engine/scene_object.h"
#include "game/combat/bullet_controller.h"
#include "game/combat/combat_stats.h"
#include "game/combat/health.h"
#include "game/combat/movement_controller.h"
#include "game/combat/range_indicator.h"
#include "game/combat/reborn_controller.h"
#include "game/combat/shooting_controller.h"
#include "game/combat/weapon_effect.h"
#include "game/content/looks.h"
#include "game/mining/mining_stats.h"
#include "game/monsters/monster_target.h"
#include "game/session/input_controller.h"
#include "game/session/network_input_data.h"
#include "game/session/player.h"
#include "game/session/session_manager.h"
#include "game/skills/skill_manager.h"
#include "game/skills/skill_objects.h"
#include "net/config_hash.h"
#include "net/movers.h"
#include "net/net_object.h"

namespace Sources {

namespace {

void BuildPlayer(engine::SceneObject& root, engine::World& world) {
  root.SetTag("Player");
  root.SetLayer(engine::layers::Player);
  auto& capsule = root.AddComponent<engine::Collider>();
  capsule.shape = engine::ColliderShape::Capsule;
  capsule.radius = 0.4f;
  capsule.height = 1.8f;
  // The center is half the height, 1.8 / 2 = 0.9, which puts the root's origin at the player's
  // feet and not at the middle of the body.
  capsule.center = {0.0f, 0.9f, 0.0f};
  root.AddComponent<net::NetObject>();
  auto& mover = root.AddComponent<net::CharacterMover>();
  mover.settings.acceleration = 50.0f;
  mover.settings.braking = 60.0f;
  mover.settings.maxSpeed = 8.0f;  // raised to the player's speed at spawn when that is higher
  auto& player = root.AddComponent<Player>();
  auto& movement = root.AddComponent<MovementController>();
  root.AddComponent<Network::InputController>();
  root.AddComponent<Health>();
  root.AddComponent<MonsterTarget>();
  auto& reborn = root.AddComponent<RebornController>();
  root.AddComponent<CombatStats>();
  root.AddComponent<MiningStats>();
  auto& shooting = root.AddComponent<ShootingController>();
  auto& weapon = root.AddComponent<WeaponEffect>();
  auto& bullets = root.AddComponent<BulletController>();

  // The visible body is a child of its own, so that Player and RebornController can be pointed at
  // it separately from the root with its collider and mover.
  engine::SceneObject& body = world.CreateObject("Body", &root);
  AddMeshLook(body, "Player");
  AddMeshLook(body, "Player/Facing");
  auto& animator = body.AddComponent<engine::Animator>();
  animator.AddClip("Idle", 1.0f, true);
  animator.AddClip("Run", 0.8f, true);
  animator.AddState("Idle", "Idle");
  animator.AddState("Run", "Run");
  // One flag drives both directions: "run" true leads from Idle to Run, false leads back. It
  // starts false, in keeping with the Idle state.
  animator.AddTransition("Idle", "Run", {{"run", engine::ConditionKind::If, 0.0f}});
  animator.AddTransition("Run", "Idle", {{"run", engine::ConditionKind::IfNot, 0.0f}});
  animator.SetBool("run", false);
  animator.SetFloat("VelocityX", 0.0f);
  animator.SetFloat("VelocityZ", 0.0f);

  engine::SceneObject& collect = world.CreateObject("IngotCollectPoint", &root);
  collect.transform.SetLocalPosition({0.0f, 1.2f, 0.0f});
  engine::SceneObject& range = world.CreateObject("RangeIndicator", &root);
  AddLineLook(range, "Player/RangeRing");
  range.AddComponent<RangeIndicator>();
  engine::SceneObject& skills = world.CreateObject("Skills", &root);
  skills.AddComponent<Skill::SkillManager>();
  Skill::AddShotSkills(skills, world);
  Skill::AddStatusSkills(skills, world);
  Skill::AddHealingSkills(skills, world);

  // The gun: monsters are searched from the pivot at gun height, bullets leave from the muzzle a
  // little ahead of the body.
  engine::SceneObject& pivot = world.CreateObject("FirePivot", &root);
  pivot.transform.SetLocalPosition({0.0f, 1.0f, 0.0f});
  engine::SceneObject& muzzle = world.CreateObject("Muzzle", &pivot);
  // The offset is relative to the pivot, so the muzzle is at (0, 1.0, 0.6) from the root, and
  // turning the pivot swings the muzzle around with it.
  muzzle.transform.SetLocalPosition({0.0f, 0.0f, 0.6f});
  weapon.player = &player;
  weapon.muzzle = &muzzle;
  shooting.weaponEffect = &weapon;
  shooting.animator = &animator;
  shooting.firePivot = &pivot;
  bullets.shootingController = &shooting;
  bullets.bulletSpawnPoint = &muzzle;
  bullets.weaponEffect = &weapon;
  // This subscription is what makes a shot of the weapon reach BulletController::OnFire; the
  // pointers above do not call it.
  weapon.OnFireTime.Add(&bullets, &BulletController::OnFire);

  player.body = &body;
  reborn.body = &body;
  player.ingotCollectPoint = &collect;
  player.movementController = &movement;
}

// SessionManager's static accessors need a valid network object. Without the NetObject, State()
// would report MATCHMAKING and SetState() would write nothing.
void BuildSessionManager(engine::SceneObject& root, engine::World&) {
  root.AddComponent<net::NetObject>();
  root.AddComponent<Network::SessionManager>();
}

}  // namespace

// The builders are passed as functions and do not run here. Code that creates these objects has to
// use the same name constants.
void RegisterSessionTemplates(engine::World& world) {
  net::DeclareInputRecord<Network::NetworkInputData>(world);
  world.RegisterTemplate(kPlayerTemplate, BuildPlayer);
  world.RegisterTemplate(kSessionManagerTemplate, BuildSessionManager);
}

}  // namespace Sources
