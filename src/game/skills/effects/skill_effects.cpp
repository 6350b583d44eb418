/*
 * Gives a monster one child object per status effect, each pairing an effect component with a
 * looping particle burst. The effects look up the burst on their own object and the monster among
 * their parents when they spawn.
 */
#include "game/skills/effects/skill_effects.h"

#include "engine/scene_object.h"
#include "engine/view.h"
#include "engine/world.h"
#include "game/content/looks.h"
#include "game/skills/effects/flame_skill_effect.h"
#include "game/skills/effects/poison_skill_effect.h"
#include "game/skills/effects/stun_skill_effect.h"

namespace Sources::Skill::SkillEffects {

namespace {

template <class Effect>
void AddEffectChild(engine::SceneObject& monster, engine::World& world, const char* name, const char* look) {
  engine::SceneObject& child = world.CreateObject(name, &monster);
  child.AddComponent<Effect>();
  engine::ParticleBurst& burst = AddBurstLook(child, look);
  // The effects start the burst once and stop it when their state ends, so it has to loop to last
  // that long.
  burst.loop = true;
}

}  // namespace

void AddMonsterSkillEffects(engine::SceneObject& monster, engine::World& world) {
  AddEffectChild<FlameSkillEffect>(monster, world, "FlameEffect", "SkillEffects/Flame");
  AddEffectChild<PoisonSkillEffect>(monster, world, "PoisonEffect", "SkillEffects/Poison");
  AddEffectChild<StunSkillEffect>(monster, world, "StunEffect", "SkillEffects/Stun");
}

}  // namespace Sources::Skill::SkillEffects
