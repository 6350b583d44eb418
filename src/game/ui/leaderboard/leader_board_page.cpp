/*
 * Fills the leaderboard page with the top chart or with the board of the player's league. Both
 * take two requests in a row: the player's own standing first, then the list, because the standing
 * is needed to pick out the player's row and, for a league, to know which board to ask for.
 * FillList then replaces the rows of the matching container. Replies check that the page still
 * exists before touching it.
 */
#include "game/ui/leaderboard/leader_board_page.h"

#include <vector>

#include "engine/world.h"
#include "game/backend/account_manager.h"
#include "game/backend/analytics.h"
#include "game/backend/league_manager.h"

namespace Game::UI::LeaderBoard {

void LeaderBoardItem::Fill(const PlayerRank& entry) {
  // The whole entry is kept on the row, including the fields that have no text of their own.
  rank = entry;
  // The row may have been inactive until there was something to show.
  Owner().SetActive(true);
  if (rankText) rankText->text = std::to_string(entry.Rank);
  // An entry without a name clears the text, so a reused row does not keep the previous player's
  // name.
  if (nameText) nameText->text = entry.Name.value_or("");
  if (cupText) cupText->text = std::to_string(entry.Score);
}

void LeaderBoardPage::OnCreate() {
  Analytics::Of(GetWorld()).DesignEvent("OpenLeaguePage");
  manager = GetWorld().FindFirst<LeagueManager>();
}

LeagueManager* LeaderBoardPage::Manager() {
  // Searches again whenever the reference is empty, so a league manager that was not there in
  // OnCreate, or has since been replaced, is still found.
  if (!manager) manager = GetWorld().FindFirst<LeagueManager>();
  if (!manager) GetWorld().Log().Error("LeaderBoardPage: no league manager in the loaded scenes");
  return manager.Get();
}

std::string LeaderBoardPage::CurrentUserID() const {
  const AccountManager* account = GetWorld().FindFirst<AccountManager>();
  // No account manager, no loaded account and an account without an identifier all end in an empty
  // string, which the loaders take as the signal to send no request.
  if (!account || !account->model.data || !account->model.data->UserID) {
    GetWorld().Log().Error("LeaderBoardPage: no current account");
    return {};
  }
  return *account->model.data->UserID;
}

void LeaderBoardPage::Show() {
  if (canvasGroup) {
    canvasGroup->alpha = 1.0f;
    canvasGroup->blocksRaycasts = true;
  }
  // Runs on every Show, so the chart is requested anew each time the page opens.
  LoadTopChart();
}

void LeaderBoardPage::Hide() {
  if (!canvasGroup) return;
  canvasGroup->alpha = 0.0f;
  canvasGroup->blocksRaycasts = false;
}

void LeaderBoardPage::OpenTopChart() { LoadTopChart(); }

void LeaderBoardPage::OpenLeague() { LoadLeagueBoard(); }

void LeaderBoardPage::LoadTopChart() {
  LeagueManager* league = Manager();
  const std::string userID = CurrentUserID();
  // Tested only after both lookups, so a missing manager and a missing account are each logged.
  if (!league || userID.empty()) return;
  engine::Ref<LeaderBoardPage> self(this);
  league->GetRank(userID, [self](const PlayerRank& rank) {
    if (!self) return;
    if (self->selfRankItem) self->selfRankItem->Fill(rank);
    self->FillTopChart(rank);
  });
}

void LeaderBoardPage::FillTopChart(const PlayerRank& playerRank) {
  if (selfRankItem) selfRankItem->Fill(playerRank);
  LeagueManager* league = Manager();
  if (!league) return;
  engine::Ref<LeaderBoardPage> self(this);
  // The standing is captured by value, since the reference passed in need not outlive this call
  // while the chart is being fetched.
  league->TopChart([self, playerRank](const LeaderBoardResponse& board) {
    if (!self || !self->topchartContainer) return;
    self->FillList(*self->topchartContainer, board, playerRank);
    Analytics::Of(self->GetWorld()).DesignEvent("ListTopChart");
  });
}

void LeaderBoardPage::LoadLeagueBoard() {
  LeagueManager* league = Manager();
  const std::string userID = CurrentUserID();
  if (!league || userID.empty()) return;
  engine::Ref<LeaderBoardPage> self(this);
  // A player without a league is an expected answer, so a 404 is dropped silently and the page
  // stays as it was; other errors go to analytics.
  league->GetLeague(
      userID,
      [self](const PlayerRank& standing) {
        if (self) self->FillLeagueBoard(standing);
      },
      [self](const APIError& error) {
        // 404: the player has no league yet.
        if (self && error.Code != 404)
          Analytics::Of(self->GetWorld()).ErrorEvent(AnalyticsSeverity::Warning, "Could not fetch league");
      });
}

void LeaderBoardPage::FillLeagueBoard(const PlayerRank& leagueData) {
  // Filled before the league is checked, so the player's own standing appears even when no board
  // can be requested.
  if (selfRankItem) selfRankItem->Fill(leagueData);
  if (!leagueData.League || !leagueData.League->ID) {
    GetWorld().Log().Error("LeaderBoardPage: the league standing names no league; its board cannot be shown");
    return;
  }
  LeagueManager* league = Manager();
  if (!league) return;
  engine::Ref<LeaderBoardPage> self(this);
  league->LeagueBoard(*leagueData.League->ID, [self, leagueData](const LeaderBoardResponse& board) {
    if (self && self->leagueContainer) self->FillList(*self->leagueContainer, board, leagueData);
  });
}

engine::SceneObject& LeaderBoardPage::ClearContainer(engine::SceneObject& container) {
  // A copy: destruction may reorder the list of children.
  const std::vector<engine::Transform*> children = container.transform.Children();
  for (engine::Transform* child : children) GetWorld().Destroy(&child->Owner());
  return container;
}

void LeaderBoardPage::FillList(engine::SceneObject& container, const LeaderBoardResponse& board,
                               const PlayerRank& self) {
  // Clearing comes before the data check, so a reply without data leaves an empty list and not the
  // rows of the previous one.
  ClearContainer(container);
  if (!board.Data) return;
  engine::World& world = GetWorld();
  int row = 0;
  for (const PlayerRank& entry : *board.Data) {
    // Both identifiers must be present; two missing ones do not count as a match, or nameless
    // entries would be drawn as the player's own.
    const bool own = entry.UserID && self.UserID && *entry.UserID == *self.UserID;
    engine::SceneObject* copy = world.CreateFrom(own ? selfRankPrefab : itemPrefab, &container);
    if (!copy) continue;
    auto* item = copy->Get<LeaderBoardItem>();
    if (!item) {
      world.Log().Error("LeaderBoardPage: the row template has no LeaderBoardItem");
      world.Destroy(copy);
      continue;
    }
    // Places the row's anchor at the middle of its slot, counted downwards: with a rowHeight of
    // 100, row 0 sits at -50 and row 1 at -150.
    if (auto* rect = copy->Get<engine::UIRect>())
      rect->anchoredPosition.y = -rowHeight * (static_cast<float>(row) + 0.5f);
    item->Fill(entry);
    // Counts only rows that were placed, so an entry skipped above leaves no gap in the list.
    ++row;
  }
}

}  // namespace Game::UI::LeaderBoard
