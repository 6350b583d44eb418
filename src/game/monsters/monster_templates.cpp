#include "game/monsters/monster_templates.h"

#include <nlohmann/json.hpp>
#include <string_view>

#include "engine/animator.h"
#include "engine/layers.h"
#include "engine/physics/collider.h"
#include "engine/scene_object.h"
#include "game/content/looks.h"
#include "game/monsters/mele_monster.h"
#include "game/monsters/monster_kind_templates.h"
#include "game/monsters/monster_controller.h"
#include "game/monsters/monster_hitbox.h"
#include "game/skills/effects/skill_effects.h"
#include "game/monsters/navmesh_runner.h"
#include "game/session/game_manager.h"
#include "net/movers.h"
#include "net/net_object.h"

namespace Sources::Monster {

namespace {

constexpr const char* kKinds[3] = {"Mele", "Range", "Jumper"};

struct ReportStatics {
  bool listening = false;
  engine::Ref<GameManager> owner;
  MonsterCounts counts;
};

// The counts belong to the current match manager: a new one starts them over.
MonsterCounts& CurrentCounts(engine::World& world) {
  ReportStatics& r = world.Statics<ReportStatics>();
  GameManager* game = GameManager::Instance();
  if (game && r.owner.Get() != game) {
    r.owner = game;
    r.counts = {};
  }
  return r.counts;
}

int KindIndex(std::string_view templateName) {
  constexpr std::string_view prefix = "Monsters/";
  if (templateName.starts_with(prefix)) templateName.remove_prefix(prefix.size());
  for (int i = 0; i < 3; ++i)
    if (templateName == kKinds[i]) return i;
  return -1;
}

void AddToReport(engine::World& world, nlohmann::json& record) {
  const MonsterCounts& c = CurrentCounts(world);
  nlohmann::json spawned = nlohmann::json::object(), killed = nlohmann::json::object();
  for (int i = 0; i < 3; ++i) {
    spawned[kKinds[i]] = c.spawned[i];
    killed[kKinds[i]] = c.killed[i];
  }
  record["monsters"] = {{"spawned", spawned}, {"killed", killed}};
}

// The body's animation: a looping idle and run, a strike whose events land the hit and end it, and
// the short hit reaction. Each state is entered by the trigger the controller sets.
void AddMonsterAnimator(engine::SceneObject& root, float attackLength, float hitMoment) {
  auto& animator = root.AddComponent<engine::Animator>();
  animator.AddClip("Idle", 1.0f, true);
  animator.AddClip("Run", 0.8f, true);
  animator.AddClip("Attack", attackLength, false);
  animator.AddEvent("Attack", hitMoment, "OnHit");
  animator.AddEvent("Attack", attackLength, "OnAttackStateEnd");
  animator.AddClip("ReceiveHit", 0.2f, false);
  for (const char* state : {"Idle", "Run", "Attack", "ReceiveHit"}) animator.AddState(state, state);
  animator.AddTransition("", "Idle", {{"idle", engine::ConditionKind::If, 0.0f}});
  animator.AddTransition("", "Run", {{"run", engine::ConditionKind::If, 0.0f}});
  animator.AddTransition("", "Attack", {{"attack", engine::ConditionKind::If, 0.0f}});
  animator.AddTransition("", "ReceiveHit", {{"receive_hit", engine::ConditionKind::If, 0.0f}});
}

void BuildMele(engine::SceneObject& root, engine::World& world) {
  root.SetTag("Enemy");
  root.SetLayer(engine::layers::Monster);
  auto& collider = root.AddComponent<engine::Collider>();
  collider.shape = engine::ColliderShape::Capsule;
  collider.radius = 0.5f;
  collider.height = 1.2f;
  collider.center = {0.0f, 0.6f, 0.0f};
  // No rigid body: the runner places the monster, and a hundred bodies in contact would make the
  // physics step the tick's largest cost.
  root.AddComponent<net::NetObject>();
  // Monsters stand upright: their heading is all of their rotation a client draws.
  root.AddComponent<net::SyncedTransform>().SetLayout(net::PoseLayout::Ground);
  auto& controller = root.AddComponent<MonsterController>();
  root.AddComponent<NavmeshRunner>();
  AddMonsterAnimator(root, 0.8f, 0.4f);
  root.AddComponent<MeleMonster>();
  engine::SceneObject& visual = world.CreateObject("Body", &root);
  AddMeshLook(visual, "Monsters/Mele");
  controller.visualBody = &visual;
  AddHitboxLike(root, collider);
  Skill::SkillEffects::AddMonsterSkillEffects(root, world);
}

void BuildDeathEffect(engine::SceneObject& root, engine::World&) { AddBurstLook(root, "Monsters/Death"); }

}  // namespace

void RegisterMonsterTemplates(engine::World& world) {
  world.RegisterTemplate(kMeleTemplate, BuildMele);
  world.RegisterTemplate(kDeathEffectTemplate, BuildDeathEffect);
  // The ranged and jumper kinds register their templates here.
  RegisterMonsterKindTemplates(world);

  ReportStatics& r = world.Statics<ReportStatics>();
  if (!r.listening) {
    r.listening = true;
    engine::World* w = &world;
    GameManager::MatchReport(world).Add([w](nlohmann::json& record) { AddToReport(*w, record); });
  }
}

const MonsterCounts& Counts(engine::World& world) { return CurrentCounts(world); }

void CountSpawned(engine::World& world, const std::string& templateName) {
  if (const int i = KindIndex(templateName); i >= 0) ++CurrentCounts(world).spawned[i];
}

void CountKilled(engine::World& world, const std::string& templateName) {
  if (const int i = KindIndex(templateName); i >= 0) ++CurrentCounts(world).killed[i];
}

}  // namespace Sources::Monster
