/*
 * Closes a match on screen and in the player's stored progress. The two-argument Show credits the
 * experience at once, level-ups included, while `_currentLevel` and `_targetExp` keep the state
 * before the level-ups so that the bar can replay them one level at a time. The plain Show fades
 * the page in, and the end of that fade starts the replay. On the host the scores also go to the
 * match service, whose answer is raised as a per-world event.
 */
#include "game/ui/result_page.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "engine/prefs.h"
#include "engine/scene.h"
#include "engine/tweens.h"
#include "engine/world.h"
#include "game/backend/account_manager.h"
#include "game/session/level_controller.h"
#include "game/session/multiplayer_manager.h"
#include "game/session/player.h"
#include "game/session/player_manager.h"
#include "game/ui/matchmaking_page.h"
#include "game/ui/page_manager.h"

namespace Game::UI {
namespace {
void SetActive(const engine::Ref<engine::SceneObject>& object, bool active) {
  if (object) object->SetActive(active);
}
void SetText(const engine::Ref<engine::Text>& text, std::string value) {
  if (text) text->text = std::move(value);
}
std::string ExpText(int exp, int need) { return fmt::format("{0}/{1}", exp, need); }
// Share of the level's need, capped at a full bar: 280 experience at level 1 needs 100, so the bar
// gets 1 instead of 2.8.
float BarValue(int exp, int level) {
  return std::clamp(static_cast<float>(exp) / static_cast<float>(level * ResultPage::levelFactor), 0.0f, 1.0f);
}
// A type of its own, under which each world keeps its own event.
struct ResultEvents {
  engine::Event<const std::vector<PlayerResult>&, const MatchFinishResponse&> posted;
};

// A missing manager, launcher or runner counts as not being the host, so no result is posted then.
bool IsHost() {
  auto* multiplayer = Sources::Network::MultiplayerManager::Instance();
  if (!multiplayer || !multiplayer->Launcher) return false;
  net::SessionRunner* runner = multiplayer->Launcher->Runner.Get();
  return runner && runner->IsServer();
}
}  // namespace

engine::Event<const std::vector<PlayerResult>&, const MatchFinishResponse&>& ResultPage::ResultPosted(
    engine::World& world) {
  return world.Statics<ResultEvents>().posted;
}

// The cached handle reads null once its group is destroyed; the group is then looked up again, or
// added.
engine::CanvasGroup* ResultPage::Group() {
  if (!_canvasGroup) {
    _canvasGroup = Get<engine::CanvasGroup>();
    if (!_canvasGroup) _canvasGroup = &Owner().AddComponent<engine::CanvasGroup>();
  }
  return _canvasGroup.Get();
}

void ResultPage::Hide() {
  // A fade still running would bring the page back over whatever follows.
  _fadeIn.Kill();
  _canvasGroup = Get<engine::CanvasGroup>();
  engine::CanvasGroup* group = Group();
  group->alpha = 0.0f;
  group->blocksRaycasts = false;
}

void ResultPage::Show() {
  engine::CanvasGroup* group = Group();
  group->blocksRaycasts = true;
  engine::Ref<engine::CanvasGroup> g(group);
  // An earlier fade is stopped first, so that two never drive the same alpha.
  _fadeIn.Kill();
  _fadeIn = GetWorld()
                .Tweens()
                .Value(this, group->alpha, 1.0f, 0.2f,
                       [g](float a) {
                         if (g) g->alpha = a;
                       })
                .OnComplete([this] { OnShow(); });
}

void ResultPage::Show(bool isComplete, int stoneCount) {
  // Level and experience are the device's, so a page without an account still credits them.
  AccountManager* account = AccountManager::Instance();
  UserData none;
  UserData& user = account && account->model.data ? *account->model.data : none;

  // The fade's end calls OnShow, which reads the values set further down; they are in place by
  // then.
  Show();

  SetActive(collectedPanel, stoneCount > 0);
  SetActive(x2ClaimButton, stoneCount > 0);
  SetActive(missionComplete, isComplete);
  SetActive(missionFailed, !isComplete);

  // A stored level below 1 would make the level-up loop below endless.
  if (user.Level() < 1) {
    GetWorld().Log().Warning("Stored level {} is not valid; reset to 1", user.Level());
    user.SetLevel(1);
  }
  // Taken before the credit: the page opens on the standing the player had before this match.
  _currentExp = user.Exp();
  _currentLevel = user.Level();
  if (expBar) expBar->SetValue(static_cast<float>(_currentExp) / static_cast<float>(_currentLevel * levelFactor));

  user.SetExp(user.Exp() + (isComplete ? 200 : 50));
  // Read after the credit but before the level-up loop, so it still holds the surplus. At level 1
  // with 80 experience, a completed mission makes it 280.
  _targetExp = user.Exp();

  SetText(levelText, std::to_string(_currentLevel));
  SetText(expPercentText, ExpText(_currentExp, _currentLevel * levelFactor));

  // Stores the final standing at once, whatever the animation does later. With 280 at level 1, 100
  // is taken off and level 2 reached; 180 is below the 200 needed there, so the loop ends.
  while (user.Exp() >= user.Level() * levelFactor) {
    user.SetExp(user.Exp() - user.Level() * levelFactor);
    user.SetLevel(user.Level() + 1);
  }

  SetText(collectedStoneText, std::to_string(stoneCount));
  SetActive(bonusInfo, isComplete);
  SetActive(equalInfo, isComplete);
  SetActive(doubleRewardInfo, isComplete);
  SetText(doubleCollectedStoneText, std::to_string(2 * stoneCount));

  // Completing the mission doubles the score: 7 stones give 14, a failed mission 7. PostResult
  // sends this one score for each player.
  const int score = isComplete ? 2 * stoneCount : stoneCount;
  if (IsHost()) PostResult(score);

  if (auto* levels = Sources::LevelController::Instance())
    levels->IncrementLevel();
  else
    GetWorld().Log().Error("No level controller to advance the level");
}

void ResultPage::PostResult(int score) {
  engine::World& world = GetWorld();
  world.Log().Error("Send result to server");
  std::vector<PlayerResult> result;
  for (const engine::Ref<Sources::Player>& player : Sources::PlayerManager::AllPlayers()) {
    if (!player) continue;
    world.Log().Error("Result User ID : {}", player->UserID.value_or(""));
    result.push_back(PlayerResult{player->UserID, score});
  }
  const std::string matchID = world.Prefs().GetString("CurrentMatchID");
  LobbyManager* lobby = lobbyManager ? lobbyManager.Get() : LobbyManager::Instance();
  if (!lobby) {
    world.Log().Error("No lobby manager to send the result to");
    return;
  }
  // The answer may come after the page is gone, so the callback holds the world and its own copy
  // of the results, not the page.
  engine::World* w = &world;
  lobby->FinishMatch(matchID, result, [w, result](const MatchFinishResponse& response) {
    if (response.Data)
      for (const PlayerRank& rank : *response.Data)
        w->Log().Error("{0}-{1}-{2}", rank.Name.value_or(""), rank.Rank, rank.Score);
    ResultPosted(*w).Raise(result, response);
  });
}

// Without a bar no tween runs and its completion is never called, so the replay stops there; the
// stored level is already correct.
void ResultPage::TweenBarTo(float value) {
  if (!expBar) return;
  engine::Ref<engine::Slider> bar = expBar;
  GetWorld()
      .Tweens()
      .Value(this, bar->Value(), value, 2.0f,
             [bar](float v) {
               if (bar) bar->SetValue(v);
             })
      .OnComplete([this] { OnExpBarAnimationComplete(); });
}

void ResultPage::OnShow() {
  SetText(expPercentText, ExpText(_targetExp, _currentLevel * levelFactor));
  TweenBarTo(BarValue(_targetExp, _currentLevel));
}

// One step of the replay, repeated through TweenBarTo until the rest fits the level. With 280 at
// level 1 the full bar leads here: 180 remain, level 2 is shown and the bar runs from 0 to 0.9.
// The next call finds 180 below 200 and stops.
void ResultPage::OnExpBarAnimationComplete() {
  if (_targetExp < _currentLevel * levelFactor) return;
  _targetExp -= _currentLevel * levelFactor;
  _currentLevel += 1;
  if (expBar) expBar->SetValue(0.0f);
  SetText(levelText, std::to_string(_currentLevel));
  SetText(expPercentText, ExpText(_targetExp, _currentLevel * levelFactor));
  TweenBarTo(BarValue(_targetExp, _currentLevel));
}

// The steps don't depend on each other: a missing page, manager or scene is logged and the rest
// still runs.
void ResultPage::OnClaimClick() {
  Hide();
  if (auto* matchmaking = PageManager::GetPage<Sources::Lobby::MatchmakingPage>("Matchmaking"))
    matchmaking->ShowLobbyAssets();
  if (auto* multiplayer = Sources::Network::MultiplayerManager::Instance())
    multiplayer->Shutdown();
  else
    GetWorld().Log().Error("No multiplayer manager to shut the session down");
  engine::SceneManager& scenes = GetWorld().Scenes();
  if (engine::Scene* lobby = scenes.GetSceneByName("Lobby"))
    scenes.SetActiveScene(lobby);
  else
    GetWorld().Log().Error("No \"Lobby\" scene to return to");
}

}  // namespace Game::UI
