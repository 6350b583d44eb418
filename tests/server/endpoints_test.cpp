// The endpoints as a client sees them: paths, methods, statuses and the keys of every record.
#include <atomic>
#include <set>
#include <thread>

#include "backend_fixture.h"

namespace server_testing {
namespace {

using nlohmann::json;

// Runs the backend over HTTP through the fixture's client and checks statuses, headers and JSON
// records. Keys reduces an object to the set of its names, so the table test can compare the shape
// of a record apart from its values, which a second test covers. The others deal with wrong
// methods, the rules for finishing a match, reads after writes, racing finishes and repeated
// requests. Each test starts on a fresh database, so names such as "a" can be reused, but within a
// test the order of requests matters.
std::set<std::string> Keys(const json& j) {
  std::set<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.insert(it.key());
  return out;
}

// These sets are compared for equality, so an extra key fails just as a missing one does.
// kRegistered differs from kUserData by Secret alone.
const std::set<std::string> kUserData{"UserID", "Name", "DateJoined", "LastLogin", "Icon", "SocialIDs", "wallet"};
const std::set<std::string> kRegistered{"UserID", "Name",      "DateJoined", "LastLogin",
                                        "Icon",   "SocialIDs", "wallet",     "Secret"};
const std::set<std::string> kPlayerRank{"UserID", "Score", "Name", "Icon", "Rank", "League"};
const std::set<std::string> kLeagueData{"ID", "Type", "Number"};
const std::set<std::string> kError{"Detail", "Code"};

TEST_F(BackendTest, EveryEndpointAnswersItsRecord) {
  ASSERT_EQ(RegisterAccount("host").status, 200);
  ASSERT_EQ(RegisterAccount("guest").status, 200);
  // Guest joins with its own secret here, because the client used for the table speaks for host
  // only.
  ASSERT_EQ(PostAs("guest", "/league/register/guest", "score=0").status, 200);
  client->SetAuthorization(BearerOf("host"));

  struct Row {
    const char* method;
    std::string path;
    std::string form;
    int status;
    std::set<std::string> keys;  // of the body, or of each entry of "Data" when `list`
    bool list = false;
  };
  // The rows run in order on one database, and later rows lean on earlier ones: the first
  // registration of "third" makes the second a 409, and host has to join before its standing can
  // be read. "third" never joins, so /league/third is 404 although the account exists.
  const std::vector<Row> table = {
      {"GET", "/healthz", "", 200, {"Status"}},
      {"GET", "/account/host", "", 200, kUserData},
      {"GET", "/account/nobody", "", 404, kError},
      {"POST", "/account/register", Form({{"user_id", "third"}, {"name", "Third"}}), 200, kRegistered},
      {"POST", "/account/register", Form({{"user_id", "third"}, {"name", "Again"}}), 409, kError},
      {"POST", "/league/register/host", "score=0", 200, kPlayerRank},
      {"POST", "/league/register/host", "score=0", 409, kError},
      {"POST", "/league/register/nobody", "score=0", 404, kError},
      {"GET", "/league/host", "", 200, kPlayerRank},
      {"GET", "/league/third", "", 404, kError},
      {"GET", "/league/rank/host", "", 200, kPlayerRank},
      {"GET", "/league/rank/nobody", "", 404, kError},
      {"GET", "/league/board/open-1", "", 200, kPlayerRank, true},
      {"GET", "/league/board/open-9", "", 404, kError},
      {"GET", "/league/top", "", 200, kPlayerRank, true},
      {"POST", "/match/register/host", Form({{"lobby", R"([{"user_id":"host"},{"user_id":"BOT"}])"}}), 200,
       {"ID", "UserID", "Created", "Modified", "Lobby"}},
      {"POST", "/match/register/nobody", Form({{"lobby", R"([{"user_id":"nobody"}])"}}), 404, kError},
      {"POST", "/match/register/host", Form({{"lobby", R"([{"user_id":"host"},{"user_id":"ghost"}])"}}), 404, kError},
      {"POST", "/match/finish/0123456789abcdef0123456789abcdef", Form({{"result", "[]"}}), 404, kError},
      {"GET", "/match/history/host", "", 200, {}, true},
      {"GET", "/match/history/nobody", "", 404, kError},
      {"GET", "/nothing/here", "", 404, kError},
      {"GET", "/league/rank", "", 404, kError},
      {"GET", "//league/top", "", 404, kError},
  };
  for (const Row& row : table) {
    // All rows share the same assertion lines, so the trace is what tells which row failed.
    SCOPED_TRACE(std::string(row.method) + " " + row.path);
    const HttpResult r = client->Send(row.method, row.path, row.form,
                                      row.form.empty() ? "" : "application/x-www-form-urlencoded");
    EXPECT_EQ(r.status, row.status) << r.body;
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    const json body = r.Json();
    // An ASSERT rather than an EXPECT, since the lookups by key below need an object and the test
    // must stop without one.
    ASSERT_TRUE(body.is_object()) << r.body;
    if (row.status >= 400) {
      EXPECT_EQ(body["Code"], row.status);
    }
    if (row.list) {
      EXPECT_EQ(Keys(body), std::set<std::string>{"Data"});
      // An empty Data passes without entering the loop. The history row names no keys, so an entry
      // with fields would fail it; the match host registered above is still unfinished then.
      for (const auto& e : body["Data"]) EXPECT_EQ(Keys(e), row.keys);
    } else {
      EXPECT_EQ(Keys(body), row.keys);
    }
    // Keys sees the top level only, so the nested League object needs a check of its own.
    if (body.contains("League")) {
      EXPECT_EQ(Keys(body["League"]), kLeagueData);
    }
  }
}

// The name mixes a non-ASCII letter with both kinds of quote, so it comes back unchanged only if
// form decoding, storage and JSON output all keep it intact.
TEST_F(BackendTest, RecordsCarryTheStoredValues) {
  const json account = RegisterAccount("dev-7", "Zoë 'O' \"Miner\"").Json();
  EXPECT_EQ(account["UserID"], "dev-7");
  EXPECT_EQ(account["Name"], "Zoë 'O' \"Miner\"");
  EXPECT_EQ(account["Icon"], 0);
  EXPECT_EQ(account["SocialIDs"], json::array());
  EXPECT_EQ(account["wallet"], (json{{"Gem", 0}}));
  EXPECT_FALSE(account.contains("level")) << "level and exp live on the device";
  EXPECT_FALSE(account.contains("exp"));
  json read = account;
  read.erase("Secret");  // only the registration answer carries it
  // Comparing the whole record includes LastLogin, so this also shows that reading an account does
  // not move that time.
  EXPECT_EQ(client->Get("/account/dev-7").Json(), read);

  client->SetAuthorization(BearerOf("dev-7"));
  const json rank = client->Post("/league/register/dev-7", "score=0").Json();
  EXPECT_EQ(rank["Score"], 0);
  EXPECT_EQ(rank["Rank"], 1);
  // The first player on a fresh database lands in open-1 at rank 1.
  EXPECT_EQ(rank["League"], (json{{"ID", "open-1"}, {"Type", "Open"}, {"Number", 1}}));

  const json match = client->Post("/match/register/dev-7", Form({{"lobby", R"([{"user_id":"dev-7"}])"}})).Json();
  EXPECT_EQ(match["UserID"], "dev-7");
  EXPECT_EQ(match["Created"], match["Modified"]);
  // Parsing both sides makes the comparison independent of spacing in the lobby text.
  EXPECT_EQ(match["Lobby"], json::parse(R"([{"user_id":"dev-7"}])"));
}

TEST_F(BackendTest, WrongMethodsAre405WithTheAllowedOne) {
  // Each row holds a method the path does not take, the path, and the Allow value expected. No
  // secret is sent and account x does not exist, so a 405 shows that the method is judged before
  // either of those.
  const std::vector<std::tuple<const char*, const char*, const char*>> table = {
      {"POST", "/healthz", "GET"},           {"POST", "/account/x", "GET"},
      {"GET", "/account/register", "POST"},  {"DELETE", "/league/top", "GET"},
      {"GET", "/league/register/x", "POST"}, {"PUT", "/league/board/open-1", "GET"},
      {"GET", "/match/register/x", "POST"},  {"GET", "/match/finish/x", "POST"},
      {"POST", "/match/history/x", "GET"},
  };
  for (const auto& [method, path, allow] : table) {
    const HttpResult r = client->Send(method, path, "", "");
    EXPECT_EQ(r.status, 405) << method << " " << path;
    EXPECT_EQ(r.Header("Allow"), allow) << method << " " << path;
  }
}

TEST_F(BackendTest, FinishRulesHoldOverHttp) {
  Player("a");
  Player("b");
  // The outsider has an account and a standing, so the only thing missing in the refused finish
  // below is a seat in the match.
  Player("outsider");
  const std::string m = RegisterMatch("a", json::parse(R"([{"user_id":"a"},{"user_id":"BOT"},{"user_id":"b"}])"));

  // The entry for "a" is valid by itself. Its score staying at 0 shows that one bad entry stops
  // the whole result, not just its own part.
  const HttpResult stranger = Finish(m, json::parse(R"([{"user_id":"a","score":5},{"user_id":"outsider","score":5}])"));
  EXPECT_EQ(stranger.status, 400);
  EXPECT_EQ(client->Get("/league/rank/a").Json()["Score"], 0) << "a refused finish applies nothing";

  const HttpResult done = Finish(m, json::parse(R"([{"user_id":"a","score":14},{"user_id":"BOT","score":14},{"user_id":"b","score":14}])"));
  ASSERT_EQ(done.status, 200) << done.body;
  const json data = done.Json()["Data"];
  ASSERT_EQ(data.size(), 2u) << "humans only";
  EXPECT_EQ(data[0]["UserID"], "a");
  EXPECT_EQ(data[1]["UserID"], "b");
  EXPECT_EQ(data[1]["Score"], 14);

  // The repeat sends 99 instead of 14, so a second application could not go unnoticed in the
  // score.
  const HttpResult again = Finish(m, json::parse(R"([{"user_id":"a","score":99}])"));
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(client->Get("/league/rank/a").Json()["Score"], 14);
  // Finish knows no host for this id and falls back to a made-up secret, yet the answer is 404 for
  // the unknown match.
  EXPECT_EQ(Finish("ffffffffffffffffffffffffffffffff", json::array()).status, 404);
}

TEST_F(BackendTest, CachedAnswersFollowWrites) {
  Player("a");
  // Both reads come before the writes, so an answer kept from here would show up as stale further
  // down.
  const json before = client->Get("/account/a").Json();
  ASSERT_EQ(client->Get("/league/top").Json()["Data"][0]["Score"], 0);
  // Gives the clock time to move on, so that the later LastLogin can differ from the first one.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::string m = RegisterMatch("a", json::parse(R"([{"user_id":"a"}])"));
  ASSERT_EQ(Finish(m, json::parse(R"([{"user_id":"a","score":8}])")).status, 200);
  EXPECT_NE(client->Get("/account/a").Json()["LastLogin"], before["LastLogin"]);
  EXPECT_EQ(client->Get("/league/top").Json()["Data"][0]["Score"], 8);
  Player("b");
  // A new player must show up in the chart too: one entry before, two now.
  EXPECT_EQ(client->Get("/league/top").Json()["Data"].size(), 2u);
}

TEST_F(BackendTest, FiftyParallelFinishesOfOneMatchApplyOnce) {
  Player("a");
  Player("b");
  const std::string m = RegisterMatch("a", json::parse(R"([{"user_id":"a"},{"user_id":"b"},{"user_id":"BOT"}])"));
  const std::string form =
      Form({{"result", R"([{"user_id":"a","score":6},{"user_id":"b","score":6},{"user_id":"BOT","score":6}])"}});
  std::atomic<int> ok{0}, conflict{0}, other{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 50; ++i) {
    // The threads borrow `m`, `form`, `go` and the counters by reference, which holds because all
    // are joined before the test ends. BearerOf only reads the map of secrets, and nothing writes
    // to it meanwhile.
    threads.emplace_back([&] {
      HttpClient c(port);
      c.SetAuthorization(BearerOf("a"));
      c.Get("/healthz");  // connect before the start line
      while (!go) std::this_thread::yield();
      const int status = c.Post("/match/finish/" + m, form).status;
      (status == 200 ? ok : status == 409 ? conflict : other)++;
    });
  }
  // Releases the waiting threads together, so that their finishes compete instead of arriving one
  // by one.
  go = true;
  for (auto& t : threads) t.join();
  // One winner and 49 conflicts account for all 50 threads.
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(conflict, 49);
  EXPECT_EQ(other, 0);
  // A score of 6 means a single application; fifty that added up would give 300.
  EXPECT_EQ(client->Get("/league/rank/a").Json()["Score"], 6);
  EXPECT_EQ(client->Get("/league/rank/b").Json()["Score"], 6);
}

TEST_F(BackendTest, KeepAliveCarriesManyRequestsOnOneConnection) {
  ASSERT_EQ(RegisterAccount("a").status, 200);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(client->Get("/account/a").status, 200);
  // The text holds two complete requests back to back, each ended by its blank line.
  const HttpResult r = client->Raw("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\nGET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(r.status, 200);
}

}  // namespace
}  // namespace server_testing
