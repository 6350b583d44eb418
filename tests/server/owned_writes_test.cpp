// Writes act for an account only with that account's secret; reads stay open.
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>

#include "backend_fixture.h"
#include "server/api.h"
#include "server/store.h"
#include "server/text.h"

namespace server_testing {
namespace {

using nlohmann::json;

// Each test starts with host and guest as players, newcomer as an account that has joined no
// league, and one unfinished match. Those gaps matter: a write that slips through shows up as a
// league joined, points credited or a match finished.
class OwnedWritesTest : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    Player("host");
    Player("guest");
    ASSERT_EQ(RegisterAccount("newcomer").status, 200);
    match = RegisterMatch("host", json::parse(R"([{"user_id":"host"},{"user_id":"guest"}])"));
  }
  // Identifier of the match hosted by host with guest in the other seat; nothing has finished it
  // when a test begins.
  std::string match;
};

TEST_F(OwnedWritesTest, RegistrationHandsOutASecretOnlyOnce) {
  const std::string& secret = secrets.at("newcomer");
  EXPECT_EQ(secret.size(), 64u);
  EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(secret, secrets.at("host"));
  EXPECT_FALSE(client->Get("/account/newcomer").Json().contains("Secret")) << "reads never show it";
  // Registering a taken identifier must neither succeed nor answer with a secret, since that would
  // hand the account to whoever asks second.
  const HttpResult again = client->Post("/account/register", Form({{"user_id", "newcomer"}, {"name", "Thief"}}));
  EXPECT_EQ(again.status, 409);
  EXPECT_FALSE(again.Json().contains("Secret"));
}

// Three writes are tried with six credentials each, so 18 requests must get the same refusal. The
// state is read once after the loops, because one request taking effect would be enough to change
// it.
TEST_F(OwnedWritesTest, HostileWritesAre401AndChangeNothing) {
  const std::string lobby = Form({{"lobby", R"([{"user_id":"host"},{"user_id":"guest"}])"}});
  // Both seated players are named, so the form itself is acceptable and the refusal has to come
  // from the credential.
  const std::string million = Form({{"result", R"([{"user_id":"host","score":1000000},{"user_id":"guest","score":1000000}])"}});
  struct Write {
    const char* what;
    std::string target;
    std::string form;
    std::string owner;  // whose secret it needs
  };
  const std::vector<Write> writes = {
      {"league registration", "/league/register/newcomer", "score=0", "newcomer"},
      {"match registration", "/match/register/host", lobby, "host"},
      {"match finish", "/match/finish/" + match, million, "host"},
  };
  struct Credential {
    const char* what;
    std::string header;  // the Authorization header; empty sends none
  };
  // The guest's secret is a real one, but guest owns none of the three targets, so a check that
  // merely looks for some known secret would let it through.
  const std::vector<Credential> credentials = {
      {"no secret", ""},
      {"a wrong secret", "Bearer " + std::string(64, 'a')},
      {"another account's secret", BearerOf("guest")},
      {"the secret under another scheme", "Basic " + secrets.at("host")},
      {"an empty bearer", "Bearer "},
      {"an overlong bearer", "Bearer " + std::string(300, 'f')},
  };
  for (const Write& w : writes) {
    for (const Credential& c : credentials) {
      SCOPED_TRACE(std::string(w.what) + " with " + c.what);
      // A new client for each pair keeps a header or connection from one attempt out of the next.
      HttpClient attacker(port);
      attacker.SetAuthorization(c.header);
      const HttpResult r = attacker.Post(w.target, w.form);
      EXPECT_EQ(r.status, 401) << r.body;
      // HTTP requires a 401 to name the scheme it expects in this header.
      EXPECT_EQ(r.Header("WWW-Authenticate"), "Bearer");
      const json body = r.Json();
      // The default of 0 turns a missing Code into a failed comparison instead of an exception.
      EXPECT_EQ(body.value("Code", 0), 401);
      EXPECT_FALSE(body.value("Detail", "").empty());
    }
  }
  EXPECT_EQ(client->Get("/league/newcomer").status, 404) << "no league joined";
  EXPECT_EQ(client->Get("/league/rank/host").Json()["Score"], 0) << "no points credited";
  EXPECT_EQ(client->Get("/match/history/host").Json()["Data"].size(), 0u);

  // The owners themselves still can, the scheme in any case.
  HttpClient owner(port);
  owner.SetAuthorization("bearer " + secrets.at("newcomer"));
  EXPECT_EQ(owner.Post("/league/register/newcomer", "score=0").status, 200);
  // This finish can succeed only if none of the refused ones closed the match, as a match is
  // finished once.
  const HttpResult done = Finish(match, json::parse(R"([{"user_id":"host","score":7},{"user_id":"guest","score":3}])"));
  EXPECT_EQ(done.status, 200) << done.body;
  // The host's report credits the other seat too: guest goes from 0 to 3 without sending anything
  // itself.
  EXPECT_EQ(client->Get("/league/rank/guest").Json()["Score"], 3);
}

