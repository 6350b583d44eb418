// Service client cases the real backend never answers: odd statuses, bodies and key spellings.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "backend_test_support.h"
#include "engine/http_client.h"

namespace {

using backend_testing::ClientWorld;
using backend_testing::DecodeForm;
using backend_testing::Got;
using backend_testing::ScriptedResponder;
using engine::LogLevel;

std::string Json200(const std::string& body) { return ScriptedResponder::Response(200, "OK", body); }

TEST(AccountClient, ACheckAnswerIsReadIgnoringKeyCase) {
  ScriptedResponder server(ScriptedResponder::Always(Json200(R"({"userid":"dev-1","NAME":"Ann","Extra":[1]})")));
  ClientWorld w(server.BaseURL());
  Got<UserData> done;
  // The error callback may be null, here and in the other clients.
  w.account->Check("dev-1", done.Callback(), nullptr);
  ASSERT_TRUE(w.StepUntil([&] { return done.Any(); }));
  EXPECT_EQ(done.Last().UserID, "dev-1");
  EXPECT_EQ(done.Last().Name, "Ann");
  EXPECT_EQ(server.Seen()[0].requestLine, "GET /account/dev-1 HTTP/1.1");
}

TEST(AccountClient, AnEmptyOrUnmappableSuccessReachesNoCallback) {
  // Both answers are 200 but fail at different stages: the empty body is no JSON object, while the
  // second is an object whose Icon has the wrong type. In neither case is the caller told, not
  // even through the error callback.
  for (const std::string& body : {std::string(), std::string(R"({"Icon":"seven"})")}) {
    ScriptedResponder server(ScriptedResponder::Always(Json200(body)));
    ClientWorld w(server.BaseURL());
    Got<UserData> done;
    Got<APIError> failed;
    w.account->Check("dev-1", done.Callback(), failed.Callback());
    // Waits for the transfers to end, because no callback is expected that could mark the finish.
    ASSERT_TRUE(w.Settle());
    EXPECT_FALSE(done.Any()) << body;
    EXPECT_FALSE(failed.Any()) << body;
  }
}

TEST(AccountClient, ARegistrationErrorWithoutOnErrorStillSendsItsEvent) {
  ScriptedResponder server(ScriptedResponder::Always(
      ScriptedResponder::Response(400, "Bad Request", R"({"Detail":"invalid name","Code":400})")));
  ClientWorld w(server.BaseURL());
  Got<UserData> done;
  w.account->Register("dev-1", "x", done.Callback());
  ASSERT_TRUE(w.Settle());
  EXPECT_FALSE(done.Any());
  // The first "error" is the kind of report and the second its severity. The event is sent even
  // though no error callback was passed, so the client must not tie its reporting to having one.
  EXPECT_EQ(w.analytics->Count("error:error:Could not register player"), 1u);
}

TEST(AccountClient, CreationReportsTheGameStartAndPublishesTheInstance) {
  ClientWorld w(backend_testing::UnreachableBaseURL());
  // The game start is reported while the world is being built, with no level. Every later check of
  // the whole event list therefore begins with this entry.
  EXPECT_EQ(w.analytics->events.front(), "started:none");
  EXPECT_EQ(AccountManager::Instance(), w.account);
  EXPECT_EQ(LeagueManager::Instance(), w.league);
  EXPECT_EQ(LobbyManager::Instance(), w.lobby);
  w.tw->Destroy(&w.account->Owner());
  w.tw.Step();
  // The instance pointer must not outlast its component. After the owner is gone it reads null, so
  // code that fetches it has to be ready for that.
  EXPECT_EQ(AccountManager::Instance(), nullptr);
}

TEST(LeagueClient, A500OnRegistrationIsAnErrorAndMakesNoRankQuery) {
  // The Code in the body matches the status, so the error record alone cannot tell which of the
  // two the client acts on.
  ScriptedResponder server(ScriptedResponder::Always(
      ScriptedResponder::Response(500, "Internal Server Error", R"({"Detail":"internal error","Code":500})")));
  ClientWorld w(server.BaseURL());
  Got<PlayerRank> done;
  Got<APIError> failed;
  w.league->Register("dev-1", done.Callback(), failed.Callback());
  ASSERT_TRUE(w.Settle());
  EXPECT_FALSE(done.Any());
  ASSERT_EQ(failed.values.size(), 1u);
  EXPECT_EQ(failed.Last().Code, 500);
  EXPECT_EQ(w.analytics->Count("error:error:Could not register player to league"), 1u);
  const auto seen = server.Seen();
  // A single request: only a 409 leads on to the rank query, and any other error ends the
  // registration here.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].requestLine, "POST /league/register/dev-1 HTTP/1.1");
  // The account id travels in the path, so the form holds nothing but the starting score of 0.
  EXPECT_EQ(DecodeForm(seen[0].body), (std::vector<std::pair<std::string, std::string>>{{"score", "0"}}));
}

TEST(LeagueClient, A409FallsBackToTheRankQueryAndItsErrorsOnly) {
  // The fallback's own failure reaches OnError with the rank query's event, and only that.
  ScriptedResponder server([](const backend_testing::SeenRequest& r) {
    // The responder tells the two steps apart by method: the POST is the registration, and the GET
    // that follows is the fallback.
    if (r.requestLine.starts_with("POST"))
      return ScriptedResponder::Response(409, "Conflict", R"({"Detail":"already","Code":409})");
    return ScriptedResponder::Response(503, "Service Unavailable", R"({"Detail":"down","Code":503})");
  });
  ClientWorld w(server.BaseURL());
  Got<PlayerRank> done;
  Got<APIError> failed;
  w.league->Register("dev-1", done.Callback(), failed.Callback());
  ASSERT_TRUE(w.Settle());
  ASSERT_EQ(failed.values.size(), 1u);
  // 503 is the fallback's code. The 409 before it is taken as "already registered" and never
  // reaches the caller.
  EXPECT_EQ(failed.Last().Code, 503);
  // Comparing the whole list also proves that "Could not register player to league" was not sent
  // for the 409.
  EXPECT_EQ(w.analytics->events,
            (std::vector<std::string>{"started:none", "error:error:Could not fetch player league rank"}));
  const auto seen = server.Seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].requestLine, "GET /league/rank/dev-1 HTTP/1.1");
}

