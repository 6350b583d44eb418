// Bad input is refused with a clear APIError and changes nothing.
#include "backend_fixture.h"
#include "server/api.h"
#include "server/text.h"

namespace server_testing {
namespace {

using nlohmann::json;

// Sends bad input to a backend in a known state and checks that it is refused and changes nothing.
// SetUp puts players a and b in the league and opens a match between them. The tests then send
// their bad requests through ExpectRefused, which checks the status and the error record, and
// close with ExpectUntouched. That call has to come last, because it finishes the match for real.
class MalformedTest : public BackendTest {
 protected:
  void SetUp() override {
    // The base goes first: it starts the backend and creates the client that Player and
    // RegisterMatch depend on.
    BackendTest::SetUp();
    Player("a");
    Player("b");
    match = RegisterMatch("a", json::parse(R"([{"user_id":"a"},{"user_id":"b"}])"));
    // The writes below are owned by "a": they fail on their input, not on their owner.
    client->SetAuthorization(BearerOf("a"));
  }
  // Nothing that a refused request could have touched has moved.
  void ExpectUntouched() {
    EXPECT_EQ(client->Get("/league/rank/a").Json()["Score"], 0);
    // Two entries are a and b from SetUp; a third would mean that a refused request had let
    // someone join.
    EXPECT_EQ(client->Get("/league/board/open-1").Json()["Data"].size(), 2u);
    EXPECT_EQ(Finish(match, json::parse(R"([{"user_id":"a","score":1}])")).status, 200) << "match still open";
  }
  void ExpectRefused(const HttpResult& r, int status, const std::string& what) {
    EXPECT_EQ(r.status, status) << what << ": " << r.body;
    const json body = r.Json();
    // value() puts 0 or an empty text in place of a missing key, so an incomplete error record
    // fails the check instead of throwing.
    EXPECT_EQ(body.value("Code", 0), status) << what;
    EXPECT_FALSE(body.value("Detail", "").empty()) << what;
  }
  std::string match;
};

TEST_F(MalformedTest, BadFormsAreRefused) {
  struct Case {
    const char* what;
    std::string path;
    std::string body;
    // Most rows leave this out and are sent as a form; the JSON row and the one without a content
    // type set their own.
    std::string type = "application/x-www-form-urlencoded";
  };
  // "%E" is an escape cut short, "%FF%FE" decodes to bytes that are not UTF-8, and "%0A" is a
  // newline. Player "a" has already joined the league, where a repeated join with score=0 would be
  // a 409, so the 400 for score=500 shows that the form is judged first. The finish row names the
  // open match, which leaves the form as the reason for refusal.
  const std::vector<Case> cases = {
      {"missing name", "/account/register", "user_id=x"},
      {"unknown field", "/account/register", "user_id=x&name=Xavier&admin=1"},
      {"field given twice", "/account/register", "user_id=x&user_id=y&name=Xavier"},
      {"pair without =", "/account/register", "user_id=x&name"},
      {"broken escape", "/account/register", "user_id=x&name=%E"},
      {"not UTF-8", "/account/register", "user_id=x&name=%FF%FE"},
      {"empty name", "/account/register", "user_id=x&name="},
      {"control character in name", "/account/register", "user_id=x&name=a%0Ab"},
      {"reserved bot identifier", "/account/register", "user_id=BOT&name=Robot"},
      {"identifier with a slash", "/account/register", "user_id=a%2Fb&name=Slash"},
      {"identifier with SQL", "/account/register", "user_id=x'%20OR%20'1'%3D'1&name=Sql"},
      {"JSON instead of a form", "/account/register", R"({"user_id":"x","name":"Xavier"})", "application/json"},
      {"no content type", "/account/register", "user_id=x&name=Xavier", ""},
      {"league score not 0", "/league/register/a", "score=500"},
      {"league score missing", "/league/register/a", ""},
      {"lobby missing", "/match/register/a", "result=[]"},
      {"result missing", "/match/finish/" + match, "lobby=[]"},
  };
  for (const Case& c : cases) ExpectRefused(client->Send("POST", c.path, c.body, c.type), 400, c.what);
  // The registration rows that use x must not have created the account along the way.
  EXPECT_EQ(client->Get("/account/x").status, 404);
  ExpectUntouched();
}

TEST_F(MalformedTest, BadLobbyJsonIsRefused) {
  // The repeated key needs care in parsing: a reader that keeps the last value would see a plain
  // seat for "b" and accept it. The last row builds its 17 seats from BOT, so it needs no further
  // accounts.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not JSON", "[{\"user_id\":\"a\"}"},
      {"trailing garbage", R"([{"user_id":"a"}] x)"},
      {"object, not array", R"({"user_id":"a"})"},
      {"array of strings", R"(["a"])"},
      {"empty lobby", "[]"},
      {"null user", R"([{"user_id":null}])"},
      {"number user", R"([{"user_id":7}])"},
      {"missing key", R"([{"id":"a"}])"},
      {"extra key", R"([{"user_id":"a","admin":true}])"},
      {"repeated key", R"([{"user_id":"a","user_id":"b"}])"},
      {"nested", R"([{"user_id":["a"]}])"},
      {"identifier with a quote", R"([{"user_id":"a\"b"}])"},
      {"identifier with SQL", R"([{"user_id":"a'; DROP TABLE seats;--"}])"},
      {"player seated twice", R"([{"user_id":"a"},{"user_id":"a"}])"},
      {"too many seats", json(std::vector<json>(17, json{{"user_id", "BOT"}})).dump()},
  };
  for (const auto& [what, lobby] : cases) ExpectRefused(client->Post("/match/register/a", Form({{"lobby", lobby}})), 400, what);
  ExpectUntouched();
}

