/*
 * Talks to the league endpoints: it registers a player and fetches ranks, leagues and boards. The
 * read operations share Fetch, which maps the answer to a record and sends failures through
 * ErrorPath. Register has its own error handling, because a player who is already registered is
 * answered with a rank lookup instead of an error. Its write carries the account secret that
 * AccountManager stored; the reads carry none.
 */
#include "game/backend/league_manager.h"

#include "engine/instance_slot.h"
#include "game/backend/account_manager.h"
#include "engine/world.h"
#include "game/backend/analytics.h"
#include "game/backend/service_support.h"

namespace {

// The error body to OnError, after the analytics error event when one is named.
Requests::Callback ErrorPath(engine::World& world, const char* what, const char* errorEvent,
                             LeagueManager::ErrorCallback OnError) {
  // Built first so that the returned callback can wrap it and report to analytics before the body
  // is mapped.
  auto mapped = backend_support::Mapped<APIError>(world, what, [OnError = std::move(OnError)](const APIError& e) {
    if (OnError) OnError(e);
  });
  // Only the pointer errorEvent is kept, so the text must outlive the request; the callers here
  // pass string literals or null.
  return [&world, errorEvent, mapped](const nlohmann::json& body) {
    if (errorEvent) Analytics::Of(world).ErrorEvent(AnalyticsSeverity::Error, errorEvent);
    mapped(body);
  };
}

}  // namespace

using backend_support::Mapped;
using backend_support::ResolveRequests;

LeagueManager* LeagueManager::Instance() { return engine::InstanceSlot<LeagueManager>::Get(); }

void LeagueManager::OnCreate() { engine::InstanceSlot<LeagueManager>::Set(GetWorld(), this); }

void LeagueManager::Register(const std::string& userID, RankCallback OnResult, ErrorCallback OnError) {
  engine::World& world = GetWorld();
  world.Log().Error("Register " + userID);
  Requests* r = ResolveRequests(requests, *this, "LeagueManager");
  // With no request component the call ends without running a callback.
  if (!r) return;
  // OnResult is copied here, in a statement of its own, because the success callback below moves
  // it away. Inside the Post call the order in which arguments are evaluated is not fixed, so the
  // copy could come out empty.
  auto onError = Mapped<APIError>(world, "LeagueManager.Register",
                                  [this, &world, userID, OnResult, OnError = std::move(OnError)](const APIError& e) {
                                    // For user "u7" a mapped Code of 409 leads to GET
                                    // "league/rank/u7", and OnResult gets that rank as if the
                                    // registration had returned it. Returning here skips the
                                    // registration error event; if the lookup fails too, GetRank
                                    // sends its own event and calls OnError.
                                    if (e.Code == 409) {
                                      GetRank(userID, OnResult, OnError);
                                      return;
                                    }
                                    Analytics::Of(world).ErrorEvent(AnalyticsSeverity::Error,
                                                                    "Could not register player to league");
                                    if (OnError) OnError(e);
                                  });
  StartRoutine(r->Post("league/register/" + Requests::EscapePathSegment(userID), {{"score", "0"}},
                       Mapped<PlayerRank>(world, "LeagueManager.Register",
                                          [OnResult = std::move(OnResult)](const PlayerRank& rank) {
                                            if (OnResult) OnResult(rank);
                                          }),
                       std::move(onError), AccountManager::Secret(world, userID)));
}

// The template can live here instead of in the header because it is private and this file's
// methods are what instantiate it. Callback is either RankCallback or BoardCallback and must be
// testable for emptiness.
template <class Record, class Callback>
void LeagueManager::Fetch(const std::string& path, const char* what, const char* errorEvent, Callback OnResult,
                          ErrorCallback OnError) {
  Requests* r = ResolveRequests(requests, *this, "LeagueManager");
  if (!r) return;
  engine::World& world = GetWorld();
  StartRoutine(r->Get(path,
                      Mapped<Record>(world, what,
                                     [OnResult = std::move(OnResult)](const Record& record) {
                                       if (OnResult) OnResult(record);
                                     }),
                      ErrorPath(world, what, errorEvent, std::move(OnError))));
}

void LeagueManager::GetLeague(const std::string& userID, RankCallback OnResult, ErrorCallback OnError) {
  // The null event name means a failure reaches OnError without an analytics event.
  Fetch<PlayerRank>("league/" + Requests::EscapePathSegment(userID), "LeagueManager.GetLeague", nullptr,
                    std::move(OnResult), std::move(OnError));
}

void LeagueManager::GetRank(const std::string& userID, RankCallback OnResult, ErrorCallback OnError) {
  // Also the second half of Register when the player already has an entry.
  Fetch<PlayerRank>("league/rank/" + Requests::EscapePathSegment(userID), "LeagueManager.GetRank",
                    "Could not fetch player league rank", std::move(OnResult), std::move(OnError));
}

void LeagueManager::LeagueBoard(const std::string& leagueID, BoardCallback OnResult, ErrorCallback OnError) {
  Fetch<LeaderBoardResponse>("league/board/" + Requests::EscapePathSegment(leagueID), "LeagueManager.LeagueBoard",
                             nullptr, std::move(OnResult), std::move(OnError));
}

void LeagueManager::TopChart(BoardCallback OnResult, ErrorCallback OnError) {
  Fetch<LeaderBoardResponse>("league/top", "LeagueManager.TopChart", "Could not fetch top chart", std::move(OnResult),
                             std::move(OnError));
}