TEST(LeagueClient, ErrorsSendTheEventsOfTheirOperation) {
  ScriptedResponder server(ScriptedResponder::Always(
      ScriptedResponder::Response(503, "Service Unavailable", R"({"Detail":"down","Code":503})")));
  // One row per query, so the four can share a loop despite their different signatures. Each call
  // passes a null success callback, which is never needed because the responder only answers 503.
  struct Case {
    std::string name;
    std::function<void(LeagueManager&, LeagueManager::ErrorCallback)> call;
    std::string event;  // empty: none
  };
  const std::vector<Case> cases = {
      {"GetLeague", [](LeagueManager& m, auto e) { m.GetLeague("u", nullptr, e); }, ""},
      {"GetRank", [](LeagueManager& m, auto e) { m.GetRank("u", nullptr, e); }, "Could not fetch player league rank"},
      {"LeagueBoard", [](LeagueManager& m, auto e) { m.LeagueBoard("L", nullptr, e); }, ""},
      {"TopChart", [](LeagueManager& m, auto e) { m.TopChart(nullptr, e); }, "Could not fetch top chart"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientWorld w(server.BaseURL());
    Got<APIError> failed;
    c.call(*w.league, failed.Callback());
    ASSERT_TRUE(w.Settle());
    ASSERT_EQ(failed.values.size(), 1u);
    EXPECT_EQ(failed.Last().Code, 503);
    EXPECT_EQ(failed.Last().Detail, "down");
    // GetLeague and LeagueBoard hand their error to the caller but send no event, so their list
    // stays at the start entry alone. Adding an event to either would break this check.
    std::vector<std::string> events = {"started:none"};
    if (!c.event.empty()) events.push_back("error:error:" + c.event);
    EXPECT_EQ(w.analytics->events, events);
  }
}

TEST(LeagueClient, TopChartKeepsEmptyAndMissingDataApart) {
  // The same distinction as in the record mapping, checked through the whole client: -1 stands for
  // an absent list, 0 for an empty one.
  for (const auto& [body, size] : std::vector<std::pair<std::string, int>>{{R"({"Data":[]})", 0}, {"{}", -1}}) {
    ScriptedResponder server(ScriptedResponder::Always(Json200(body)));
    ClientWorld w(server.BaseURL());
    Got<LeaderBoardResponse> done;
    w.league->TopChart(done.Callback());
    ASSERT_TRUE(w.StepUntil([&] { return done.Any(); }));
    EXPECT_EQ(done.Last().Data ? static_cast<int>(done.Last().Data->size()) : -1, size) << body;
  }
}

TEST(ServiceClients, IdentifiersArePercentEncodedInEveryPath) {
  ScriptedResponder server(ScriptedResponder::Always(Json200("{}")));
  ClientWorld w(server.BaseURL());
  // An id that would change the request if it went out raw: "/" and ".." would alter the path, "?"
  // would start a query, and a bare "%" would be read as the start of an escape. Escaped piece by
  // piece, "/../" becomes %2F%2E%2E%2F and "?c=%" becomes %3Fc%3D%25.
  const std::string id = "a/../b?c=%";
  const std::string enc = "a%2F%2E%2E%2Fb%3Fc%3D%25";
  // None of the calls passes a usable callback and every answer is a success, so this also shows
  // that the clients accept missing callbacks on that branch.
  w.account->Check(id, nullptr, nullptr);
  w.league->Register(id);
  w.league->GetLeague(id, nullptr);
  w.league->GetRank(id, nullptr);
  w.league->LeagueBoard(id, nullptr);
  w.lobby->RegisterMatch(id, {}, nullptr);
  w.lobby->FinishMatch(id, {}, nullptr);
  w.lobby->MatchHistory(id, nullptr);
  ASSERT_TRUE(w.Settle());
  std::vector<std::string> lines;
  for (const auto& s : server.Seen()) lines.push_back(s.requestLine);
  // The requests are in flight together and may arrive in any order, so both lists are sorted
  // before they are compared.
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> expected = {
      "GET /account/" + enc,       "POST /league/register/" + enc, "GET /league/" + enc,
      "GET /league/rank/" + enc,   "GET /league/board/" + enc,     "POST /match/register/" + enc,
      "POST /match/finish/" + enc, "GET /match/history/" + enc,
  };
  for (auto& e : expected) e += " HTTP/1.1";
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
  // The log carries the id as it was given; escaping applies to the URL only. The entry has error
  // level although nothing failed.
  EXPECT_TRUE(w.log().Contains(LogLevel::Error, "Register " + id));
}

TEST(ServiceClients, AnUnreachableBackendReachesNoCallback) {
  ClientWorld w(backend_testing::UnreachableBaseURL());
  int calls = 0;
  // A generic lambda, so one counter serves callbacks of every record type, for success and error
  // alike.
  const auto any = [&calls](const auto&) { ++calls; };
  w.account->Check("u", any, any);
  w.account->Register("u", "Ann", any, any);
  w.league->Register("u", any, any);
  w.league->TopChart(any, any);
  w.lobby->RegisterMatch("u", {{"u"}}, any, any);
  w.lobby->FinishMatch("m", {{"u", 1}}, any, any);
  ASSERT_TRUE(w.Settle());
  EXPECT_EQ(calls, 0);
  // One line for each of the six calls above: a failed connection is not retried, and the league
  // registration does not go on to its rank query.
  EXPECT_EQ(w.ErrorLines(": Error: "), 6u);
  // Events go with error answers from the server. A connection that fails sends none, so analytics
  // show nothing of an unreachable backend.
  EXPECT_EQ(w.analytics->events, (std::vector<std::string>{"started:none"}));
  EXPECT_FALSE(w.lobby->matchInfo.has_value());
  EXPECT_TRUE(w.log().Contains(LogLevel::Error, "Register u"));
}

TEST(LobbyClient, SeatsAndResultsGoOutAsTheJsonTextTheyAreLoggedAs) {
  ScriptedResponder server([](const backend_testing::SeenRequest& r) {
    if (r.requestLine.find("/match/register/") != std::string::npos)
      return Json200(R"({"ID":"m1","UserID":"host","Created":"c","Modified":"d","Lobby":[]})");
    return Json200(R"({"Data":[{"UserID":"host","Score":14,"Rank":1}]})");
  });
  ClientWorld w(server.BaseURL());
  Got<MatchInfo> registered;
  Got<MatchFinishResponse> finished;
  const std::vector<LobbyInfo> lobby = {{"host"}, {"guest"}, {"BOT"}};
  w.lobby->RegisterMatch("host", lobby, registered.Callback());
  // Waiting here puts the registration first in the list of seen requests, which the checks by
  // index below rely on.
  ASSERT_TRUE(w.StepUntil([&] { return registered.Any(); }));
  ASSERT_TRUE(w.lobby->matchInfo.has_value());
  EXPECT_EQ(w.lobby->matchInfo->ID, "m1");
  EXPECT_EQ(registered.Last().ID, "m1");

  // The second result has no user id. It must still go out, with a null id, so that the number of
  // entries stays the same.
  const std::vector<PlayerResult> result = {{"host", 14}, {std::nullopt, 14}};
  w.lobby->FinishMatch("m1", result, finished.Callback());
  ASSERT_TRUE(w.StepUntil([&] { return finished.Any(); }));
  ASSERT_TRUE(finished.Last().Data.has_value());
  EXPECT_EQ((*finished.Last().Data)[0].Score, 14);

  const auto seen = server.Seen();
  ASSERT_EQ(seen.size(), 2u);
  // The whole list travels as one form field whose value is JSON text. DecodeForm undoes the form
  // encoding, so the comparison is with the exact text ToJsonText gives, indentation included.
  EXPECT_EQ(DecodeForm(seen[0].body), (std::vector<std::pair<std::string, std::string>>{{"lobby", ToJsonText(lobby)}}));
  EXPECT_EQ(nlohmann::json::parse(DecodeForm(seen[0].body)[0].second).size(), 3u);
  EXPECT_EQ(DecodeForm(seen[1].body),
            (std::vector<std::pair<std::string, std::string>>{{"result", ToJsonText(result)}}));
  EXPECT_TRUE(w.log().Contains(LogLevel::Error, ToJsonText(result)));
  EXPECT_NE(ToJsonText(result).find("\"user_id\": null"), std::string::npos);
}

TEST(LobbyClient, MatchInfoKeepsThePreviousMatchUntilARegistrationSucceeds) {
  backend_testing::Latch fastAnswered;
  ScriptedResponder server([&](const backend_testing::SeenRequest& r) {
    if (r.requestLine.find("/bad") != std::string::npos)
      return ScriptedResponder::Response(404, "Not Found", R"({"Detail":"no such account","Code":404})");
    // Held back until the fast registration has been handled, so the request sent first is
    // answered last.
    if (r.requestLine.find("/slow") != std::string::npos) {
      fastAnswered.Wait();
      return Json200(R"({"ID":"slow-match"})");
    }
    return Json200(R"({"ID":"fast-match"})");
  });
  ClientWorld w(server.BaseURL());
  Got<APIError> failed;
  w.lobby->RegisterMatch("fast", {{"fast"}}, nullptr);
  ASSERT_TRUE(w.Settle());
  w.lobby->RegisterMatch("bad", {{"bad"}}, nullptr, failed.Callback());
  // The first two registrations are each settled before the next begins, so the refused one meets
  // a match that is already stored.
  ASSERT_TRUE(w.Settle());
  EXPECT_EQ(failed.Last().Code, 404);
  // The 404 went to the error callback and left the stored match alone.
  EXPECT_EQ(w.lobby->matchInfo->ID, "fast-match");
  // Two in flight: the last answer wins.
  w.lobby->RegisterMatch("slow", {{"slow"}}, nullptr);
  // The success callback opens the latch, so the slow answer is released only after the fast match
  // has arrived.
  w.lobby->RegisterMatch("fast", {{"fast"}}, [&](const MatchInfo&) { fastAnswered.Open(); });
  ASSERT_TRUE(w.Settle());
  // The answer that comes last overwrites the match, whatever the order of sending: slow was sent
  // first and still wins. Callers with two registrations in flight cannot rely on their latest
  // call being the one kept.
  EXPECT_EQ(w.lobby->matchInfo->ID, "slow-match");
}

}  // namespace

