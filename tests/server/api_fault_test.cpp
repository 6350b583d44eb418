// A fault inside the store becomes a bare 500: the details go to the log, never to the client.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>
#include <stdexcept>

#include "server/api.h"

namespace {

// Calls server::Api directly, with no socket in between, on top of a store where every override
// throws. BrokenStore sends all its overrides through Fail, whose message holds a path that serves
// as a marker. The test passes requests to Handle, expects the same fixed 500 body for each, then
// looks for the marker in the captured log.
struct BrokenStore : server::Store {
  // Because Fail is marked noreturn, the overrides that have a return type need no return
  // statement after calling it.
  [[noreturn]] static void Fail() { throw std::runtime_error("disk I/O error at /secret/path/backend.db"); }
  std::optional<server::Account> GetAccount(std::string_view) override { Fail(); }
  server::Outcome<server::Account> CreateAccount(std::string_view, std::string_view, std::string_view,
                                                 std::string_view) override {
    Fail();
  }
  server::Outcome<server::Standing> JoinLeague(std::string_view, std::string_view, server::OwnerProof) override {
    Fail();
  }
  std::optional<server::Standing> GetStanding(std::string_view) override { Fail(); }
  std::optional<std::vector<server::Standing>> LeagueBoard(std::string_view) override { Fail(); }
  std::vector<server::Standing> TopChart(int) override { Fail(); }
  server::Outcome<server::Match> CreateMatch(std::string_view, const std::vector<std::string>&, std::string_view,
                                             server::OwnerProof) override {
    Fail();
  }
  std::optional<server::Match> GetMatch(std::string_view) override { Fail(); }
  server::Outcome<std::vector<server::Standing>> FinishMatch(std::string_view, const std::vector<server::PlayerResult>&,
                                                             std::string_view, server::OwnerProof) override {
    Fail();
  }
  std::optional<std::vector<server::HistoryEntry>> History(std::string_view, int) override { Fail(); }
};

TEST(ApiFaults, StoreFaultsAreAnswered500WithoutInternals) {
  BrokenStore store;
  std::ostringstream logged;
  // The sink writes into `logged` by reference, so the stream is declared first and outlives the
  // logger.
  auto log = std::make_shared<spdlog::logger>("test", std::make_shared<spdlog::sinks::ostream_sink_mt>(logged));
  server::Api api(store, log);
  const char* form = "application/x-www-form-urlencoded";
  // Each request must be well formed enough to get past the input checks, or it would be refused
  // before the store is reached. "%5B%5D" is the encoded form of "[]".
  const std::vector<server::ApiRequest> requests = {
      {"GET", "/account/a", "", "", ""},
      {"POST", "/account/register", form, "user_id=a&name=Alice", ""},
      {"POST", "/league/register/a", form, "score=0", "Bearer 00"},
      {"GET", "/league/top", "", "", ""},
      {"POST", "/match/finish/abc", form, "result=%5B%5D", "Bearer 00"},
  };
  for (const auto& req : requests) {
    const server::ApiResponse res = api.Handle(req);
    EXPECT_EQ(res.status, 500) << req.target;
    // The whole body is compared, so a single extra word from the exception would fail.
    EXPECT_EQ(res.body, R"({"Detail":"internal error","Code":500})") << req.target;
  }
  EXPECT_NE(logged.str().find("/secret/path"), std::string::npos) << "the details are logged";
}

}  // namespace
