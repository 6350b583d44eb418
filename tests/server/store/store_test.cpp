// One suite for every store: the same rules must hold on SQLite and PostgreSQL.
#include "server/store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "support/files.h"
#include "support/pg_cluster.h"

namespace {

using server::PlayerResult;
using server::Store;
using server::StoreError;

// The PostgreSQL cluster is shared by the tests, so it is stopped here, after the last of them,
// and not in a fixture's teardown.
class PgEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { server_testing::PgCluster::StopShared(); }
};
// The variable exists for its initializer, which registers the environment before main runs the
// tests. GoogleTest owns the object from then on, so it must not be deleted here.
[[maybe_unused]] const auto* const kPgEnvironment = ::testing::AddGlobalTestEnvironment(new PgEnvironment);

// One kind of store to run the suite on. The URL is a function because it is worked out for each
// test from that test's own directory; a fixed string would let tests see each other's rows.
struct StoreKind {
  std::string name;
  std::function<std::string(const std::filesystem::path& dir)> url;
};

class StoreTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  void SetUp() override {
    _dir = std::make_unique<testing_support::TempDir>("orebound-store");
    store = server::OpenStore(GetParam().url(_dir->path()), 8);
  }

  // Stores "hash-" plus the identifier as the secret hash, so a test can prove ownership of host
  // by passing "hash-host". Without a name the account is called "Name host".
  void Account(const std::string& id, const std::string& name = "") {
    ASSERT_TRUE(
        store->CreateAccount(id, name.empty() ? "Name " + id : name, "2024-01-01T00:00:00.000Z", "hash-" + id).ok());
  }
  // An account that is also in a league, as needed by tests that read scores. The join passes no
  // proof, and the store then checks no secret.
  void Player(const std::string& id) {
    Account(id);
    ASSERT_TRUE(store->JoinLeague(id, "2024-01-01T00:00:00.000Z").ok());
  }
  // The host is the first seat, or the last one if a bot sits first, so {"BOT", "a"} is hosted by
  // a. At least one of those two must be a known account. On failure it records the error and
  // returns an empty identifier, since ASSERT cannot be used in a function that returns a value.
  std::string NewMatch(const std::vector<std::string>& seats) {
    auto m =
        store->CreateMatch(seats.front() == "BOT" ? seats.back() : seats.front(), seats, "2024-01-02T00:00:00.000Z");
    EXPECT_TRUE(m.ok()) << m.detail;
    return m.value ? m.value->id : "";
  }
  // The account must already have a standing; this does not check for a missing one.
  int64_t ScoreOf(const std::string& id) { return store->GetStanding(id).value().score; }

  // Declared before store so that it is destroyed after it: members go in reverse order, and the
  // database must be closed before its directory is removed.
  std::unique_ptr<testing_support::TempDir> _dir;
  std::unique_ptr<Store> store;
};

TEST_P(StoreTest, AccountsAreCreatedOnceAndReadBackVerbatim) {
  // Quotes, a semicolon and a comment mark would break or alter a statement built by joining
  // strings, so reading the name back unchanged shows it was handled as data.
  const std::string name = "Robert'); DROP TABLE accounts;-- \"x\"";
  auto made = store->CreateAccount("dev-1", name, "2024-01-01T00:00:00.000Z", "h1");
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made.value->dateJoined, "2024-01-01T00:00:00.000Z");
  auto again = store->CreateAccount("dev-1", "Other", "2024-01-01T00:00:01.000Z", "h2");
  EXPECT_EQ(again.error, StoreError::kConflict);
  const auto read = store->GetAccount("dev-1");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->name, name);
  // The second attempt came a second later, so an unchanged time shows that a conflict does not
  // count as a login.
  EXPECT_EQ(read->lastLogin, "2024-01-01T00:00:00.000Z");
  EXPECT_FALSE(store->GetAccount("dev-2"));
  EXPECT_FALSE(store->GetAccount("DEV-1")) << "identifiers are case-sensitive";
}