TEST_F(OwnedWritesTest, OnlyTheRegisteringHostFinishesItsMatch) {
  // The guest holds a seat and a secret of its own, which is not the host's.
  const HttpResult seat = PostAs("guest", "/match/finish/" + match, Form({{"result", R"([{"user_id":"guest","score":5}])"}}));
  // Being seated and holding a valid secret is not enough; the secret has to be that of the
  // account that registered the match.
  EXPECT_EQ(seat.status, 401);
  // Nor may anyone register a match in another host's name, even with themselves seated.
  EXPECT_EQ(PostAs("guest", "/match/register/host", Form({{"lobby", R"([{"user_id":"guest"}])"}})).status, 401);
  // The list that was refused from the guest is accepted here, although it leaves out the host's
  // own seat.
  EXPECT_EQ(Finish(match, json::parse(R"([{"user_id":"guest","score":5}])")).status, 200);
}

TEST_F(OwnedWritesTest, ReadsNeedNoSecret) {
  for (const std::string path : {"/account/host", "/league/host", "/league/rank/host", "/league/board/open-1",
                                 "/league/top", "/match/history/host"})
    EXPECT_EQ(client->Get(path).status, 200) << path;
}

// Neither the secrets handed out nor the ones presented reach the log, even at its most verbose.
TEST(OwnedWritesLog, SecretsAreNeverLogged) {
  // The API object is called directly, without a server, so that its logger can write into a
  // string the test searches.
  testing_support::TempDir dir("orebound-secret-log");
  auto store = server::OpenStore("sqlite:" + (dir.path() / "db").string(), 2);
  // The sink keeps a reference to this stream, so the stream is declared before the logger and
  // outlives it.
  std::ostringstream logged;
  auto log = std::make_shared<spdlog::logger>("test", std::make_shared<spdlog::sinks::ostream_sink_mt>(logged));
  log->set_level(spdlog::level::debug);
  server::Api api(*store, log);
  const char* form = "application/x-www-form-urlencoded";
  const server::ApiResponse made = api.Handle({"POST", "/account/register", form, "user_id=a&name=A", ""});
  ASSERT_EQ(made.status, 200);
  const std::string secret = json::parse(made.body).at("Secret");
  const std::string wrong = "Bearer " + std::string(64, 'e');
  const std::string right = "Bearer " + secret;
  // The requests mix right and wrong secrets with outcomes 400, 401 and 404, so several refusal
  // paths get a chance to log what they were given. Here the secret is right and the score of 1 is
  // what gets refused.
  EXPECT_EQ(api.Handle({"POST", "/league/register/a", form, "score=1", right}).status, 400);
  EXPECT_EQ(api.Handle({"POST", "/league/register/a", form, "score=0", wrong}).status, 401);
  // The encoded lobby is an empty list, which is refused even with the right secret.
  EXPECT_EQ(api.Handle({"POST", "/match/register/a", form, "lobby=%5B%5D", right}).status, 400);
  EXPECT_EQ(api.Handle({"POST", "/match/finish/ab", form, "result=%5B%5D", wrong}).status, 404);
  // Without this check the searches below would pass on a log that recorded nothing.
  EXPECT_FALSE(logged.str().empty()) << "the refusals are logged";
  EXPECT_EQ(logged.str().find(secret), std::string::npos);
  EXPECT_EQ(logged.str().find(std::string(64, 'e')), std::string::npos);
  // The hash is searched for as well, because it is the form in which the store compares secrets.
  EXPECT_EQ(logged.str().find(server::HashSecret(secret)), std::string::npos);
}

}  // namespace
}  // namespace server_testing
