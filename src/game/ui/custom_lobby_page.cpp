/*
 * Drives the menu for hosting a lobby under a code or joining one by its code. The page swaps its
 * buttons for one of two panels; each panel passes its code to the multiplayer manager and gets
 * connection reports back through a callback. The create panel remembers whether its session came
 * up, because leaving it must then shut that session down. Visibility is a matter of canvas
 * groups, so hidden panels remain active objects.
 */
#include "game/ui/custom_lobby_page.h"

#include "engine/random.h"
#include "engine/scene.h"
#include "engine/world.h"
#include "game/backend/analytics.h"
#include "game/session/multiplayer_manager.h"
#include "game/ui/line_info.h"
#include "game/ui/matchmaking_page.h"
#include "game/ui/page_manager.h"
#include "game/ui/waiting_page.h"

namespace Sources::Lobby {
namespace {

using Network::ConnectionStatus;

// A missing group is ignored, so callers can pass the result of a lookup directly.
void SetGroup(engine::CanvasGroup* group, bool shown) {
  if (!group) return;
  group->alpha = shown ? 1.0f : 0.0f;
  group->blocksRaycasts = shown;
}

// Logs when there is no manager and returns null; callers skip the network step and carry on with
// the rest.
Network::MultiplayerManager* Multiplayer(engine::World& world) {
  auto* multiplayer = Network::MultiplayerManager::Instance();
  if (!multiplayer) world.Log().Error("No multiplayer manager for the custom lobby");
  return multiplayer;
}

}  // namespace

// --- CustomLobbyPage

void CustomLobbyPage::Show() {
  SetGroup(Get<engine::CanvasGroup>(), true);
  SetGroup(buttons.Get(), true);
}

void CustomLobbyPage::Hide() {
  SetGroup(Get<engine::CanvasGroup>(), false);
  HideButtons();
}

void CustomLobbyPage::HideButtons() { SetGroup(buttons.Get(), false); }

void CustomLobbyPage::ButtonCreateLobby() {
  HideButtons();
  if (createCustomLobbyPanel) createCustomLobbyPanel->Show();
}

void CustomLobbyPage::ButtonJoinLobby() {
  HideButtons();
  if (joinCustomLobbyPanel) joinCustomLobbyPanel->Show();
}

void CustomLobbyPage::ButtonBack() {
  // The create panel is left through its own ButtonBack, which also ends a hosted session; the
  // join panel only needs hiding. With neither open, the whole page goes.
  if (createCustomLobbyPanel && createCustomLobbyPanel->IsVisible()) {
    createCustomLobbyPanel->ButtonBack();
    SetGroup(buttons.Get(), true);
  } else if (joinCustomLobbyPanel && joinCustomLobbyPanel->IsVisible()) {
    joinCustomLobbyPanel->Hide();
    SetGroup(buttons.Get(), true);
  } else {
    Hide();
  }
}

// --- CreateCustomLobbyPanel

engine::CanvasGroup* CreateCustomLobbyPanel::Group() const { return Get<engine::CanvasGroup>(); }

bool CreateCustomLobbyPanel::IsVisible() const {
  const engine::CanvasGroup* group = Group();
  return group && group->alpha > 0.0f;
}

void CreateCustomLobbyPanel::Show() {
  engine::World& world = GetWorld();
  Analytics::Of(world).DesignEvent("CreateCustomLobby");
  // Hidden until ShowBackButton runs, three seconds after the session reports Loaded.
  if (backButton) backButton->SetActive(false);
  SetGroup(Group(), true);
  // The draw is 1000 to 9998, so the code has four digits and no leading zero.
  _lobbyCode = std::to_string(world.Random().Range(1000, 9999));
  if (lobbyCodeText) lobbyCodeText->text = _lobbyCode;
  if (auto* multiplayer = Multiplayer(world)) {
    engine::Ref<CreateCustomLobbyPanel> self(this);
    multiplayer->CreateCustomLobby(_lobbyCode, [self](ConnectionStatus status, const std::string& message) {
      if (self) self->OnCreateStatus(status, message);
    });
  }
  // An enabled panel gets updates, which turn the spinner; ButtonBack disables it again.
  SetEnabled(true);
}

void CreateCustomLobbyPanel::OnCreateStatus(ConnectionStatus status, const std::string& message) {
  switch (status) {
    case ConnectionStatus::Disconnected:
    case ConnectionStatus::Failed:
      GetWorld().Log().Error("Create lobby error " + message);
      break;
    case ConnectionStatus::Loaded:
      // From here there is a session to end, and ButtonBack relies on this flag to know it.
      _isCreateGame = true;
      CallLater(&CreateCustomLobbyPanel::ShowBackButton, kBackButtonDelaySeconds);
      break;
    default:
      break;
  }
}

void CreateCustomLobbyPanel::ShowBackButton() {
  if (backButton) backButton->SetActive(true);
}

void CreateCustomLobbyPanel::OnUpdate() {
  if (!loadingImage) return;
  // Scaling by the frame time keeps the speed independent of the frame rate: at 180 degrees per
  // second a frame of 0.02 s turns the image by -3.6 degrees, and a full turn takes two seconds.
  const float degrees = -GetWorld().Time().DeltaTime() * loadingImageSpeed;
  loadingImage->GetTransform().Rotate(engine::Vector3(0.0f, 0.0f, degrees));
}

void CreateCustomLobbyPanel::ButtonBack() {
  SetEnabled(false);
  if (_isCreateGame) {
    // Cleared first, so pressing back again does not shut the multiplayer manager down a second
    // time.
    _isCreateGame = false;
    if (auto* matchmaking = Game::UI::PageManager::GetPage<MatchmakingPage>("Matchmaking"))
      matchmaking->ShowLobbyAssets();
    engine::World& world = GetWorld();
    if (auto* multiplayer = Multiplayer(world)) multiplayer->Shutdown();
    // Makes the lobby the active scene again, if it is loaded, now that the session is over.
    if (engine::Scene* lobby = world.Scenes().GetSceneByName("Lobby")) world.Scenes().SetActiveScene(lobby);
  }
  Hide();
}

void CreateCustomLobbyPanel::Hide() { SetGroup(Group(), false); }

// --- JoinCustomLobbyPanel

engine::CanvasGroup* JoinCustomLobbyPanel::Group() const { return Get<engine::CanvasGroup>(); }

bool JoinCustomLobbyPanel::IsVisible() const {
  const engine::CanvasGroup* group = Group();
  return group && group->alpha > 0.0f;
}

void JoinCustomLobbyPanel::Show() { SetGroup(Group(), true); }

void JoinCustomLobbyPanel::Hide() { SetGroup(Group(), false); }

void JoinCustomLobbyPanel::ButtonJoinLobby() {
  engine::World& world = GetWorld();
  // Requested before the join starts, so that OnJoinStatus finds the overlay pending or visible
  // even if the join fails at once.
  if (auto* waiting = Game::UI::WaitingPage::Instance()) waiting->Show(kWaitingDelaySeconds);
  // Without an input field the code is empty, and the join is still attempted with it.
  const std::string code = inputField ? inputField->Text() : std::string();
  Analytics::Of(world).DesignEvent("JoinCustomLobby");
  if (auto* multiplayer = Multiplayer(world)) {
    engine::Ref<JoinCustomLobbyPanel> self(this);
    multiplayer->JoinCustomLobby(code, [self](ConnectionStatus status, const std::string& message) {
      if (self) self->OnJoinStatus(status, message);
    });
  }
}

void JoinCustomLobbyPanel::OnJoinStatus(ConnectionStatus status, const std::string& message) {
  // Other reports are ignored here, so this panel does not take the overlay down when the join
  // succeeds.
  if (status != ConnectionStatus::Disconnected && status != ConnectionStatus::Failed) return;
  Game::UI::WaitingPage* waiting = Game::UI::WaitingPage::Instance();
  // A failure may come before the overlay has become visible; left pending it would show later and
  // block the screen with nothing left to remove it.
  if (!waiting || !(waiting->IsVisible() || waiting->IsPending())) return;
  GetWorld().Log().Error("Create lobby error " + message);
  Utility::LineInfo::LineInfoManager::Show(kJoinFailedMessage, kJoinFailedSeconds);
  waiting->Hide();
}

}  // namespace Sources::Lobby
