// A database file from before accounts had secrets opens, keeps its accounts, and lets each one be
// claimed once by registering its identifier again.
#include <gtest/gtest.h>

#include "server/backend.h"
#include "server/sql.h"
#include "support/files.h"
#include "support/http_client.h"

namespace server_testing {
namespace {

// The file is first cut back to its old shape, then served by a full backend, so the upgrade is
// exercised through the same HTTP routes that clients use.
TEST(SqliteMigration, AccountsWithoutSecretsAreClaimedByTheirNextRegistration) {
  testing_support::TempDir dir("orebound-migration");
  const std::string file = (dir.path() / "backend.db").string();
  {
    // The accounts table as it was.
    auto db = server::OpenSqliteBackend(file, 1);
    // Dropping the column from a freshly created schema gives the old table, and the row goes in
    // after the drop, so it never had a secret. The enclosing block destroys db before the backend
    // opens the same file.
    db->RunWrite([](server::SqlConnection& c) {
      c.Exec("ALTER TABLE accounts DROP COLUMN secret_hash");
      c.Exec("INSERT INTO accounts(user_id, name, icon, gem, date_joined, last_login) "
             "VALUES ('veteran', 'Old Miner', 0, 0, '2023-01-01T00:00:00.000Z', '2023-01-01T00:00:00.000Z')");
      return true;
    });
  }
  server::BackendOptions options;
  options.db = "sqlite:" + file;
  options.http.port = 0;
  options.http.threads = 1;
  server::Backend backend(options, server::MakeBackendLogger("error"));
  HttpClient client(backend.Start());

  EXPECT_EQ(client.Get("/account/veteran").Json()["Name"], "Old Miner");
  client.SetAuthorization("Bearer " + std::string(64, '0'));
  EXPECT_EQ(client.Post("/league/register/veteran", "score=0").status, 401) << "no secret, no owned writes";

  // The request brings another name, but the account exists, so the answer carries the stored name
  // and join date together with a new secret.
  const HttpResult claimed = client.Post("/account/register", Form({{"user_id", "veteran"}, {"name", "Claimer"}}));
  ASSERT_EQ(claimed.status, 200) << claimed.body;
  EXPECT_EQ(claimed.Json()["Name"], "Old Miner") << "a claim keeps the account as it was";
  EXPECT_EQ(claimed.Json()["DateJoined"], "2023-01-01T00:00:00.000Z");
  const std::string secret = claimed.Json().value("Secret", "");
  EXPECT_EQ(client.Post("/account/register", Form({{"user_id", "veteran"}, {"name", "Late"}})).status, 409)
      << "claimed once";

  // The request that got 401 above now passes with the secret from the claim, which shows that the
  // claim was stored for veteran.
  client.SetAuthorization("Bearer " + secret);
  EXPECT_EQ(client.Post("/league/register/veteran", "score=0").status, 200);
  backend.Stop();
  backend.Wait();
}

}  // namespace
}  // namespace server_testing
