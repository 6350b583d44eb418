#include "game/skills/skill_objects.h"

namespace Sources::Skill {

void AddShotSkills(engine::SceneObject&, engine::World&) {}

void RegisterShotSkillTemplates(engine::World&) {}

}  // namespace Sources::Skill
