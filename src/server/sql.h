#pragma once
// A small SQL layer under the store: connections that run cached statements with positional
// parameters ($1, $2, …) and hand back text rows, and the dialect hooks of each database.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace server {

class SqlError : public std::runtime_error {
 public:
  SqlError(const std::string& what, bool retryable) : std::runtime_error(what), _retryable(retryable) {}
  // A serialisation failure or deadlock: running the transaction again may succeed.
  bool retryable() const { return _retryable; }

 private:
  bool _retryable;
};

using SqlParam = std::variant<std::string_view, int64_t>;

struct SqlRows {
  std::vector<std::vector<std::optional<std::string>>> rows;
  int64_t affected = 0;

  bool empty() const { return rows.empty(); }
  const std::string& Text(std::size_t row, std::size_t col) const;
  int64_t Int(std::size_t row, std::size_t col) const;
};

class SqlConnection {
 public:
  virtual ~SqlConnection() = default;
  // Runs one or more statements without parameters (schema, transaction control).
  virtual void Exec(std::string_view sql) = 0;
  // Runs one statement. `sql` must be a string with static storage: it keys the prepared-statement cache.
  virtual SqlRows Query(const char* sql, const std::vector<SqlParam>& params) = 0;
};

// A connection on loan from a pool; returned when destroyed.
class SqlLease {
 public:
  SqlLease(SqlConnection* c, std::function<void(SqlConnection*)> release) : _c(c), _release(std::move(release)) {}
  ~SqlLease() {
    if (_c) _release(_c);
  }
  SqlLease(SqlLease&& o) noexcept : _c(o._c), _release(std::move(o._release)) { o._c = nullptr; }
  SqlLease(const SqlLease&) = delete;
  SqlLease& operator=(const SqlLease&) = delete;
  SqlLease& operator=(SqlLease&&) = delete;

  SqlConnection& operator*() const { return *_c; }
  SqlConnection* operator->() const { return _c; }

 private:
  SqlConnection* _c;
  std::function<void(SqlConnection*)> _release;
};

// What differs between the databases.
class SqlBackend {
 public:
  virtual ~SqlBackend() = default;
  virtual SqlLease Read() = 0;
  // Runs `body` in a write transaction and returns once its work is committed. `body` returns true to
  // keep its work; when it returns false its work is rolled back, even when it shares the transaction
  // with other bodies. When it throws, its work is rolled back and the exception reaches the caller.
  // `body` may run more than once.
  virtual void RunWrite(const std::function<bool(SqlConnection&)>& body) = 0;
  // Writes queued behind the running write transaction (what the next group commit will take).
  virtual std::size_t QueuedWrites() { return 0; }
  // Serialises league joins within the running write transaction.
  virtual void LockLeagues(SqlConnection& c) = 0;
};

// `path` kSqliteMemory: a fresh database in memory, private to this backend (tests, the simulator).
inline constexpr const char* kSqliteMemory = ":memory:";
std::unique_ptr<SqlBackend> OpenSqliteBackend(const std::string& path, int readers);
std::unique_ptr<SqlBackend> OpenPostgresBackend(const std::string& conninfo, int connections);

}  // namespace server
