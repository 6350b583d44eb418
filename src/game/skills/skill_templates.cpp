#include "game/skills/skill_templates.h"

#include "engine/scene_object.h"
#include "engine/ui.h"
#include "game/skills/skill_choose_panel.h"
#include "game/utility/template_text.h"

namespace Sources {

namespace {

using Utility::AddText;

void BuildSkillChoosePanel(engine::SceneObject& root, engine::World& world) {
  root.AddComponent<engine::UIRect>();
  root.AddComponent<engine::CanvasGroup>();
  auto& panel = root.AddComponent<Skill::SkillChoosePanel>();
  for (const char* name : {"FirstSkill", "SecondSkill", "ThirdSkill"}) {
    engine::SceneObject& button = world.CreateObject(name, &root);
    button.AddComponent<engine::UIRect>();
    button.AddComponent<engine::Button>();
    engine::SceneObject& icon = world.CreateObject("Icon", &button);
    icon.AddComponent<engine::UIRect>();
    panel.buttonImages.emplace_back(&icon.AddComponent<engine::Image>());
    panel.buttonTexts.emplace_back(&AddText(world, button, "Caption", "", 18));
  }
  root.SetActive(false);
}

}  // namespace

void RegisterSkillTemplates(engine::World& world) {
  world.RegisterTemplate(kSkillChoosePanelTemplate, BuildSkillChoosePanel);
}

}  // namespace Sources
