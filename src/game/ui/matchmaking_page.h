#pragma once
// The screen shown while a match is sought: a pulsing monster icon over the lobby's surroundings.

#include <string>

#include "engine/component.h"
#include "engine/object.h"
#include "engine/scene_object.h"
#include "engine/ui.h"
#include "game/ui/i_page.h"

namespace Sources::Lobby {

class MatchmakingPage : public engine::Component, public Game::UI::IPage {
 public:
  // The lobby's scenery behind the menus.
  engine::Ref<engine::SceneObject> environment;
  engine::Ref<engine::Image> monsterIcon;

  std::string Name() const override { return "Matchmaking"; }
  // While the panel group taken on Show has an alpha above 0; false before the first Show.
  bool IsVisible() const override;
  // Visible, input blocked, starts the icon pulse.
  void Show() override;
  void Hide() override;

  // The match begins: surroundings off, page hidden.
  void Done();
  // Back from a match: surroundings on, lobby page shown.
  void ShowLobbyAssets();
  // A connection attempt failed: relaunches while the page is visible.
  void ConnectionFailed();

  // One half of the pulse each; they stop once the page is hidden.
  void OnIconFadeIn();
  void OnIconFadeOut();

 private:
  bool PageAlphaIsZero() const;

  engine::Ref<engine::CanvasGroup> _canvas;
};

}  // namespace Sources::Lobby