TEST_F(MalformedTest, BadResultJsonIsRefused) {
  // The huge score is about 1e20, while an unsigned 64-bit integer ends near 1.8e19, so it cannot
  // be held as an integer. The match seats only a and b, which is why both "outsider" and BOT are
  // refused here.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not JSON", "[{"},
      {"object, not array", R"({"user_id":"a","score":1})"},
      {"score as text", R"([{"user_id":"a","score":"10"}])"},
      {"fractional score", R"([{"user_id":"a","score":1.5}])"},
      {"negative score", R"([{"user_id":"a","score":-1}])"},
      {"huge score", R"([{"user_id":"a","score":99999999999999999999}])"},
      {"score missing", R"([{"user_id":"a"}])"},
      {"extra key", R"([{"user_id":"a","score":1,"bonus":5}])"},
      {"repeated key", R"([{"user_id":"a","score":1,"score":900}])"},
      {"null user", R"([{"user_id":null,"score":1}])"},
      {"player without a seat", R"([{"user_id":"outsider","score":1}])"},
      {"bot in a match without bots", R"([{"user_id":"BOT","score":1}])"},
      {"two results for one player", R"([{"user_id":"a","score":1},{"user_id":"a","score":1}])"},
  };
  for (const auto& [what, result] : cases)
    ExpectRefused(client->Post("/match/finish/" + match, Form({{"result", result}})), 400, what);
  ExpectUntouched();
}

TEST_F(MalformedTest, BadIdentifiersInPathsAreRefused) {
  // The 200 letters are all valid characters, so only the length can be at fault. The empty
  // identifier leaves a path ending in a slash, such as "/league/rank/", which is a 400, whereas
  // "/league/rank" without the slash is an unknown path and a 404.
  const std::vector<std::string> ids = {
      "a%2Fb",           // "/"
      "a%3Fb",           // "?"
      "a%25",            // "%"
      "%25",             // "%" alone
      "%",               // broken escape
      "a%2",             // broken escape
      "%22a%22",         // quotes
      "a'b",             // quote, raw
      "x'%20OR%20'1'='1",  // SQL
      "a%00b",           // NUL
      "a%20b",           // space
      std::string(200, 'a'),
      "",
  };
  for (const auto& id : ids) {
    for (const std::string& prefix : std::vector<std::string>{"/account/", "/league/", "/league/rank/", "/league/board/", "/match/history/"})
      ExpectRefused(client->Get(prefix + id), 400, prefix + id);
    // The forms in these three posts are well formed, so the 400 comes from the identifier in the
    // path. It also comes ahead of any check on whether the secret of "a" fits that identifier.
    ExpectRefused(client->Post("/league/register/" + id, "score=0"), 400, "league register " + id);
    ExpectRefused(client->Post("/match/register/" + id, Form({{"lobby", R"([{"user_id":"a"}])"}})), 400,
                  "match register " + id);
    ExpectRefused(client->Post("/match/finish/" + id, Form({{"result", "[]"}})), 400, "finish " + id);
  }
  ExpectRefused(client->Get("/account/a?x=1"), 400, "query string");
  ExpectRefused(client->Get("/account/a/b"), 404, "raw slash makes another path");
  ExpectRefused(client->Get("/account/a%2Fb"), 400, "encoded slash stays in the identifier");
  ExpectUntouched();
}

TEST_F(MalformedTest, OversizedAndBrokenRequestsAreRefused) {
  // The prefix "user_id=x&name=" adds 15 bytes to a name that already fills the limit, so the body
  // is 15 bytes over.
  const std::string big = "user_id=x&name=" + std::string(server::kMaxBodyBytes, 'n');
  ExpectRefused(client->Post("/account/register", big), 413, "body over the limit");
  // A chunked body does not announce its total length, so the limit must be applied to what
  // arrives. The chunk size 4001 is hexadecimal, 16385 bytes, the same length as the string that
  // follows.
  const HttpResult chunked = client->Raw(
      "POST /account/register HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Transfer-Encoding: chunked\r\n\r\n4001\r\n" + std::string(0x4001, 'a') + "\r\n0\r\n\r\n");
  ExpectRefused(chunked, 413, "chunked body over the limit");
  ExpectRefused(client->Raw("GET /healthz HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(9000, 'h') + "\r\n\r\n"), 431,
                "header over the limit");
  ExpectRefused(client->Raw("NOT HTTP AT ALL\r\n\r\n"), 400, "garbage");
  // With lengths 5 and 6 the end of the body is ambiguous: "hello" is complete under one and a
  // byte short under the other.
  ExpectRefused(client->Raw("GET /healthz HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello"), 400,
                "two lengths");
  // This one succeeds and creates account x, but x never joins the league, so ExpectUntouched
  // still counts two players on the board.
  EXPECT_EQ(client->Post("/account/register", "user_id=x&name=" + std::string(server::kMaxNameLength, 'n')).status, 200)
      << "the limit is on the body, a long valid name still fits";
  EXPECT_EQ(client->Get("/healthz").status, 200) << "the server lives on";
  ExpectUntouched();
}

}  // namespace
}  // namespace server_testing
