/*
 * Registers matches, posts their results and fetches match histories. The link between the calls
 * is matchInfo: a successful registration fills it, and FinishMatch, through HostSecret, reads
 * from it which account's secret must go along. The request component is looked up once at start
 * and resolved again at each operation. Errors go to the caller's callback only, with no analytics
 * event.
 */
#include "game/backend/lobby_manager.h"

#include "engine/instance_slot.h"
#include "game/backend/account_manager.h"
#include "engine/world.h"
#include "game/backend/service_support.h"

using backend_support::Mapped;
using backend_support::ResolveRequests;

LobbyManager* LobbyManager::Instance() { return engine::InstanceSlot<LobbyManager>::Get(); }

void LobbyManager::OnCreate() { engine::InstanceSlot<LobbyManager>::Set(GetWorld(), this); }

void LobbyManager::OnStart() { _requests = GetWorld().FindFirst<Requests>(); }

// The callback is moved into the returned closure because the answer comes after the operation's
// own parameters are gone.
Requests::Callback LobbyManager::ErrorPath(const char* what, ErrorCallback OnError) {
  return Mapped<APIError>(GetWorld(), what, [OnError = std::move(OnError)](const APIError& e) {
    if (OnError) OnError(e);
  });
}

void LobbyManager::RegisterMatch(const std::string& userID, const std::vector<LobbyInfo>& lobby, MatchCallback OnResult,
                                 ErrorCallback OnError) {
  Requests* r = ResolveRequests(_requests, *this, "LobbyManager");
  if (!r) return;
  // The seats travel as JSON text inside the "lobby" field, not as a nested array.
  StartRoutine(r->Post("match/register/" + Requests::EscapePathSegment(userID), {{"lobby", ToJsonText(lobby)}},
                       Mapped<MatchInfo>(GetWorld(), "LobbyManager.RegisterMatch",
                                         [this, OnResult = std::move(OnResult)](const MatchInfo& match) {
                                           // Stored before the callback runs, so OnResult can
                                           // already call FinishMatch and have the host found. A
                                           // failed registration does not get here and leaves the
                                           // earlier match in place.
                                           matchInfo = match;
                                           // The callback receives a reference into matchInfo,
                                           // which is valid only until that member is reset or
                                           // replaced.
                                           if (OnResult) OnResult(*matchInfo);
                                         }),
                       ErrorPath("LobbyManager.RegisterMatch", std::move(OnError)),
                       AccountManager::Secret(GetWorld(), userID)));
}

std::string LobbyManager::HostSecret(const std::string& matchID) {
  // Only the host that registered a match may finish it: its account's secret goes along.
  std::string host;
  // If matchInfo holds ID "m1" and UserID "u7", finishing "m1" uses the secret of "u7". Finishing
  // "m2" does not match and goes on to the current account. An unset ID never equals a text, so it
  // does not match either.
  if (matchInfo && matchInfo->ID == matchID && matchInfo->UserID) host = *matchInfo->UserID;
  // Covers a match registered elsewhere or stored without a host. If the account manager, its data
  // or the user ID is missing as well, host stays empty and an empty secret is sent.
  if (host.empty())
    if (AccountManager* account = AccountManager::Instance(); account && account->model.data)
      host = account->model.data->UserID.value_or("");
  return host.empty() ? std::string() : AccountManager::Secret(GetWorld(), host);
}

void LobbyManager::FinishMatch(const std::string& matchID, const std::vector<PlayerResult>& result,
                               FinishCallback OnResult, ErrorCallback OnError) {
  // Serialized once, so the logged text is exactly what is posted.
  const std::string text = ToJsonText(result);
  GetWorld().Log().Error(text);
  Requests* r = ResolveRequests(_requests, *this, "LobbyManager");
  if (!r) return;
  StartRoutine(
      r->Post("match/finish/" + Requests::EscapePathSegment(matchID), {{"result", text}},
              Mapped<MatchFinishResponse>(GetWorld(), "LobbyManager.FinishMatch",
                                          [OnResult = std::move(OnResult)](const MatchFinishResponse& response) {
                                            if (OnResult) OnResult(response);
                                          }),
              ErrorPath("LobbyManager.FinishMatch", std::move(OnError)), HostSecret(matchID)));
}

void LobbyManager::MatchHistory(const std::string& userID, HistoryCallback OnResult, ErrorCallback OnError) {
  Requests* r = ResolveRequests(_requests, *this, "LobbyManager");
  if (!r) return;
  StartRoutine(r->Get("match/history/" + Requests::EscapePathSegment(userID),
                      Mapped<LeaderBoardResponse>(GetWorld(), "LobbyManager.MatchHistory",
                                                  [OnResult = std::move(OnResult)](const LeaderBoardResponse& history) {
                                                    if (OnResult) OnResult(history);
                                                  }),
                      ErrorPath("LobbyManager.MatchHistory", std::move(OnError))));
}
