// The service clients against the real backend on a loopback port.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "backend_test_support.h"

namespace {

using backend_testing::BackendProcess;
using backend_testing::ClientWorld;
using backend_testing::Got;
using engine::LogLevel;

// GoogleTest builds a new fixture for each TEST_F, so every test starts its own backend process
// and its own set of clients. The tests drive the clients through callbacks stored in Got objects
// and step the world until an answer has arrived.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to use a
    // null w.
    ASSERT_TRUE(server.Running()) << "orebound-backend did not start";
    w = std::make_unique<ClientWorld>(server.BaseURL());
  }

  // Runs one call and steps until `got` has an answer.
  template <class T>
  const T& Await(Got<T>& got) {
    // Returns at once if got already holds an answer. A Got that is reused for a second successful
    // call therefore needs its own wait on values.size(), or the old answer is read again.
    EXPECT_TRUE(w->StepUntil([&] { return got.Any(); })) << "no answer";
    // Static, so that the returned reference stays valid after a timeout. The caller then reads an
    // empty T and its own checks fail without a crash.
    static const T none{};
    return got.Any() ? got.Last() : none;
  }

  // Returns a copy, because done dies with this function and the reference from Await would
  // dangle. There is no failure callback here, so a refused registration shows up as "no answer".
  UserData NewAccount(const std::string& id, const std::string& name) {
    Got<UserData> done;
    w->account->Register(id, name, done.Callback());
    return Await(done);
  }

  // The player needs an account first: the backend answers 404 to a league registration for an
  // unknown id.
  PlayerRank Join(const std::string& id) {
    Got<PlayerRank> done;
    w->league->Register(id, done.Callback());
    return Await(done);
  }

  BackendProcess server;
  // Declared after server, so the clients are destroyed before the process they talk to.
  std::unique_ptr<ClientWorld> w;
};

TEST_F(ServerTest, AccountsAreCheckedAndRegistered) {
  Got<UserData> found;
  Got<APIError> missing;
  w->account->Check("dev-1", found.Callback(), missing.Callback());
  EXPECT_EQ(Await(missing).Code, 404);
  // Also needed for the second check below: found must still be empty, or Await would not wait for
  // the new answer.
  EXPECT_FALSE(found.Any());

  const UserData made = NewAccount("dev-1", "Player1234");
  EXPECT_EQ(made.UserID, "dev-1");
  EXPECT_EQ(made.Name, "Player1234");
  EXPECT_TRUE(made.DateJoined.has_value());

  w->account->Check("dev-1", found.Callback(), missing.Callback());
  const UserData& again = Await(found);
  EXPECT_EQ(again.UserID, "dev-1");
  EXPECT_EQ(again.Name, "Player1234");
  ASSERT_TRUE(again.wallet.has_value());
  // Neither the 404 of the first check nor the successful registration may send the registration
  // event.
  EXPECT_EQ(w->analytics->Count("error:error:Could not register player"), 0u);
  // The check carries no progress keys, so the device's values stay.
  EXPECT_EQ(again.Level(), 1);
  EXPECT_EQ(again.Exp(), 0);
}

TEST_F(ServerTest, RegisteringAnAccountTwiceIs409WithItsEvent) {
  NewAccount("dev-2", "Ann");
  Got<UserData> done;
  Got<APIError> failed;
  w->account->Register("dev-2", "Ann", done.Callback(), failed.Callback());
  EXPECT_EQ(Await(failed).Code, 409);
  // The failure callback runs once, and the event is sent in addition to it, not in its place.
  EXPECT_EQ(failed.values.size(), 1u);
  EXPECT_FALSE(done.Any());
  EXPECT_EQ(w->analytics->Count("error:error:Could not register player"), 1u);
  EXPECT_TRUE(w->log().Contains(LogLevel::Error, ": HTTP Error: HTTP/1.1 409 Conflict"));
}

TEST_F(ServerTest, LeagueRegistrationStandingsAndBoards) {
  Got<LeaderBoardResponse> top;
  w->league->TopChart(top.Callback());
  ASSERT_TRUE(Await(top).Data.has_value());
  // An empty chart still carries Data, as an empty list.
  EXPECT_TRUE(top.Last().Data->empty());

  NewAccount("dev-3", "Bea");
  const PlayerRank joined = Join("dev-3");
  EXPECT_EQ(joined.UserID, "dev-3");
  EXPECT_EQ(joined.Score, 0);
  ASSERT_TRUE(joined.League.has_value());
  ASSERT_TRUE(joined.League->ID.has_value());
  // The client writes this line at Error level on a successful join too, so it does not signal a
  // failure.
  EXPECT_TRUE(w->log().Contains(LogLevel::Error, "Register dev-3"));

  // Already registered: the standing comes from the rank query, with no registration error.
  const PlayerRank again = Join("dev-3");
  EXPECT_EQ(again.UserID, "dev-3");
  EXPECT_EQ(again.League->ID, joined.League->ID);
  EXPECT_EQ(w->log().Count("Register dev-3"), 2u);
  EXPECT_EQ(w->analytics->Count("error:error:Could not register player to league"), 0u);

  Got<PlayerRank> league;
  w->league->GetLeague("dev-3", league.Callback());
  EXPECT_EQ(Await(league).League->ID, joined.League->ID);
  Got<PlayerRank> rank;
  w->league->GetRank("dev-3", rank.Callback());
  EXPECT_EQ(Await(rank).Rank, joined.Rank);

  Got<LeaderBoardResponse> board;
  // The ID can be dereferenced because the assertion above has stopped the test if it is absent.
  w->league->LeagueBoard(*joined.League->ID, board.Callback());
  ASSERT_TRUE(Await(board).Data.has_value());
  ASSERT_EQ(board.Last().Data->size(), 1u);
  // Join passed only the id, so the name on the board comes from the account.
  EXPECT_EQ((*board.Last().Data)[0].Name, "Bea");

  w->league->TopChart(top.Callback());
  // top still holds the empty chart from the start of the test, so Await would return that one.
  // Waiting for two values makes Last() the new chart.
  ASSERT_TRUE(w->StepUntil([&] { return top.values.size() == 2; }));
  ASSERT_EQ(top.Last().Data->size(), 1u);
  EXPECT_EQ((*top.Last().Data)[0].UserID, "dev-3");
}

