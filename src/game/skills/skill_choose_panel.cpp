/*
 * Draws skills from the local player's manager, shows them on the buttons and hands the clicked
 * key back to that manager.
 */
#include "game/skills/skill_choose_panel.h"

#include "engine/world.h"
#include "game/session/game_manager.h"
#include "game/session/player.h"
#include "game/skills/skill_manager.h"

namespace Sources::Skill {

SkillManager* SkillChoosePanel::CurrentSkillManager() const { return _skillManager.Get(); }

void SkillChoosePanel::Show() {
  // An open panel keeps its draw; points gained meanwhile are offered when SaveSkill calls Show
  // again.
  if (_isShow) return;
  Player* local = Player::local();
  _skillManager = local ? local->Owner().GetInChildren<SkillManager>(true) : nullptr;
  if (!_skillManager) return;
  const size_t pool = GameManager::SkillPool().size();
  // With 11 keys in the pool, 8 held still opens and 9 does not. A sum avoids unsigned
  // subtraction.
  if (pool < _skillManager->CurrentSkills.size() + 3) return;
  _skills = _skillManager->GetRandomSkills();
  for (size_t i = 0; i < _skills.size(); ++i) {
    if (i < buttonTexts.size() && buttonTexts[i]) buttonTexts[i]->text = _skills[i];
    if (i < buttonImages.size() && buttonImages[i]) buttonImages[i]->sprite = "Skills/Icons/" + _skills[i];
  }
  Owner().SetActive(true);
  _isShow = true;
}

void SkillChoosePanel::Hide() {
  _isShow = false;
  Owner().SetActive(false);
}

void SkillChoosePanel::SkillClick(size_t index) {
  // Closed first, because Show does nothing while _isShow is set.
  Hide();
  // Copied: AddSkill may reopen the panel with a new draw.
  const std::string key = index < _skills.size() ? _skills[index] : std::string();
  if (SkillManager* manager = _skillManager.Get(); manager && !key.empty()) manager->AddSkill(key);
}

}  // namespace Sources::Skill
