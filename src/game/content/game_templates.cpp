/*
 * Hands the same world to five area registration functions in turn, keeping no state itself.
 */
#include "game/content/game_templates.h"

namespace Sources {

void RegisterCoreTemplates(engine::World& world) {
  RegisterSessionTemplates(world);
  RegisterCombatTemplates(world);
  RegisterSkillTemplates(world);
  RegisterMiningTemplates(world);
  Monster::RegisterMonsterTemplates(world);
}

}  // namespace Sources
