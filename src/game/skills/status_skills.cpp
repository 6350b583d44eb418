#include "game/skills/skill_objects.h"

namespace Sources::Skill {

void AddStatusSkills(engine::SceneObject&, engine::World&) {}

void RegisterStatusSkillTemplates(engine::World&) {}

}  // namespace Sources::Skill
