#pragma once
// The lobby's main menu: quick match, custom lobby, community link and settings. A player who has
// never finished a match goes straight into the tutorial.

#include <string>

#include "engine/component.h"
#include "engine/object.h"
#include "engine/ui.h"
#include "game/ui/i_page.h"

namespace Sources::Lobby {

class LobbyPage : public engine::Component, public Game::UI::IPage {
 public:
  // Editor data (content/ui.json): where the community button leads.
  std::string communityInviteUrl;

  static LobbyPage* Instance();
  // No "CurrentLevel" stored yet.
  static bool IsTutorial();

  std::string Name() const override { return "Lobby"; }
  // A stored flag no operation sets.
  bool IsVisible() const override { return _isVisible; }
  void Show() override;
  void Hide() override;

  // Launches the tutorial or a quick match.
  void StartLevel();
  void ButtonStartMatchmaking();
  void ButtonShowCustomLobby();
  void JoinDiscord();
  // The tenth press reveals the log console.
  void ButtonSettings();

  int SettingsButtonClickCount() const { return _settingsButtonClickCount; }

  void OnCreate() override;
  void OnStart() override;

 private:
  bool _isVisible = false;
  int _settingsButtonClickCount = 0;
};

}  // namespace Sources::Lobby
