/*
 * Runs the lobby menu, whose buttons launch a match, open other pages or the community link, or
 * count towards the log console. Whether a launch is the tutorial is read from the stored
 * preferences each time, so the answer changes as soon as "CurrentLevel" exists. On creation a
 * first-time player skips the menu: the loading screen goes up and the launch follows at once.
 */
#include "game/ui/lobby_page.h"

#include "engine/instance_slot.h"
#include "engine/prefs.h"
#include "engine/world.h"
#include "game/backend/analytics.h"
#include "game/session/multiplayer_manager.h"
#include "game/ui/loading_canvas.h"
#include "game/ui/log_console_panel.h"
#include "game/ui/page_manager.h"

namespace Sources::Lobby {
namespace {

constexpr int kSettingsPressesToRevealConsole = 10;
}  // namespace

LobbyPage* LobbyPage::Instance() { return engine::InstanceSlot<LobbyPage>::Get(); }

bool LobbyPage::IsTutorial() { return !engine::World::Current().Prefs().HasKey("CurrentLevel"); }

void LobbyPage::OnCreate() {
  engine::InstanceSlot<LobbyPage>::Set(GetWorld(), this);
  Game::UI::LoadingCanvas* loading = Game::UI::LoadingCanvas::Instance();
  if (IsTutorial()) {
    if (loading) loading->Show();
    StartLevel();
  } else if (loading) {
    loading->Hide();
  }
}

// CollectPages hides each page it takes in, so the lobby has to show itself to be the opening
// page.
void LobbyPage::OnStart() { Show(); }

void LobbyPage::Show() {
  if (auto* group = Get<engine::CanvasGroup>()) {
    group->alpha = 1.0f;
    group->blocksRaycasts = true;
  }
}

void LobbyPage::Hide() {
  if (auto* group = Get<engine::CanvasGroup>()) {
    group->alpha = 0.0f;
    group->blocksRaycasts = false;
  }
}

void LobbyPage::StartLevel() {
  auto* multiplayer = Network::MultiplayerManager::Instance();
  if (!multiplayer) {
    GetWorld().Log().Error("No multiplayer manager to launch the match");
    return;
  }
  multiplayer->Launch(IsTutorial());
}

void LobbyPage::ButtonStartMatchmaking() {
  // GetPage logs a missing page itself; the match is launched either way.
  if (Game::UI::IPage* page = Game::UI::PageManager::GetPage("Matchmaking")) page->Show();
  StartLevel();
  Analytics::Of(GetWorld()).DesignEvent("StartMatchmaking");
}

void LobbyPage::ButtonShowCustomLobby() {
  Analytics::Of(GetWorld()).DesignEvent("OpenCustomLobbyPage");
  if (Game::UI::IPage* page = Game::UI::PageManager::GetPage("CustomLobby")) page->Show();
}

void LobbyPage::JoinDiscord() {
  Analytics::Of(GetWorld()).DesignEvent("JoinCommunity");
  if (communityInviteUrl.empty()) {
    GetWorld().Log().Warning("No community invite URL configured");
    return;
  }
  GetWorld().Platform().OpenURL(communityInviteUrl);
}

void LobbyPage::ButtonSettings() {
  // An exact match, so presses 11 and later do nothing: a console concealed after the tenth press
  // is not revealed again from here.
  if (++_settingsButtonClickCount != kSettingsPressesToRevealConsole) return;
  if (auto* console = GetWorld().FindFirst<Game::UI::LogConsolePanel>()) console->Reveal();
}

}  // namespace Sources::Lobby
