#pragma once
// Custom lobbies: one player creates a lobby and gets a four-digit code, the others type the code to
// join the same session. The page holds the create and join buttons and the two panels.

#include <string>

#include "engine/component.h"
#include "engine/object.h"
#include "engine/scene_object.h"
#include "engine/ui.h"
#include "game/session/net_launcher.h"
#include "game/ui/i_page.h"

namespace Sources::Lobby {

class CreateCustomLobbyPanel : public engine::Component, public Game::UI::IPage {
 public:
  // The spinner while the session is set up.
  engine::Ref<engine::Image> loadingImage;
  engine::Ref<engine::Text> lobbyCodeText;
  engine::Ref<engine::SceneObject> backButton;
  // Degrees per second.
  float loadingImageSpeed = 180.0f;

  static constexpr float kBackButtonDelaySeconds = 3.0f;

  std::string Name() const override { return "Create"; }
  bool IsVisible() const override;
  // Draws a code, shows it and hosts a lobby under it; the spinner turns.
  void Show() override;
  void Hide() override;

  // The multiplayer manager's report on the lobby's session.
  void OnCreateStatus(Network::ConnectionStatus status, const std::string& message);
  void ShowBackButton();
  // Spinner off; a lobby whose session is up is shut down and the lobby scene returns.
  void ButtonBack();

  bool IsCreateGame() const { return _isCreateGame; }
  const std::string& LobbyCode() const { return _lobbyCode; }

  void OnUpdate() override;

 private:
  engine::CanvasGroup* Group() const;

  bool _isCreateGame = false;
  std::string _lobbyCode;
};

class JoinCustomLobbyPanel : public engine::Component, public Game::UI::IPage {
 public:
  // The code to join.
  engine::Ref<engine::InputField> inputField;

  static constexpr const char* kJoinFailedMessage = "Join lobby failed!";
  static constexpr float kJoinFailedSeconds = 1.5f;
  static constexpr float kWaitingDelaySeconds = 0.2f;

  std::string Name() const override { return "Join"; }
  bool IsVisible() const override;
  void Show() override;
  void Hide() override;

  // The join button: waiting overlay, then the multiplayer manager joins the lobby of the code.
  void ButtonJoinLobby();
  // The multiplayer manager's report on the join.
  void OnJoinStatus(Network::ConnectionStatus status, const std::string& message);

 private:
  engine::CanvasGroup* Group() const;
};

class CustomLobbyPage : public engine::Component, public Game::UI::IPage {
 public:
  // The create and join buttons.
  engine::Ref<engine::CanvasGroup> buttons;
  engine::Ref<JoinCustomLobbyPanel> joinCustomLobbyPanel;
  engine::Ref<CreateCustomLobbyPanel> createCustomLobbyPanel;

  std::string Name() const override { return "CustomLobby"; }
  // A stored flag no operation sets.
  bool IsVisible() const override { return _isVisible; }
  void Show() override;
  void Hide() override;

  void ButtonCreateLobby();
  void ButtonJoinLobby();
  // Back out of the open panel, or out of the page when none is open.
  void ButtonBack();
  void HideButtons();

 private:
  bool _isVisible = false;
};

}  // namespace Sources::Lobby
