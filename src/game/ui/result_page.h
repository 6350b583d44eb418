#pragma once
// The page that ends every match: credits the local player's experience and shows it filling the
// level bar, shows the stones, posts every player's score on the host and advances the level.

#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/event.h"
#include "engine/object.h"
#include "engine/scene_object.h"
#include "engine/tweens.h"
#include "engine/ui.h"
#include "game/backend/lobby_manager.h"
#include "game/ui/i_page.h"

namespace Game::UI {

class ResultPage : public engine::Component, public IPage {
 public:
  static constexpr int levelFactor = 100;

  engine::Ref<engine::Slider> expBar;
  engine::Ref<engine::Text> levelText;
  engine::Ref<engine::Text> expPercentText;
  engine::Ref<engine::SceneObject> missionComplete;
  engine::Ref<engine::SceneObject> missionFailed;
  engine::Ref<engine::SceneObject> bonusInfo;
  engine::Ref<engine::SceneObject> equalInfo;
  engine::Ref<engine::SceneObject> doubleRewardInfo;
  engine::Ref<engine::Text> collectedStoneText;
  engine::Ref<engine::Text> doubleCollectedStoneText;
  engine::Ref<engine::SceneObject> collectedPanel;
  engine::Ref<engine::SceneObject> x2ClaimButton;
  // When unset, the world's lobby manager is used.
  engine::Ref<LobbyManager> lobbyManager;

  // Per world: the host's scores were posted and the match service answered with the ranks.
  static engine::Event<const std::vector<PlayerResult>&, const MatchFinishResponse&>& ResultPosted(
      engine::World& world);

  std::string Name() const override { return "Result"; }
  // A stored flag no operation sets.
  bool IsVisible() const override { return _isVisible; }
  // Blocks input and fades in over 0.2 s, then starts the experience animation.
  void Show() override;
  void Hide() override;

  // The match ended: the entry point from the match manager.
  void Show(bool isComplete, int stoneCount);
  void OnShow();
  void OnExpBarAnimationComplete();
  // Back to the lobby: hide, lobby assets, shut the session down, "Lobby" the active scene.
  void OnClaimClick();

  // What the animation shows, for tests.
  int CurrentLevelShown() const { return _currentLevel; }
  int TargetExp() const { return _targetExp; }

 private:
  engine::CanvasGroup* Group();
  void TweenBarTo(float value);
  void PostResult(int score);

  engine::Ref<engine::CanvasGroup> _canvasGroup;
  // The fade-in of Show; a Hide before it ends stops it.
  engine::Tween _fadeIn;
  bool _isVisible = false;
  int _currentExp = 0;
  int _currentLevel = 1;
  int _targetExp = 0;
};

}  // namespace Game::UI
