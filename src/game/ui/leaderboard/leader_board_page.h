#pragma once
// The leaderboard: the global top chart and the board of the player's league, each a list of rows
// (rank, name, cups), and a self-rank row with the player's own standing. Every list is rebuilt from
// the league service each time it is opened.

#include <string>

#include "engine/component.h"
#include "engine/object.h"
#include "engine/scene_object.h"
#include "engine/ui.h"
#include "game/backend/records.h"

class LeagueManager;

namespace Game::UI::LeaderBoard {

inline constexpr const char* kLeaderBoardItemTemplate = "UI/LeaderBoardItem";
inline constexpr const char* kLeaderBoardSelfItemTemplate = "UI/LeaderBoardSelfItem";

// One row.
class LeaderBoardItem : public engine::Component {
 public:
  engine::Ref<engine::Text> rankText;
  engine::Ref<engine::Text> nameText;
  engine::Ref<engine::Text> cupText;
  // Set with the row's look; the row never changes it.
  engine::Ref<engine::Image> iconImage;
  PlayerRank rank;

  // Keeps `rank`, activates the row and writes its rank, name and cups.
  void Fill(const PlayerRank& rank);
};

class LeaderBoardPage : public engine::Component {
 public:
  // The fixed self-rank row.
  engine::Ref<LeaderBoardItem> selfRankItem;
  // Templates of the list rows: other players, and the player's own row (the self-rank row's look).
  std::string itemPrefab = kLeaderBoardItemTemplate;
  std::string selfRankPrefab = kLeaderBoardSelfItemTemplate;
  engine::Ref<engine::SceneObject> topchartContainer;
  engine::Ref<engine::SceneObject> leagueContainer;
  engine::Ref<engine::CanvasGroup> canvasGroup;
  engine::Ref<LeagueManager> manager;

  // Height of a list row, canvas units; rows stack downward from the container's top.
  float rowHeight = 56.0f;

  void OnCreate() override;

  // Visible, blocks input, loads the top chart.
  void Show();
  // Invisible; input passes.
  void Hide();
  void OpenTopChart();
  void OpenLeague();

  // The player's rank, then the top chart.
  void LoadTopChart();
  void FillTopChart(const PlayerRank& playerRank);
  // The player's league standing, then that league's board.
  void LoadLeagueBoard();
  void FillLeagueBoard(const PlayerRank& leagueData);
  // Destroys every row under `container`; returns it.
  engine::SceneObject& ClearContainer(engine::SceneObject& container);

  bool IsShown() const { return canvasGroup && canvasGroup->alpha > 0.0f; }

 private:
  // The player's identifier; empty (logged) when no account is current.
  std::string CurrentUserID() const;
  LeagueManager* Manager();
  // Clears `container` and adds one row per entry, the player's own entry built from the self row.
  void FillList(engine::SceneObject& container, const LeaderBoardResponse& board, const PlayerRank& self);
};

}  // namespace Game::UI::LeaderBoard