TEST_F(ServerTest, RankOfAnUnknownPlayerIsAnErrorWithItsEvent) {
  Got<PlayerRank> rank;
  Got<APIError> failed;
  w->league->GetRank("nobody", rank.Callback(), failed.Callback());
  EXPECT_EQ(Await(failed).Code, 404);
  EXPECT_EQ(w->analytics->Count("error:error:Could not fetch player league rank"), 1u);

  // Registering an unknown player is a plain error: no rank query, the registration event.
  Got<APIError> joinFailed;
  w->league->Register("nobody", rank.Callback(), joinFailed.Callback());
  EXPECT_EQ(Await(joinFailed).Code, 404);
  EXPECT_EQ(w->analytics->Count("error:error:Could not register player to league"), 1u);
  // Still the single event from GetRank above. A fallback rank query would fail for this id as
  // well and raise the count to two.
  EXPECT_EQ(w->analytics->Count("error:error:Could not fetch player league rank"), 1u);
  EXPECT_FALSE(rank.Any());
}

TEST_F(ServerTest, AMatchIsRegisteredFinishedAndListed) {
  NewAccount("host-1", "Host");
  NewAccount("guest-1", "Guest");
  Join("host-1");
  Join("guest-1");

  Got<MatchInfo> match;
  w->lobby->RegisterMatch("host-1", {{"host-1"}, {"guest-1"}, {"BOT"}}, match.Callback());
  // A reference into match, used down to the end of the test. It holds because the later
  // registration fails and adds no value to match.
  const MatchInfo& info = Await(match);
  ASSERT_TRUE(info.ID.has_value());
  EXPECT_EQ(info.UserID, "host-1");
  EXPECT_TRUE(info.Created.has_value());
  EXPECT_TRUE(info.Modified.has_value());
  ASSERT_TRUE(w->lobby->matchInfo.has_value());
  EXPECT_EQ(w->lobby->matchInfo->ID, info.ID);

  const std::vector<PlayerResult> result = {{"host-1", 14}, {"guest-1", 14}, {"BOT", 14}};
  Got<MatchFinishResponse> finished;
  w->lobby->FinishMatch(*info.ID, result, finished.Callback());
  const MatchFinishResponse& standings = Await(finished);
  EXPECT_TRUE(w->log().Contains(LogLevel::Error, ToJsonText(result)));
  ASSERT_TRUE(standings.Data.has_value());
  // Three results go in and two standings come back: "BOT" has no account and gets no row.
  ASSERT_EQ(standings.Data->size(), 2u);
  for (const PlayerRank& p : *standings.Data) EXPECT_EQ(p.Score, 14) << p.UserID.value_or("null");

  // A second finish of the same match is refused.
  Got<APIError> refused;
  // Shares finished with the first call, so a wrongly accepted second finish would show as a
  // second value.
  w->lobby->FinishMatch(*info.ID, result, finished.Callback(), refused.Callback());
  EXPECT_EQ(Await(refused).Code, 409);
  EXPECT_EQ(finished.values.size(), 1u);

  Got<LeaderBoardResponse> history;
  w->lobby->MatchHistory("host-1", history.Callback());
  ASSERT_TRUE(Await(history).Data.has_value());
  ASSERT_EQ(history.Last().Data->size(), 1u);
  EXPECT_EQ((*history.Last().Data)[0].Score, 14);

  // A failed registration leaves the last match in place.
  Got<APIError> unknownHost;
  w->lobby->RegisterMatch("nobody", {{"nobody"}}, match.Callback(), unknownHost.Callback());
  EXPECT_EQ(Await(unknownHost).Code, 404);
  EXPECT_EQ(w->lobby->matchInfo->ID, info.ID);
  EXPECT_EQ(match.values.size(), 1u);
}

TEST_F(ServerTest, AnIdentifierCannotReachAnotherEndpoint) {
  NewAccount("dev-4", "Cy");
  Join("dev-4");
  // Raw, "../league/top" after "account/" would fetch the top chart; encoded it is one identifier.
  for (const std::string id : {"../league/top", "dev-4/x", "dev-4?x=1", "dev-4%2F", "x' OR '1'='1"}) {
    Got<UserData> found;
    Got<APIError> failed;
    // The account dev-4 exists, so "dev-4?x=1" sent raw would be read as dev-4 plus a query string
    // and would reach found.
    w->account->Check(id, found.Callback(), failed.Callback());
    // Waits for either callback, so that a wrongly accepted identifier is reported by the check
    // below and not as a timeout.
    ASSERT_TRUE(w->StepUntil([&] { return found.Any() || failed.Any(); })) << id;
    EXPECT_FALSE(found.Any()) << id;
    // The expected code is 400 and not the 404 of a well-formed unknown id: the backend refuses
    // the identifier itself.
    EXPECT_EQ(failed.Last().Code, 400) << id;
  }
}

}  // namespace
