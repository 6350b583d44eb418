#include "game/skills/effects/skill_effects.h"

namespace Sources::Skill::SkillEffects {

void AddMonsterSkillEffects(engine::SceneObject&, engine::World&) {}

}  // namespace Sources::Skill::SkillEffects
