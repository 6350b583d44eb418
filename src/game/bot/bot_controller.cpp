#include "game/bot/bot_controller.h"

#include "engine/scene_object.h"
#include "game/skills/skill_manager.h"

namespace Bot {

void BotController::OnUpdate() {
  if (!_skills) _skills = Owner().GetInChildren<Sources::Skill::SkillManager>(true);
  if (!_skills || !_skills->HasStateAuthority() || _skills->SkillPoint.Get() <= 0) return;
  _skills->AddRandomSkill();
}

}  // namespace Bot