TEST_P(StoreTest, OwnedWritesNeedTheOwnersSecretAndChangeNothingWithout) {
  Account("host");
  Account("guest");
  Account("newcomer");
  const std::string m = NewMatch({"host", "guest"});
  // The store is given the hash and not the secret itself, so these proofs equal what Account
  // stored.
  const server::OwnerProof host = std::string_view("hash-host");
  const server::OwnerProof guest = std::string_view("hash-guest");
  const server::OwnerProof none = std::string_view("");
  // The guest's hash is valid for another account and guest even sits in the match, so the store
  // must compare with the owner of the target and not with just anyone known.
  for (const server::OwnerProof& wrong : {guest, none}) {
    EXPECT_EQ(store->JoinLeague("newcomer", "t", wrong).error, StoreError::kUnauthorized);
    EXPECT_EQ(store->CreateMatch("host", {"host"}, "t", wrong).error, StoreError::kUnauthorized);
    EXPECT_EQ(store->FinishMatch(m, {{"host", 1000000}}, "t", wrong).error, StoreError::kUnauthorized)
        << "a seat is not the host";
  }
  // Both reads come after all the refused writes: newcomer still has no standing and the match is
  // still open for the real host below.
  EXPECT_FALSE(store->GetStanding("newcomer"));
  EXPECT_FALSE(store->GetMatch(m)->finished);
  // Unknown targets stay unknown, whatever the proof.
  EXPECT_EQ(store->JoinLeague("nobody", "t", guest).error, StoreError::kNotFound);
  EXPECT_EQ(store->FinishMatch("0123456789abcdef0123456789abcdef", {}, "t", guest).error, StoreError::kNotFound);

  EXPECT_TRUE(store->JoinLeague("newcomer", "t", std::string_view("hash-newcomer")).ok());
  EXPECT_TRUE(store->CreateMatch("host", {"host"}, "t", host).ok());
  EXPECT_TRUE(store->FinishMatch(m, {{"host", 4}}, "t", host).ok());
  // The conflict alone is not enough: the hash offered by the second registration must also fail
  // as a proof afterwards.
  EXPECT_EQ(store->CreateAccount("host", "Thief", "t", "other").error, StoreError::kConflict);
  EXPECT_EQ(store->CreateMatch("host", {"host"}, "t", std::string_view("other")).error, StoreError::kUnauthorized)
      << "a second registration takes nothing over";
}

TEST_P(StoreTest, AnAccountWithoutASecretIsClaimedOnceKeepingItsName) {
  ASSERT_TRUE(store->CreateAccount("old", "Veteran", "2023-01-01T00:00:00.000Z", "").ok());
  EXPECT_EQ(store->JoinLeague("old", "t", std::string_view("")).error, StoreError::kUnauthorized);
  // This second creation succeeds, unlike one on an account that has a secret. It stores the new
  // hash but ignores the new name and time.
  const auto claimed = store->CreateAccount("old", "Newcomer", "2024-01-01T00:00:00.000Z", "mine");
  ASSERT_TRUE(claimed.ok());
  EXPECT_EQ(claimed.value->name, "Veteran");
  EXPECT_EQ(claimed.value->dateJoined, "2023-01-01T00:00:00.000Z");
  // The claim gave the account a secret, so from here on it behaves like any other: another
  // creation conflicts, and the loser's hash proves nothing.
  EXPECT_EQ(store->CreateAccount("old", "Late", "t", "theirs").error, StoreError::kConflict);
  EXPECT_EQ(store->JoinLeague("old", "t", std::string_view("theirs")).error, StoreError::kUnauthorized);
  EXPECT_TRUE(store->JoinLeague("old", "t", std::string_view("mine")).ok());
}

TEST_P(StoreTest, JoiningALeagueNeedsAnAccountAndHappensOnce) {
  // An unknown account and a repeated join have different errors, kNotFound and kConflict, which
  // callers can tell apart.
  EXPECT_EQ(store->JoinLeague("ghost", "t").error, StoreError::kNotFound);
  Account("a");
  auto joined = store->JoinLeague("a", "t");
  ASSERT_TRUE(joined.ok());
  EXPECT_EQ(joined.value->league.id, "open-1");
  EXPECT_EQ(joined.value->league.type, "Open");
  EXPECT_EQ(joined.value->league.number, 1);
  EXPECT_EQ(joined.value->rank, 1);
  EXPECT_EQ(joined.value->score, 0);
  EXPECT_EQ(store->JoinLeague("a", "t").error, StoreError::kConflict);
  EXPECT_FALSE(store->GetStanding("ghost"));
}

TEST_P(StoreTest, NewPlayersFillTheFirstLeagueWithRoom) {
  // Three more players than one league holds: p0 up to the player numbered capacity - 1 fill
  // open-1, and the one numbered capacity is the first in open-2.
  for (int i = 0; i < server::kLeagueCapacity + 3; ++i) Player("p" + std::to_string(i));
  EXPECT_EQ(store->GetStanding("p0")->league.id, "open-1");
  EXPECT_EQ(store->GetStanding("p" + std::to_string(server::kLeagueCapacity - 1))->league.id, "open-1");
  EXPECT_EQ(store->GetStanding("p" + std::to_string(server::kLeagueCapacity))->league.number, 2);
  EXPECT_EQ(store->LeagueBoard("open-1")->size(), static_cast<std::size_t>(server::kLeagueCapacity));
  EXPECT_EQ(store->LeagueBoard("open-2")->size(), 3u);
  // A league that nobody has reached has no board at all, which differs from an empty board.
  EXPECT_FALSE(store->LeagueBoard("open-3"));
}

