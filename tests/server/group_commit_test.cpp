// SQLite writes that arrive together share one transaction; what one of them does must not reach
// the others: a fault loses only its own work, a refusal leaves nothing behind.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

#include "server/sql.h"
#include "support/files.h"

namespace {

constexpr const char* kInsert =
    "INSERT INTO accounts(user_id, name, icon, gem, date_joined, last_login) VALUES ($1, 'n', 0, 0, 't', 't')";
constexpr const char* kCount = "SELECT COUNT(*) FROM accounts";
constexpr const char* kExists = "SELECT 1 FROM accounts WHERE user_id = $1";

class SqliteGroupCommit : public ::testing::Test {
 protected:
  void SetUp() override { db = server::OpenSqliteBackend((dir.path() / "db").string(), 2); }

  bool Exists(const std::string& id) { return !db->Read()->Query(kExists, {std::string_view(id)}).empty(); }

  // Runs `bodies` as one group commit: a first write holds the transaction until all of them have
  // queued behind it, so the next transaction takes them together. Answers how many threw.
  int RunTogether(const std::vector<std::function<bool(server::SqlConnection&)>>& bodies) {
    std::atomic<int> faults{0};
    std::atomic<bool> holding{false};
    std::thread first([&] {
      db->RunWrite([&](server::SqlConnection& c) {
        c.Query(kInsert, {std::string_view("first")});
        holding = true;
        while (db->QueuedWrites() < bodies.size()) std::this_thread::yield();
        return true;
      });
    });
    while (!holding) std::this_thread::yield();
    std::vector<std::thread> others;
    for (const auto& body : bodies) {
      others.emplace_back([&] {
        try {
          db->RunWrite(body);
        } catch (const std::runtime_error&) {
          ++faults;
        }
      });
    }
    first.join();
    for (auto& t : others) t.join();
    return faults;
  }

  testing_support::TempDir dir{"orebound-group"};
  std::unique_ptr<server::SqlBackend> db;
};

std::function<bool(server::SqlConnection&)> Insert(std::string id, bool keep, bool fault = false) {
  return [id = std::move(id), keep, fault](server::SqlConnection& c) {
    c.Query(kInsert, {std::string_view(id)});
    if (fault) throw std::runtime_error("fault");
    return keep;
  };
}

TEST_F(SqliteGroupCommit, AFaultInABatchLosesOnlyItsOwnWork) {
  std::vector<std::function<bool(server::SqlConnection&)>> bodies;
  for (int i = 0; i < 8; ++i) bodies.push_back(Insert("w" + std::to_string(i), true, i == 3));
  EXPECT_EQ(RunTogether(bodies), 1);
  EXPECT_FALSE(Exists("w3")) << "the faulty write is rolled back";
  EXPECT_TRUE(Exists("first"));
  for (int i : {0, 1, 2, 4, 5, 6, 7}) EXPECT_TRUE(Exists("w" + std::to_string(i))) << i;
  EXPECT_EQ(db->Read()->Query(kCount, {}).Int(0, 0), 8);
}

TEST_F(SqliteGroupCommit, ARefusalAfterWritingLeavesNothingBehind) {
  // A request may write, then find a rule broken and refuse: its writes must go, its neighbours' stay.
  EXPECT_EQ(RunTogether({Insert("kept-1", true), Insert("refused", false), Insert("kept-2", true)}), 0);
  EXPECT_FALSE(Exists("refused"));
  EXPECT_TRUE(Exists("kept-1"));
  EXPECT_TRUE(Exists("kept-2"));
  EXPECT_TRUE(Exists("first"));
}

}  // namespace
