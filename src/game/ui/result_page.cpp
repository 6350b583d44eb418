#include "game/ui/result_page.h"

namespace Game::UI {

void ResultPage::Show() {}
void ResultPage::Hide() {}
void ResultPage::Show(bool, int) {}
void ResultPage::OnShow() {}
void ResultPage::OnExpBarAnimationComplete() {}
void ResultPage::OnClaimClick() {}
engine::CanvasGroup* ResultPage::Group() { return nullptr; }
void ResultPage::TweenBarTo(float) {}
void ResultPage::PostResult(int) {}

}  // namespace Game::UI
