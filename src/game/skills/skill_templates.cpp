/*
 * Builds the skill choice panel and registers it together with the effect templates of the three
 * skill groups. The builder runs for the registered panel name and wires each button to the panel
 * component on the same root. SkillChoosePanel::Show later fills in the captions and icons, which
 * are created empty here.
 */
#include "game/skills/skill_templates.h"

#include "engine/scene_object.h"
#include "engine/ui.h"
#include "game/skills/skill_choose_panel.h"
#include "game/skills/skill_objects.h"
#include "game/utility/template_text.h"

namespace Sources {

namespace {

using Utility::AddText;

// Reuses a rect the object already has, so it also suits the caption, whose object comes from
// AddText.
engine::UIRect& Place(engine::SceneObject& o, engine::Vector2 position, engine::Vector2 size) {
  auto* rect = o.Get<engine::UIRect>();
  if (!rect) rect = &o.AddComponent<engine::UIRect>();
  rect->anchoredPosition = position;
  rect->sizeDelta = size;
  return *rect;
}

// Three buttons side by side in the middle of the screen, each an icon over its caption.
void BuildSkillChoosePanel(engine::SceneObject& root, engine::World& world) {
  Place(root, {0.0f, 0.0f}, {960.0f, 380.0f});
  root.AddComponent<engine::CanvasGroup>();
  root.AddComponent<engine::Image>().color = {0.0f, 0.0f, 0.0f, 0.6f};
  auto& panel = root.AddComponent<Skill::SkillChoosePanel>();
  struct Choice {
    const char* name;
    void (Skill::SkillChoosePanel::*onClick)();
  };
  // Steps of 310 with buttons 280 wide leave gaps of 30; the row takes 900 of the panel's 960.
  float x = -310.0f;
  for (const Choice& choice : {Choice{"FirstSkill", &Skill::SkillChoosePanel::FirstSkillClick},
                               Choice{"SecondSkill", &Skill::SkillChoosePanel::SecondSkillClick},
                               Choice{"ThirdSkill", &Skill::SkillChoosePanel::ThirdSkillClick}}) {
    engine::SceneObject& button = world.CreateObject(choice.name, &root);
    Place(button, {x, 0.0f}, {280.0f, 320.0f});
    button.AddComponent<engine::Image>().color = {0.15f, 0.45f, 0.85f, 1.0f};
    auto& press = button.AddComponent<engine::Button>();
    press.onClick.Add(&panel, choice.onClick);
    // Buttons, images and texts are appended in the same pass, so one index means the same choice
    // in all three lists and in the panel's drawn keys.
    panel.buttons.emplace_back(&press);
    engine::SceneObject& icon = world.CreateObject("Icon", &button);
    Place(icon, {0.0f, 40.0f}, {180.0f, 180.0f});
    auto& image = icon.AddComponent<engine::Image>();
    image.preserveAspect = true;
    panel.buttonImages.emplace_back(&image);
    panel.buttonTexts.emplace_back(&AddText(world, button, "Caption", "", 24));
    Place(panel.buttonTexts.back()->Owner(), {0.0f, -110.0f}, {260.0f, 60.0f});
    x += 310.0f;
  }
  // Starts switched off, in agreement with the panel's _isShow of false; Show changes both.
  root.SetActive(false);
}

}  // namespace

void RegisterSkillTemplates(engine::World& world) {
  world.RegisterTemplate(kSkillChoosePanelTemplate, BuildSkillChoosePanel);
  Skill::RegisterShotSkillTemplates(world);
  Skill::RegisterStatusSkillTemplates(world);
  Skill::RegisterHealingSkillTemplates(world);
}

}  // namespace Sources
