// SQLite writes that arrive together share one transaction; a fault in one must not lose the others.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "server/sql.h"
#include "support/files.h"

namespace {

constexpr const char* kInsert =
    "INSERT INTO accounts(user_id, name, icon, gem, date_joined, last_login) VALUES ($1, 'n', 0, 0, 't', 't')";
constexpr const char* kCount = "SELECT COUNT(*) FROM accounts";
constexpr const char* kExists = "SELECT 1 FROM accounts WHERE user_id = $1";

TEST(SqliteGroupCommit, AFaultInABatchLosesOnlyItsOwnWork) {
  testing_support::TempDir dir("orebound-group");
  auto db = server::OpenSqliteBackend((dir.path() / "db").string(), 2);
  std::atomic<int> queued{0};
  // The first writer holds the transaction until the others have queued behind it.
  std::thread first([&] {
    db->RunWrite([&](server::SqlConnection& c) {
      c.Query(kInsert, {std::string_view("first")});
      while (queued < 8) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return true;
    });
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::vector<std::thread> others;
  std::atomic<int> faults{0};
  for (int i = 0; i < 8; ++i) {
    others.emplace_back([&, i] {
      const std::string id = "w" + std::to_string(i);
      ++queued;
      try {
        db->RunWrite([&](server::SqlConnection& c) {
          if (i == 5) return false;  // a refusal writes nothing
          c.Query(kInsert, {std::string_view(id)});
          if (i == 3) throw std::runtime_error("fault");
          return true;
        });
      } catch (const std::runtime_error&) {
        ++faults;
      }
    });
  }
  first.join();
  for (auto& t : others) t.join();
  EXPECT_EQ(faults, 1);
  auto c = db->Read();
  EXPECT_TRUE(c->Query(kExists, {std::string_view("w3")}).empty()) << "the faulty write is rolled back";
  EXPECT_FALSE(c->Query(kExists, {std::string_view("first")}).empty());
  for (int i : {0, 1, 2, 4, 6, 7})
    EXPECT_FALSE(c->Query(kExists, {std::string_view("w" + std::to_string(i))}).empty()) << i;
  EXPECT_EQ(c->Query(kCount, {}).Int(0, 0), 7);
}

}  // namespace
