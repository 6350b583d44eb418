/*
 * Builds the objects behind the ranged and jumping monsters, the explosion zone, the jump
 * indicator and the cast effect. RegisterMonsterKindTemplates hands the world one builder function
 * per template name. The two monster builders start with BuildMonsterBase, which gives back a
 * collider that has no shape set yet. They shape it, add their kind component and then copy the
 * finished shape into the hitbox, so that order matters.
 */
#include "game/monsters/monster_kind_templates.h"

#include "engine/animator.h"
#include "engine/layers.h"
#include "engine/physics/collider.h"
#include "engine/physics/rigidbody.h"
#include "engine/scene_object.h"
#include "engine/view.h"
#include "game/content/looks.h"
#include "game/monsters/explosion_zone.h"
#include "game/monsters/jumper_monster.h"
#include "game/monsters/monster_controller.h"
#include "game/monsters/monster_hitbox.h"
#include "game/skills/effects/skill_effects.h"
#include "game/monsters/navmesh_runner.h"
#include "game/monsters/range_monster.h"
#include "net/movers.h"
#include "net/net_object.h"

namespace Sources::Monster {

namespace {

// The clips carry no events, so the animator does not tell a kind when its attack lands or ends;
// RangeMonster, for one, ends its attack by time.
void AddMonsterAnimator(engine::SceneObject& body) {
  auto& animator = body.AddComponent<engine::Animator>();
  animator.AddClip("Idle", 1.0f, true);
  animator.AddClip("Run", 0.8f, true);
  animator.AddClip("Attack", 1.0f, false);
  animator.AddClip("ReceiveHit", 0.2f, false);
  for (const char* state : {"Idle", "Run", "Attack", "ReceiveHit"}) animator.AddState(state, state);
  const std::pair<const char*, const char*> triggers[] = {
      {"idle", "Idle"}, {"run", "Run"}, {"attack", "Attack"}, {"receive_hit", "ReceiveHit"}};
  for (const auto& [trigger, state] : triggers)
    animator.AddTransition("", state, {{trigger, engine::ConditionKind::If, 0.0f}});
}

// The parts every monster kind shares: the network object, its controller and runner, the body with
// its look and animator, and a collider on the Monster layer.
MonsterController& BuildMonsterBase(engine::SceneObject& root, engine::World& world, const char* look,
                                    engine::Collider*& collider) {
  root.SetTag("Enemy");
  root.SetLayer(engine::layers::Monster);
  root.AddComponent<net::NetObject>();
  // The runner looks up the controller on its own object, so both belong on the root and not on
  // the body.
  auto& controller = root.AddComponent<MonsterController>();
  root.AddComponent<NavmeshRunner>();
  // Monsters stand upright: their heading is all of their rotation a client draws.
  root.AddComponent<net::SyncedTransform>().SetLayout(net::PoseLayout::Ground);
  engine::SceneObject& body = world.CreateObject("Body", &root);
  body.SetTag("Enemy");
  body.SetLayer(engine::layers::Monster);
  AddMeshLook(body, look);
  AddMonsterAnimator(body);
  controller.visualBody = &body;
  // The collider is left for the caller to shape; the root owns it and the pointer is just a way
  // to reach it.
  collider = &root.AddComponent<engine::Collider>();
  return controller;
}

void BuildRangeMonster(engine::SceneObject& root, engine::World& world) {
  engine::Collider* collider = nullptr;
  BuildMonsterBase(root, world, "Monsters/Range", collider);
  collider->shape = engine::ColliderShape::Capsule;
  collider->radius = 0.45f;
  collider->height = 1.6f;
  // Half of the 1.6 height, so the capsule's lower end is at the root's origin.
  collider->center = {0.0f, 0.8f, 0.0f};
  // No rigid body, like the melee kind: the runner places the monster.
  auto& range = root.AddComponent<RangeMonster>();
  engine::SceneObject& pivot = world.CreateObject("AttackEffectPivot", &root);
  // 0.2 above the top of the 1.6 high capsule.
  pivot.transform.SetLocalPosition({0.0f, 1.8f, 0.0f});
  range.attackEffectPivot = &pivot;
  // The hitbox takes its values once, here, so a later change to the collider would not reach it.
  AddHitboxLike(root, *collider);
  Skill::SkillEffects::AddMonsterSkillEffects(root, world);
}

void BuildJumperMonster(engine::SceneObject& root, engine::World& world) {
  engine::Collider* collider = nullptr;
  BuildMonsterBase(root, world, "Monsters/Jumper", collider);
  collider->shape = engine::ColliderShape::Sphere;
  collider->radius = 0.55f;
  // The centre is as high as the radius, so the sphere touches the ground at the root's origin.
  collider->center = {0.0f, 0.55f, 0.0f};
  // NavmeshRunner moves a monster through its rigid body when it has one, so this kind is placed
  // by SetPosition on the body and not on the transform.
  auto& body = root.AddComponent<engine::Rigidbody>();
  // Contacts would otherwise roll the sphere, and the monster with it.
  body.SetFreezeRotation(true);
  root.AddComponent<JumperMonster>();
  AddHitboxLike(root, *collider);
  Skill::SkillEffects::AddMonsterSkillEffects(root, world);
}

// Makes the zone's parts and hands them to the component; damage, duration and radius come later,
// through ExplosionZone::Init.
void BuildExplosionZone(engine::SceneObject& root, engine::World& world) {
  auto& zone = root.AddComponent<ExplosionZone>();
  // The visual is one unit across, so its scale is the zone's diameter.
  engine::SceneObject& visual = world.CreateObject("Visual", &root);
  engine::SceneObject& ring = world.CreateObject("Ring", &visual);
  // Child scales multiply with the visual's: at a visual scale of 6 the ring comes out at 3 and
  // InsideZone at 0.3.
  ring.transform.SetLocalScale(engine::Vector3(0.5f));
  AddLineLook(ring, "Monsters/ExplosionZoneRing");
  engine::SceneObject& inside = world.CreateObject("InsideZone", &visual);
  inside.transform.SetLocalScale(engine::Vector3(0.05f));
  AddMeshLook(inside, "Monsters/ExplosionZone");
  // A child of the root and not of the visual, so scaling the visual leaves the explosion's size
  // alone.
  engine::SceneObject& explosion = world.CreateObject("Explosion", &root);
  AddBurstLook(explosion, "Monsters/Explosion");
  // Hidden until it is switched on through zone.explosionObject.
  explosion.SetActive(false);
  zone.visual = &visual;
  zone.insideZone = &inside;
  zone.explosionObject = &explosion;
}

void BuildJumpIndicator(engine::SceneObject& root, engine::World&) { AddLineLook(root, "Monsters/JumpIndicator"); }

void BuildRangedAttackSource(engine::SceneObject& root, engine::World&) {
  AddBurstLook(root, "Monsters/RangedAttackSource");
  root.AddComponent<OneShotBurst>();
}

}  // namespace

void RegisterMonsterKindTemplates(engine::World& world) {
  world.RegisterTemplate(kRangeMonsterTemplate, BuildRangeMonster);
  world.RegisterTemplate(kExplosionZoneTemplate, BuildExplosionZone);
  world.RegisterTemplate(kJumperMonsterTemplate, BuildJumperMonster);
  world.RegisterTemplate(kJumpIndicatorTemplate, BuildJumpIndicator);
  // RangeMonster creates its cast effect by this same constant, so the registered name and the
  // requested one cannot drift apart.
  world.RegisterTemplate(RangeMonster::kAttackSourceResource, BuildRangedAttackSource);
}

}  // namespace Sources::Monster
