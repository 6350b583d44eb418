#pragma once
// Client of the backend's league endpoints: registration, a player's standing and league, the
// board of one league and the global top chart.

#include <functional>
#include <string>

#include "engine/component.h"
#include "engine/object.h"
#include "game/backend/records.h"
#include "game/backend/requests.h"

class LeagueManager : public engine::Component {
 public:
  using RankCallback = std::function<void(const PlayerRank&)>;
  using BoardCallback = std::function<void(const LeaderBoardResponse&)>;
  using ErrorCallback = std::function<void(const APIError&)>;

  // The request component; when unset, the first one in the loaded scenes is used.
  engine::Ref<Requests> requests;

  // The world's league manager: the last one created, null once it is gone.
  static LeagueManager* Instance();
  void OnCreate() override;

  // Every operation returns at once; a callback left empty is skipped, error events go out anyway.

  // POST "league/register/<userID>" with "score" = "0". A 409 (already registered) becomes GetRank
  // with the same callbacks; any other error sends "Could not register player to league".
  void Register(const std::string& userID, RankCallback OnResult = nullptr, ErrorCallback OnError = nullptr);
  // GET "league/<userID>": the standing with its League.
  void GetLeague(const std::string& userID, RankCallback OnResult, ErrorCallback OnError = nullptr);
  // GET "league/rank/<userID>"; an error sends "Could not fetch player league rank".
  void GetRank(const std::string& userID, RankCallback OnResult, ErrorCallback OnError = nullptr);
  // GET "league/board/<leagueID>".
  void LeagueBoard(const std::string& leagueID, BoardCallback OnResult, ErrorCallback OnError = nullptr);
  // GET "league/top"; an error sends "Could not fetch top chart".
  void TopChart(BoardCallback OnResult, ErrorCallback OnError = nullptr);

 private:
  // A GET whose answer maps to `Record`, handed to OnResult; errors through the error path.
  template <class Record, class Callback>
  void Fetch(const std::string& path, const char* what, const char* errorEvent, Callback OnResult,
             ErrorCallback OnError);
};
