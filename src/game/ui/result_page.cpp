#include "game/ui/result_page.h"

#include "engine/scene_object.h"

namespace Game::UI {

engine::CanvasGroup* ResultPage::Group() {
  if (!_canvasGroup) {
    _canvasGroup = Get<engine::CanvasGroup>();
    if (!_canvasGroup) _canvasGroup = &Owner().AddComponent<engine::CanvasGroup>();
  }
  return _canvasGroup.Get();
}

void ResultPage::Hide() {
  _canvasGroup = Get<engine::CanvasGroup>();
  engine::CanvasGroup* group = Group();
  group->alpha = 0.0f;
  group->blocksRaycasts = false;
}

void ResultPage::Show() {}
void ResultPage::Show(bool, int) {}
void ResultPage::OnShow() {}
void ResultPage::OnExpBarAnimationComplete() {}
void ResultPage::OnClaimClick() {}
void ResultPage::TweenBarTo(float) {}
void ResultPage::PostResult(int) {}

}  // namespace Game::UI
