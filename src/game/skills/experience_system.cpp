#include "game/skills/experience_system.h"

#include "engine/world.h"
#include "game/session/level_controller.h"
#include "game/skills/experience_system_data.h"
#include "game/session/player.h"
#include "game/session/player_manager.h"
#include "game/skills/skill_choose_panel.h"
#include "game/skills/skill_manager.h"

namespace Sources {

void ExperienceSystem::OnCreate() {
  // Values set on the component win; the level's data component fills in when none were.
  if (auto* data = Get<ExperienceSystemData>(); data && maxLevel == 0 && experienceFactor == 0) {
    maxLevel = data->maxLevel;
    experienceFactor = data->experienceFactor;
    initialLevel = data->Level;
  }
  if (LevelController* levels = LevelController::Instance(); levels && levels->CurrentLevel() == "Level1")
    experienceFactor = 70;
}

void ExperienceSystem::OnSpawn() {
  // A client keeps the host's level, which may have risen before it arrived.
  if (HasStateAuthority()) Level = initialLevel;
}

void ExperienceSystem::AddExperience(int exp) {
  if (Level.Get() >= maxLevel) return;
  _experience += exp;
  int threshold = experienceFactor * Level.Get();
  // A factor of 0 or less would make every threshold free: gain nothing rather than loop.
  if (threshold <= 0) {
    GetWorld().Log().Error("ExperienceSystem: experienceFactor {} gives no level threshold", experienceFactor);
    return;
  }
  while (threshold <= _experience) {
    _experience -= threshold;
    Level = Level.Get() + 1;
    if (!OnLevelUp.Empty()) OnLevelUp.Raise(Level.Get());
    const auto players = PlayerManager::AllPlayers();
    for (const auto& p : players) {
      if (!p) continue;
      if (auto* skills = p->Owner().GetInChildren<Skill::SkillManager>(true)) skills->AddSkillPoint();
    }
    if (Level.Get() >= maxLevel) break;
    threshold = Level.Get() * experienceFactor;
  }
}

void ExperienceSystem::OnMonsterKill() { AddExperience(100); }

void ExperienceSystem::OnLevelChanged() {
  if (Level.Get() == 1) return;
  if (auto* panel = GetWorld().FindFirst<Skill::SkillChoosePanel>(true)) panel->Show();
}

}  // namespace Sources
