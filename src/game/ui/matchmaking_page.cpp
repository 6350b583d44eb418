#include "game/ui/matchmaking_page.h"

namespace Sources::Lobby {

bool MatchmakingPage::IsVisible() const { return false; }
void MatchmakingPage::Show() {}
void MatchmakingPage::Hide() {}
void MatchmakingPage::Done() {}
void MatchmakingPage::ShowLobbyAssets() {}
void MatchmakingPage::ConnectionFailed() {}
void MatchmakingPage::OnIconFadeIn() {}
void MatchmakingPage::OnIconFadeOut() {}
bool MatchmakingPage::PageAlphaIsZero() const { return true; }

}  // namespace Sources::Lobby