// Choosing a league means finding room and then taking it. If two joins could both see the last
// free place, open-1 would end up above its capacity.
TEST_P(StoreTest, ParallelJoinsNeverOverfillALeague) {
  const int players = server::kLeagueCapacity + 10;
  for (int i = 0; i < players; ++i) Account("p" + std::to_string(i));
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      // Thread t takes players t, t + 6, t + 12 and so on, so each player is joined by exactly one
      // thread and every join must succeed.
      for (int i = t; i < players; i += 6) ok += store->JoinLeague("p" + std::to_string(i), "t").ok();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, players);
  EXPECT_EQ(store->LeagueBoard("open-1")->size(), static_cast<std::size_t>(server::kLeagueCapacity));
  EXPECT_EQ(store->LeagueBoard("open-2")->size(), 10u);
}

// Players join in the order a, b, c, d. With scores 5, 20, 5 and 0, b leads, and a comes before c
// because it joined earlier. Tied players still get ranks of their own, 2 and 3.
TEST_P(StoreTest, RanksFollowScoresWithEarlierJoinersFirstOnTies) {
  for (const char* id : {"a", "b", "c", "d"}) Player(id);
  const std::string m = NewMatch({"a", "b", "c", "d"});
  ASSERT_TRUE(store->FinishMatch(m, {{"a", 5}, {"b", 20}, {"c", 5}, {"d", 0}}, "t").ok());
  const auto board = store->LeagueBoard("open-1").value();
  std::vector<std::string> order;
  for (const auto& s : board) order.push_back(s.userID + ":" + std::to_string(s.rank));
  EXPECT_EQ(order, (std::vector<std::string>{"b:1", "a:2", "c:3", "d:4"}));
  EXPECT_EQ(store->GetStanding("c")->rank, 3);
  EXPECT_EQ(store->GetStanding("b")->score, 20);
}

// The chart mixes all leagues, while a standing's rank counts within its league. The last of
// capacity + 5 players is in the second league, so its lead shows that the chart looks past the
// first.
TEST_P(StoreTest, TopChartRanksGloballyAcrossLeagues) {
  const int players = server::kLeagueCapacity + 5;
  for (int i = 0; i < players; ++i) Player("p" + std::to_string(i));
  // The last joiner (second league) wins a match and leads the world.
  const std::string last = "p" + std::to_string(players - 1);
  ASSERT_TRUE(store->FinishMatch(NewMatch({last}), {{last, 9}}, "t").ok());
  const auto top = store->TopChart(10);
  ASSERT_EQ(top.size(), 10u);
  EXPECT_EQ(top[0].userID, last);
  EXPECT_EQ(top[0].league.number, 2);
  for (std::size_t i = 0; i < top.size(); ++i) EXPECT_EQ(top[i].rank, static_cast<int>(i) + 1);
  // Everyone but the winner has 0 points, so the tie goes to the earliest joiner, p0.
  EXPECT_EQ(top[1].userID, "p0");
  EXPECT_EQ(store->GetStanding(last)->rank, 1) << "league rank";
  // A limit above the number of players returns them all.
  EXPECT_EQ(store->TopChart(1000).size(), static_cast<std::size_t>(players));
}