namespace {

// The secret of the registration answer is kept and goes out on the writes its account owns only.
TEST(OwnedWrites, TheRegisteredSecretGoesOutOnTheAccountsWritesOnly) {
  // Only the account registration returns a secret. The other requests get just enough of an
  // answer to succeed, and the last branch serves the league calls as well as the finished match.
  ScriptedResponder server([](const backend_testing::SeenRequest& r) {
    if (r.requestLine.find("/account/register") != std::string::npos)
      return Json200(R"({"UserID":"host","Name":"Ann","Secret":"5ec7e7"})");
    if (r.requestLine.find("/match/register/") != std::string::npos)
      return Json200(R"({"ID":"m1","UserID":"host","Created":"c","Modified":"d","Lobby":[]})");
    return Json200(R"({"Data":[]})");
  });
  ClientWorld w(server.BaseURL());
  Got<UserData> made;
  w.account->Register("host", "Ann", made.Callback());
  ASSERT_TRUE(w.StepUntil([&] { return made.Any(); }));
  // The secret is looked up by account id within the world, so asking for another id must not give
  // the host's.
  EXPECT_EQ(AccountManager::Secret(w.tw.world(), "host"), "5ec7e7");
  EXPECT_EQ(AccountManager::Secret(w.tw.world(), "guest"), "");

  Got<MatchInfo> registered;
  w.league->Register("host", nullptr, nullptr);
  w.lobby->RegisterMatch("host", {{"host"}}, registered.Callback());
  ASSERT_TRUE(w.StepUntil([&] { return registered.Any(); }));
  // The path of this call holds a match id and no account id, yet the check below expects the
  // host's secret on it.
  w.lobby->FinishMatch("m1", {{"host", 3}}, nullptr);
  w.league->Register("guest", nullptr, nullptr);  // an account this device holds no secret for
  w.league->TopChart(nullptr, nullptr);
  // Six requests: the account registration, two league registrations, the match registration and
  // finish, and the top chart. Being seen does not mean being answered, hence the Settle after it.
  ASSERT_TRUE(w.StepUntil([&] { return server.Seen().size() == 6; }));
  ASSERT_TRUE(w.Settle());
  for (const auto& seen : server.Seen()) {
    // The space after "host" is the one that ends the path in the request line, so only the full
    // id matches. "/match/" covers both registering and finishing. The account registration is not
    // counted as owned, since its answer is what delivers the secret.
    const bool owned = seen.requestLine.find("/league/register/host ") != std::string::npos ||
                       seen.requestLine.find("/match/") != std::string::npos;
    EXPECT_EQ(seen.headers.find("authorization: bearer 5ec7e7") != std::string::npos, owned) << seen.requestLine;
    // Stricter than the check above: a request that is not owned must carry no authorization
    // header at all, not merely one without this secret.
    if (!owned) {
      EXPECT_EQ(seen.headers.find("authorization"), std::string::npos) << seen.requestLine;
    }
  }
  EXPECT_EQ(w.log().Count("5ec7e7"), 0u) << "the secret is never logged";
}

}  // namespace
