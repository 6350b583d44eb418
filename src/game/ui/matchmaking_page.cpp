/*
 * Drives the screen shown during the search for a match. The icon pulse is a loop of two tweens,
 * each calling the other half when it completes; each half first checks the page's alpha, so
 * hiding the page ends the loop at the next hand-over. Around a match, the page switches the
 * lobby's scenery off and on again.
 */
#include "game/ui/matchmaking_page.h"

#include "engine/tweens.h"
#include "engine/world.h"
#include "game/session/multiplayer_manager.h"
#include "game/ui/lobby_page.h"
#include "game/ui/page_manager.h"

namespace Sources::Lobby {
namespace {
// Moves the icon's alpha from its present value to `to`, then calls `next` on the page. Without an
// icon `next` is not called, so there is no pulse.
void TweenIconAlpha(MatchmakingPage& page, engine::Ref<engine::Image> icon, float to, float duration,
                    void (MatchmakingPage::*next)()) {
  if (!icon) return;
  MatchmakingPage* self = &page;
  // Targeting the page stops the chain silently when the page goes.
  page.GetWorld()
      .Tweens()
      .Value(self, icon->color.a, to, duration,
             [icon](float a) {
               if (icon) icon->color.a = a;
             })
      .OnComplete([self, next] { (self->*next)(); });
}
}  // namespace

bool MatchmakingPage::IsVisible() const { return _canvas && _canvas->alpha > 0.0f; }

bool MatchmakingPage::PageAlphaIsZero() const { return !_canvas || _canvas->alpha == 0.0f; }

void MatchmakingPage::Show() {
  _canvas = Get<engine::CanvasGroup>();
  if (!_canvas) _canvas = &Owner().AddComponent<engine::CanvasGroup>();
  _canvas->alpha = 1.0f;
  _canvas->blocksRaycasts = true;
  // Comes last: with the group unset or its alpha still 0, the pulse would stop before its first
  // tween.
  OnIconFadeIn();
}

void MatchmakingPage::OnIconFadeIn() {
  if (PageAlphaIsZero()) return;
  // This half takes 2 s down to 0.1 and the other 1 s back up to 1, so a full pulse lasts 3 s.
  TweenIconAlpha(*this, monsterIcon, 0.1f, 2.0f, &MatchmakingPage::OnIconFadeOut);
}

void MatchmakingPage::OnIconFadeOut() {
  if (PageAlphaIsZero()) return;
  TweenIconAlpha(*this, monsterIcon, 1.0f, 1.0f, &MatchmakingPage::OnIconFadeIn);
}

void MatchmakingPage::Hide() {
  if (auto* group = Get<engine::CanvasGroup>()) {
    group->alpha = 0.0f;
    group->blocksRaycasts = false;
  }
}

void MatchmakingPage::Done() {
  if (environment) environment->SetActive(false);
  Hide();
}

void MatchmakingPage::ShowLobbyAssets() {
  if (environment) environment->SetActive(true);
  if (LobbyPage* lobby = Game::UI::PageManager::GetPage<LobbyPage>("Lobby")) lobby->Show();
}

void MatchmakingPage::ConnectionFailed() {
  if (!IsVisible()) return;
  GetWorld().Log().Error("Relaunch");
  auto* multiplayer = Network::MultiplayerManager::Instance();
  if (!multiplayer) {
    GetWorld().Log().Error("No multiplayer manager to relaunch");
    return;
  }
  multiplayer->ReLaunch();
}

}  // namespace Sources::Lobby