TEST_P(StoreTest, MatchesNeedKnownPlayersAndGetUnguessableIds) {
  Account("host");
  Account("guest");
  EXPECT_EQ(store->CreateMatch("nobody", {"nobody"}, "t").error, StoreError::kNotFound);
  // One unknown seat refuses the whole match, and detail names that seat so the caller can tell
  // which it was.
  auto unknownSeat = store->CreateMatch("host", {"host", "stranger"}, "t");
  EXPECT_EQ(unknownSeat.error, StoreError::kNotFound);
  EXPECT_EQ(unknownSeat.detail, "stranger");
  auto m = store->CreateMatch("host", {"host", "BOT", "guest", "BOT"}, "2024-05-01T10:00:00.000Z");
  ASSERT_TRUE(m.ok());
  // The identifier is 32 lowercase hexadecimal digits, which gives 128 bits.
  EXPECT_EQ(m.value->id.size(), 32u);
  EXPECT_EQ(m.value->id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(m.value->created, m.value->modified);
  const auto read = store->GetMatch(m.value->id).value();
  EXPECT_EQ(read.hostID, "host");
  // Seats come back in their given order with both bots kept, so a seat list must not be stored as
  // a set.
  EXPECT_EQ(read.seats, (std::vector<std::string>{"host", "BOT", "guest", "BOT"}));
  EXPECT_FALSE(read.finished);
  std::set<std::string> ids;
  for (int i = 0; i < 20; ++i) ids.insert(store->CreateMatch("host", {"host"}, "t").value->id);
  // The set would swallow a repeated identifier, so a size of 20 means that all were different.
  EXPECT_EQ(ids.size(), 20u);
}

// Seats are b, BOT, a while the results arrive as a, BOT, b. The answer is b, then a: it follows
// the seats, and the bot has no standing to report.
TEST_P(StoreTest, FinishAppliesOnceAndAnswersHumanStandingsInSeatOrder) {
  Player("a");
  Player("b");
  const std::string m = NewMatch({"b", "BOT", "a"});
  EXPECT_EQ(store->FinishMatch("0123456789abcdef0123456789abcdef", {}, "t").error, StoreError::kNotFound);
  auto out = store->FinishMatch(m, {{"a", 14}, {"BOT", 14}, {"b", 14}}, "2024-06-01T00:00:00.000Z");
  ASSERT_TRUE(out.ok()) << out.detail;
  ASSERT_EQ(out.value->size(), 2u);
  EXPECT_EQ((*out.value)[0].userID, "b");
  EXPECT_EQ((*out.value)[1].userID, "a");
  EXPECT_EQ((*out.value)[1].score, 14);
  // Finishing a match also moves the last login of its players to the finish time.
  EXPECT_EQ(store->GetAccount("a")->lastLogin, "2024-06-01T00:00:00.000Z");
  EXPECT_TRUE(store->GetMatch(m)->finished);
  EXPECT_EQ(store->GetMatch(m)->modified, "2024-06-01T00:00:00.000Z");

  // Applied again, this would take a from 14 to 114. The conflict must leave the score and the
  // time of the first finish alone.
  auto second = store->FinishMatch(m, {{"a", 100}}, "2024-06-02T00:00:00.000Z");
  EXPECT_EQ(second.error, StoreError::kConflict);
  EXPECT_EQ(ScoreOf("a"), 14);
  EXPECT_EQ(store->GetMatch(m)->modified, "2024-06-01T00:00:00.000Z");
}

// Each list contains a valid result for a, so a score still at 0 shows that nothing is applied
// from a list with one bad entry.
TEST_P(StoreTest, RefusedFinishChangesNothing) {
  Player("a");
  Player("outsider");
  const std::string humansOnly = NewMatch({"a"});
  struct Case {
    const char* what;
    std::vector<PlayerResult> results;
  };
  for (const Case& c : {Case{"player without a seat", {{"a", 5}, {"outsider", 5}}},
                        Case{"bot result in a match without bots", {{"a", 5}, {"BOT", 5}}},
                        Case{"two results for one player", {{"a", 5}, {"a", 5}}}}) {
    auto out = store->FinishMatch(humansOnly, c.results, "t");
    EXPECT_EQ(out.error, StoreError::kRefused) << c.what;
    EXPECT_EQ(ScoreOf("a"), 0) << c.what;
    EXPECT_EQ(ScoreOf("outsider"), 0) << c.what;
    EXPECT_FALSE(store->GetMatch(humansOnly)->finished) << c.what;
  }
  // A refusal does not use the match up; a correct list still finishes it.
  EXPECT_TRUE(store->FinishMatch(humansOnly, {{"a", 5}}, "t").ok());
}

// A match needs only accounts, not league members. The finish has to place fresh in a league
// first, or the 7 points would have no standing to go to.
TEST_P(StoreTest, SeatedPlayersWithoutALeagueJoinOneOnFinish) {
  Account("fresh");
  const std::string m = NewMatch({"fresh"});
  auto out = store->FinishMatch(m, {{"fresh", 7}}, "t");
  ASSERT_TRUE(out.ok()) << out.detail;
  EXPECT_EQ((*out.value)[0].league.id, "open-1");
  EXPECT_EQ(ScoreOf("fresh"), 7);
}

// 2147483000 + 1000 is 2147484000, which is 353 above the largest signed 32-bit value, so the sum
// is held at 2147483647 instead of wrapping to a negative score. It takes two matches because each
// can be finished once.
TEST_P(StoreTest, ScoresStopAtTheLargest32BitValue) {
  Player("a");
  ASSERT_TRUE(store->FinishMatch(NewMatch({"a"}), {{"a", 2147483000}}, "t").ok());
  ASSERT_TRUE(store->FinishMatch(NewMatch({"a"}), {{"a", 1000}}, "t").ok());
  EXPECT_EQ(ScoreOf("a"), 2147483647);
}

// All threads race for the same match, so checking that it is open and marking it finished must
// act as one step. Applied twice, a would have 6 points and b 8.
TEST_P(StoreTest, FiftyParallelFinishesOfOneMatchApplyOnce) {
  Player("a");
  Player("b");
  const std::string m = NewMatch({"a", "b", "BOT"});
  std::atomic<int> applied{0}, conflicts{0}, other{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 50; ++i) {
    threads.emplace_back([&] {
      auto out = store->FinishMatch(m, {{"a", 3}, {"b", 4}, {"BOT", 9}}, "t");
      if (out.ok()) {
        ++applied;
      } else if (out.error == StoreError::kConflict) {
        ++conflicts;
      } else {
        // Counts errors other than the conflict, such as a lock failure that the store passes on
        // to its caller; losing the race must not look like that.
        ++other;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(applied, 1);
  EXPECT_EQ(conflicts, 49);
  EXPECT_EQ(other, 0);
  EXPECT_EQ(ScoreOf("a"), 3);
  EXPECT_EQ(ScoreOf("b"), 4);
}

TEST_P(StoreTest, HistoryListsFinishedMatchesNewestFirst) {
  Player("a");
  Player("b");
  // An unknown account has no history at all, as opposed to an empty list.
  EXPECT_FALSE(store->History("ghost", 10));
  const std::string first = NewMatch({"a", "b"});
  const std::string second = NewMatch({"a", "b"});
  NewMatch({"a"});  // never finished
  ASSERT_TRUE(store->FinishMatch(first, {{"a", 10}, {"b", 20}}, "2024-01-01T00:00:00.000Z").ok());
  ASSERT_TRUE(store->FinishMatch(second, {{"a", 30}, {"b", 30}}, "2024-01-02T00:00:00.000Z").ok());
  // The tie at 30 gives a first place in the later match, and 10 against 20 gives second place in
  // the earlier one. The unfinished match is left out.
  const auto h = store->History("a", 10).value();
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].matchID, second);
  EXPECT_EQ(h[0].score, 30);
  EXPECT_EQ(h[0].place, 1);
  EXPECT_EQ(h[1].matchID, first);
  EXPECT_EQ(h[1].place, 2);
  // The second argument limits how many matches are returned.
  EXPECT_EQ(store->History("a", 1)->size(), 1u);
}

// Each in-memory store is its own database, shared by its connections only.
TEST(MemoryStore, TwoStoresKeepTheirOwnAccounts) {
  // Both stores are opened with the same URL, so the URL alone must not decide which database they
  // get. Were it shared, creating dev-1 in the second would conflict.
  auto first = server::OpenStore("sqlite::memory:", 4);
  auto second = server::OpenStore("sqlite::memory:", 4);
  ASSERT_TRUE(first->CreateAccount("dev-1", "One", "2024-01-01T00:00:00.000Z", "h").ok());
  EXPECT_TRUE(first->GetAccount("dev-1").has_value());
  EXPECT_FALSE(second->GetAccount("dev-1").has_value());
  ASSERT_TRUE(second->CreateAccount("dev-1", "Other", "2024-01-01T00:00:00.000Z", "h").ok());
  EXPECT_EQ(first->GetAccount("dev-1")->name, "One");
}

// Runs every StoreTest case once for each kind and puts the kind's name at the end of the test
// name. The PostgreSQL cluster is asked for inside the function, so it is first needed when one of
// its tests sets up.
INSTANTIATE_TEST_SUITE_P(
    Stores, StoreTest,
    ::testing::Values(
        StoreKind{"Sqlite", [](const std::filesystem::path& dir) { return "sqlite:" + (dir / "db").string(); }},
        StoreKind{"SqliteMemory", [](const std::filesystem::path&) { return std::string("sqlite::memory:"); }},
        StoreKind{"Postgres",
                  [](const std::filesystem::path&) { return server_testing::PgCluster::Shared().FreshSchemaUrl(); }}),
    [](const ::testing::TestParamInfo<StoreKind>& info) { return info.param.name; });

}  // namespace
