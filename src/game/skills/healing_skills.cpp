#include "game/skills/healing_skills.h"

#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/combat/combat_templates.h"
#include "game/combat/health.h"
#include "game/content/looks.h"
#include "game/skills/skill_objects.h"

namespace Sources::Skill {

namespace {

// A pool at 0 waits for its reborn, which brings the player back, full, at its spawn point. A heal
// must not revive it before that: the body would stay hidden and out of the monsters' reach while
// the player shoots.
void HealUnlessWaitingForReborn(Health& health, int value) {
  if (health.Active.Get()) health.AddCurrentHealth(value);
}

}  // namespace

std::string HealIncreaseSkill::Key() const { return Owner().Name(); }

void HealIncreaseSkill::Active() {
  Health* health = GetInParent<Health>(true);
  if (!health) {
    GetWorld().Log().Warning("HealIncreaseSkill: no health among the parents");
    return;
  }
  HealUnlessWaitingForReborn(*health, kSkillHealAmount);
}

std::string HealPoolIncreaseSkill::Key() const { return Owner().Name(); }

void HealPoolIncreaseSkill::Active() {
  Health* health = GetInParent<Health>(true);
  if (!health) {
    GetWorld().Log().Warning("HealPoolIncreaseSkill: no health among the parents");
    return;
  }
  health->BaseHealth += kSkillHealAmount;
  HealUnlessWaitingForReborn(*health, kSkillHealAmount);
  Selected = true;
}

void HealPoolIncreaseSkill::OnSelected() {
  if (!Selected.Get()) return;
  engine::World& world = GetWorld();
  const engine::Vector3 here = GetTransform().Position();
  world.CreateFrom(kHpUpEffectTemplate, here + engine::Vector3{0.0f, 2.0f, 0.0f}, engine::IdentityRotation());
  if (engine::SceneObject* heal = world.CreateFrom(kHealOnceLoopTemplate, &Owner()))
    heal->transform.SetPosition(here + engine::Vector3{0.0f, 1.5f, 0.0f});
}

template <class Skill>
static void AddSkill(engine::SceneObject& skills, engine::World& world, const char* key) {
  world.CreateObject(key, &skills).AddComponent<Skill>();
}

void AddHealingSkills(engine::SceneObject& skills, engine::World& world) {
  AddSkill<HealIncreaseSkill>(skills, world, "HealIncrease");
  AddSkill<HealPoolIncreaseSkill>(skills, world, "HealPoolIncrease");
}

void RegisterHealingSkillTemplates(engine::World& world) { RegisterBurstEffectTemplate(world, kHpUpEffectTemplate); }

}  // namespace Sources::Skill
