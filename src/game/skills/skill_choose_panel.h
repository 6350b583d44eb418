#pragma once
// The three-way skill choice of the local player.

#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/object.h"
#include "engine/ui.h"

namespace Sources::Skill {

class SkillManager;

class SkillChoosePanel : public engine::Component {
 public:
  std::vector<engine::Ref<engine::Text>> buttonTexts;    // editor
  std::vector<engine::Ref<engine::Image>> buttonImages;  // editor
  std::vector<engine::Ref<engine::Button>> buttons;      // editor: first, second, third

  // Opens with three keys the local player does not have; nothing when fewer than three are left.
  void Show();
  void Hide();
  // The three buttons: each closes the panel, then spends a point on its key.
  void FirstSkillClick() { SkillClick(0); }
  void SecondSkillClick() { SkillClick(1); }
  void ThirdSkillClick() { SkillClick(2); }
  bool IsShown() const { return _isShow; }
  // The keys on offer, in button order.
  const std::vector<std::string>& OfferedSkills() const { return _skills; }
  SkillManager* CurrentSkillManager() const;

 private:
  void SkillClick(size_t index);

  engine::Ref<SkillManager> _skillManager;
  std::vector<std::string> _skills;
  bool _isShow = false;
};

}  // namespace Sources::Skill
