#pragma once
// Client of the backend's match endpoints: registering a match, posting its results and a player's
// match history.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/object.h"
#include "game/backend/records.h"
#include "game/backend/requests.h"

class LobbyManager : public engine::Component {
 public:
  using MatchCallback = std::function<void(const MatchInfo&)>;
  using FinishCallback = std::function<void(const MatchFinishResponse&)>;
  using HistoryCallback = std::function<void(const LeaderBoardResponse&)>;
  using ErrorCallback = std::function<void(const APIError&)>;

  // The last match registered through this manager; kept until the next registration succeeds.
  std::optional<MatchInfo> matchInfo;

  // The world's lobby manager: the last one created, null once it is gone.
  static LobbyManager* Instance();
  void OnCreate() override;
  // Finds the request component in the loaded scenes.
  void OnStart() override;

  // POST "match/register/<userID>" with "lobby" = the seats as indented JSON; the match is kept in
  // matchInfo, then passed to OnResult.
  void RegisterMatch(const std::string& userID, const std::vector<LobbyInfo>& lobby, MatchCallback OnResult,
                     ErrorCallback OnError = nullptr);
  // Logs the results' JSON text (error level) and POSTs it as "result" to "match/finish/<matchID>",
  // with the secret of the match's host (this device's account).
  void FinishMatch(const std::string& matchID, const std::vector<PlayerResult>& result, FinishCallback OnResult,
                   ErrorCallback OnError = nullptr);
  // GET "match/history/<userID>".
  void MatchHistory(const std::string& userID, HistoryCallback OnResult, ErrorCallback OnError = nullptr);

 private:
  Requests::Callback ErrorPath(const char* what, ErrorCallback OnError);
  std::string HostSecret(const std::string& matchID);

  engine::Ref<Requests> _requests;
};
