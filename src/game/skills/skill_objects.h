#pragma once
// The skill objects of the player template: one child of the skill manager's object per skill,
// named with its key and carrying its skill component.

namespace engine {
class SceneObject;
class World;
}  // namespace engine

namespace Sources::Skill {

// "MultipleShoot", "Diagonal", "Hurling", "AttackDamageBoost", "AttackSpeedBoost", "DeathBomb".
void AddShotSkills(engine::SceneObject& skills, engine::World& world);
// "Flame", "Poison", "Stun".
void AddStatusSkills(engine::SceneObject& skills, engine::World& world);
// "HealIncrease", "HealPoolIncrease".
void AddHealingSkills(engine::SceneObject& skills, engine::World& world);

// The effect templates each group of skills creates.
void RegisterShotSkillTemplates(engine::World& world);
void RegisterStatusSkillTemplates(engine::World& world);
void RegisterHealingSkillTemplates(engine::World& world);

}  // namespace Sources::Skill
