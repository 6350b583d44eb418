#include "game/bot/states/select_skill.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/scene_object.h"
#include "engine/ui.h"
#include "engine/world.h"
#include "game/bot/bot_controller.h"
#include "game/session/game_manager.h"
#include "game/session/player.h"
#include "game/skills/skill_choose_panel.h"
#include "game/skills/skill_manager.h"

namespace Sources::Bot::States {

namespace {

Skill::SkillChoosePanel* ShownPanel(::Bot::BotController& bot) {
  auto* panel = bot.GetWorld().FindFirst<Skill::SkillChoosePanel>(true);
  return panel && panel->IsShown() && !panel->OfferedSkills().empty() ? panel : nullptr;
}

}  // namespace

SelectSkill::SelectSkill(::Bot::BotController& botController) : BotState(botController) {
  if (Player* player = _botController.player.Get())
    skillManager = player->Owner().GetInChildren<Skill::SkillManager>(true);
}

void SelectSkill::Start() { Choose(); }
void SelectSkill::Refresh() { Choose(); }
void SelectSkill::Update() {}
void SelectSkill::Stop() {}

bool SelectSkill::Check() {
  if (_botController.GetDrive() == ::Bot::Drive::Joystick) return ShownPanel(_botController) != nullptr;
  if (!skillManager || skillManager->SkillPoint.Get() <= 0) return false;
  // The manager adds nothing once two or fewer pool skills are left untaken; a point it cannot spend
  // must not keep the bot here for the rest of the match.
  return GameManager::SkillPool().size() > skillManager->CurrentSkills.size() + 2;
}

void SelectSkill::Choose() {
  if (_botController.GetDrive() != ::Bot::Drive::Joystick) {
    if (skillManager) skillManager->AddRandomSkill();
    return;
  }
  Skill::SkillChoosePanel* panel = ShownPanel(_botController);
  if (!panel) return;
  const std::vector<std::string> offered = panel->OfferedSkills();  // a press may reopen it with a new draw
  const size_t count = std::min(offered.size(), panel->buttons.size());
  engine::Button* button = nullptr;
  size_t index = 0;
  if (count > 0) {
    index = static_cast<size_t>(_botController.RandomSource().Below(count));
    button = panel->buttons[index].Get();
  }
  if (button && button->IsInteractable()) {
    _botController.onSkillChosen(offered[index]);
    button->Click();
  } else {
    _botController.onSkillChosen(std::string());
    panel->Hide();
  }
}

}  // namespace Sources::Bot::States
