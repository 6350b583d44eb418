// With PostgreSQL, a request whose store call waits on the database holds up no other connection.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "server/backend.h"
#include "support/http_client.h"
#include "support/pg_cluster.h"

namespace server_testing {
namespace {

struct PgConn {
  explicit PgConn(const std::string& url) : c(PQconnectdb(url.c_str())) {}
  ~PgConn() { PQfinish(c); }
  bool Ok() const { return PQstatus(c) == CONNECTION_OK; }
  bool Exec(const char* sql) {
    PGresult* r = PQexec(c, sql);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
    return ok;
  }
  long long Count(const char* sql) {
    PGresult* r = PQexec(c, sql);
    const long long n = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 ? std::atoll(PQgetvalue(r, 0, 0)) : -1;
    PQclear(r);
    return n;
  }
  PGconn* c;
};

TEST(PostgresBackend, AStoreCallWaitingOnALockStallsNoOtherConnection) {
  const std::string url = PgCluster::Shared().FreshSchemaUrl();
  server::BackendOptions options;
  options.db = url;
  options.http.port = 0;
  options.http.threads = 2;  // connections alternate between the two event loops
  server::Backend backend(options, server::MakeBackendLogger("error"));
  const uint16_t port = backend.Start();

  HttpClient setup(port);
  const HttpResult made = setup.Post("/account/register", Form({{"user_id", "a"}, {"name", "A"}}));
  ASSERT_EQ(made.status, 200);
  setup.SetAuthorization("Bearer " + made.Json().value("Secret", ""));
  ASSERT_EQ(setup.Post("/league/register/a", "score=0").status, 200);  // the top chart is stale now

  // Another session holds the standings: rebuilding the top chart waits for it inside the store.
  PgConn holder(url);
  ASSERT_TRUE(holder.Ok());
  ASSERT_TRUE(holder.Exec("BEGIN"));
  ASSERT_TRUE(holder.Exec("LOCK TABLE standings IN ACCESS EXCLUSIVE MODE"));
  std::atomic<int> slowStatus{0};
  std::thread slow([&] {
    HttpClient c(port);
    slowStatus = c.Get("/league/top").status;
  });
  PgConn watcher(url);
  ASSERT_TRUE(watcher.Ok());
  while (watcher.Count("SELECT COUNT(*) FROM pg_locks WHERE NOT granted") < 1)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));

  // Fresh connections land on both loops, the stalled request's too; each is answered.
  for (int i = 0; i < 4; ++i) {
    HttpClient other(port);
    EXPECT_EQ(other.Get("/healthz").status, 200) << i;
    EXPECT_EQ(other.Get("/account/a").status, 200) << i;
    EXPECT_EQ(other.Get("/match/history/nobody").status, 404) << i;
  }
  EXPECT_EQ(slowStatus, 0) << "still waiting for the lock";

  ASSERT_TRUE(holder.Exec("COMMIT"));
  slow.join();
  EXPECT_EQ(slowStatus, 200);
  backend.Stop();
  backend.Wait();
}

}  // namespace
}  // namespace server_testing
