#pragma once
// The status-effect children every monster template carries: burning, poison and stun, each with its
// own particle effect.

namespace engine {
class SceneObject;
class World;
}  // namespace engine

namespace Sources::Skill::SkillEffects {

void AddMonsterSkillEffects(engine::SceneObject& monster, engine::World& world);

}  // namespace Sources::Skill::SkillEffects
