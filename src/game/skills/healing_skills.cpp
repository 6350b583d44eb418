#include "game/skills/skill_objects.h"

namespace Sources::Skill {

void AddHealingSkills(engine::SceneObject&, engine::World&) {}

void RegisterHealingSkillTemplates(engine::World&) {}

}  // namespace Sources::Skill
