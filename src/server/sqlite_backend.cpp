// SQLite: one file in WAL mode, one writer connection behind a mutex and a pool of readers.
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "server/sql.h"

namespace server {
namespace {

constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS accounts(
  user_id TEXT PRIMARY KEY, name TEXT NOT NULL, icon INTEGER NOT NULL DEFAULT 0,
  gem INTEGER NOT NULL DEFAULT 0, date_joined TEXT NOT NULL, last_login TEXT NOT NULL, secret_hash TEXT)
  WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS leagues(
  id TEXT PRIMARY KEY, type TEXT NOT NULL, number INTEGER NOT NULL UNIQUE, members INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS standings(
  seq INTEGER PRIMARY KEY AUTOINCREMENT, user_id TEXT NOT NULL UNIQUE REFERENCES accounts(user_id),
  league_id TEXT NOT NULL REFERENCES leagues(id), score INTEGER NOT NULL, joined TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS standings_by_league ON standings(league_id, score DESC, seq);
CREATE INDEX IF NOT EXISTS standings_by_score ON standings(score DESC, seq);
CREATE TABLE IF NOT EXISTS matches(
  id TEXT PRIMARY KEY, host_id TEXT NOT NULL REFERENCES accounts(user_id), created TEXT NOT NULL,
  modified TEXT NOT NULL, finished INTEGER NOT NULL DEFAULT 0) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS seats(
  match_id TEXT NOT NULL REFERENCES matches(id), position INTEGER NOT NULL, user_id TEXT NOT NULL,
  score INTEGER, PRIMARY KEY(match_id, position)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS seats_by_user ON seats(user_id, match_id);
)SQL";

class SqliteConnection final : public SqlConnection {
 public:
  // `uri`: `path` is an SQLite URI (the in-memory database); a plain path never is.
  explicit SqliteConnection(const std::string& path, bool uri = false) {
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | (uri ? SQLITE_OPEN_URI : 0);
    if (sqlite3_open_v2(path.c_str(), &_db, flags, nullptr) != SQLITE_OK) {
      std::string msg = _db ? sqlite3_errmsg(_db) : "out of memory";
      sqlite3_close(_db);
      _db = nullptr;
      throw SqlError("cannot open SQLite database " + path + ": " + msg, false);
    }
    sqlite3_extended_result_codes(_db, 1);
    // Other processes on the same file wait instead of failing at once.
    sqlite3_busy_timeout(_db, 5000);
    // WAL with NORMAL sync: a commit is in the log before the call returns, so a killed process loses
    // nothing that was answered; only a power cut can drop the last commits (never corrupting the file).
    Exec(
        "PRAGMA page_size=1024; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;"
        "PRAGMA cache_size=-32768; PRAGMA mmap_size=1073741824; PRAGMA temp_store=MEMORY;");
  }
  ~SqliteConnection() override {
    for (auto& [_, stmt] : _statements) sqlite3_finalize(stmt);
    sqlite3_close(_db);
  }
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  sqlite3* handle() { return _db; }

  void Exec(std::string_view sql) override {
    char* err = nullptr;
    const std::string text(sql);
    if (sqlite3_exec(_db, text.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : sqlite3_errmsg(_db);
      sqlite3_free(err);
      throw SqlError("SQLite: " + msg, false);
    }
  }

  SqlRows Query(const char* sql, const std::vector<SqlParam>& params) override {
    sqlite3_stmt* stmt = Prepare(sql);
    struct Reset {
      sqlite3_stmt* s;
      ~Reset() {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
      }
    } reset{stmt};
    for (std::size_t i = 0; i < params.size(); ++i) {
      const std::string name = "$" + std::to_string(i + 1);
      const int index = sqlite3_bind_parameter_index(stmt, name.c_str());
      if (index == 0) continue;
      int rc;
      if (const auto* text = std::get_if<std::string_view>(&params[i])) {
        rc = sqlite3_bind_text(stmt, index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
      } else {
        rc = sqlite3_bind_int64(stmt, index, std::get<int64_t>(params[i]));
      }
      if (rc != SQLITE_OK) Fail();
    }
    SqlRows out;
    const int columns = sqlite3_column_count(stmt);
    for (;;) {
      const int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) Fail();
      auto& row = out.rows.emplace_back();
      row.reserve(static_cast<std::size_t>(columns));
      for (int c = 0; c < columns; ++c) {
        if (sqlite3_column_type(stmt, c) == SQLITE_NULL) {
          row.emplace_back(std::nullopt);
        } else {
          const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
          row.emplace_back(std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, c))));
        }
      }
    }
    out.affected = sqlite3_changes64(_db);
    return out;
  }

 private:
  sqlite3_stmt* Prepare(const char* sql) {
    auto it = _statements.find(sql);
    if (it != _statements.end()) return it->second;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) Fail();
    _statements.emplace(sql, stmt);
    return stmt;
  }

  [[noreturn]] void Fail() {
    const int code = sqlite3_extended_errcode(_db);
    const bool busy = (code & 0xFF) == SQLITE_BUSY || (code & 0xFF) == SQLITE_LOCKED;
    throw SqlError(std::string("SQLite: ") + sqlite3_errmsg(_db), busy);
  }

  sqlite3* _db = nullptr;
  std::unordered_map<const char*, sqlite3_stmt*> _statements;
};

// WAL pages after which the checkpointer copies the log back into the database file.
constexpr int kCheckpointPages = 1000;

class SqliteBackend final : public SqlBackend {
 public:
  SqliteBackend(const std::string& path, bool uri, int readers) : _writer(path, uri), _checkpointer(path, uri) {
    _writer.Exec(kSchema);
    // Files made before accounts had secrets: their accounts get none until a registration claims them.
    if (_writer.Query("SELECT 1 FROM pragma_table_info('accounts') WHERE name = 'secret_hash'", {}).empty())
      _writer.Exec("ALTER TABLE accounts ADD COLUMN secret_hash TEXT");
    for (int i = 0; i < readers; ++i) _readers.push_back(std::make_unique<SqliteConnection>(path, uri));
    for (auto& r : _readers) _free.push_back(r.get());
    // Checkpoints (and their fsyncs) run on their own thread instead of inside a writer's commit.
    sqlite3_wal_hook(_writer.handle(), &SqliteBackend::OnCommit, this);
    _checkpointThread = std::thread([this] { CheckpointLoop(); });
  }

  ~SqliteBackend() override {
    {
      std::lock_guard lock(_checkpointMutex);
      _stop = true;
    }
    _checkpointCv.notify_one();
    _checkpointThread.join();
  }

  SqlLease Read() override {
    std::unique_lock lock(_poolMutex);
    _poolReady.wait(lock, [this] { return !_free.empty(); });
    SqlConnection* c = _free.back();
    _free.pop_back();
    return SqlLease(c, [this](SqlConnection* back) {
      {
        std::lock_guard l(_poolMutex);
        _free.push_back(back);
      }
      _poolReady.notify_one();
    });
  }

  // Group commit: writers that arrive while a transaction runs queue up, and the next leader runs
  // their bodies in one transaction, each in its own savepoint, so one commit serves them all.
  void RunWrite(const std::function<bool(SqlConnection&)>& body) override {
    Job job;
    job.body = &body;
    std::unique_lock lock(_groupMutex);
    _queue.push_back(&job);
    while (!job.done) {
      if (!_leading) {
        Lead(lock);
        break;
      }
      job.wake.wait(lock);
    }
    if (job.error) std::rethrow_exception(job.error);
  }

  // The single writer already serialises every write transaction.
  void LockLeagues(SqlConnection&) override {}

  std::size_t QueuedWrites() override {
    std::lock_guard lock(_groupMutex);
    return _queue.size();
  }

 private:
  struct Job {
    const std::function<bool(SqlConnection&)>* body = nullptr;
    std::exception_ptr error;
    bool done = false;
    std::condition_variable wake;  // each waiter has its own, so a batch wakes only its writers
  };

  // Runs batches while work is queued: handing over to a sleeping thread would leave the database
  // idle while it wakes. Called and returns with `lock` held.
  void Lead(std::unique_lock<std::mutex>& lock) {
    _leading = true;
    for (int round = 0; round < 64 && !_queue.empty(); ++round) {
      std::vector<Job*> batch;
      batch.swap(_queue);
      lock.unlock();
      RunBatch(batch);
      lock.lock();
      for (Job* j : batch) {
        j->done = true;
        j->wake.notify_one();
      }
    }
    _leading = false;
    if (!_queue.empty()) _queue.front()->wake.notify_one();  // the next leader
  }

  // One transaction for the whole batch, each body in its own savepoint: a body that refuses is
  // rolled back to its savepoint, so whatever it wrote before refusing goes with it. When a body
  // throws, the transaction is rolled back and every body runs again alone, so one fault cannot lose
  // the others' work.
  void RunBatch(const std::vector<Job*>& batch) {
    SqliteConnection& c = _writer;
    try {
      c.Query("BEGIN IMMEDIATE", {});
      bool keptAny = false;
      // A body alone in its transaction needs no savepoint: refusing rolls the transaction back.
      const bool alone = batch.size() == 1;
      for (Job* j : batch) {
        if (!alone) c.Query("SAVEPOINT request", {});
        const bool keep = (*j->body)(c);
        if (!alone) {
          if (!keep) c.Query("ROLLBACK TO request", {});
          c.Query("RELEASE request", {});
        }
        keptAny = keep || keptAny;
      }
      c.Query(keptAny ? "COMMIT" : "ROLLBACK", {});
      return;
    } catch (...) {
      RollbackQuietly();
    }
    for (Job* j : batch) {
      try {
        c.Query("BEGIN IMMEDIATE", {});
        c.Query((*j->body)(c) ? "COMMIT" : "ROLLBACK", {});
      } catch (...) {
        j->error = std::current_exception();
        RollbackQuietly();
      }
    }
  }

  void RollbackQuietly() {
    if (sqlite3_get_autocommit(_writer.handle())) return;
    try {
      _writer.Query("ROLLBACK", {});
    } catch (...) {
    }
  }

  static int OnCommit(void* self, sqlite3*, const char*, int pages) {
    auto* backend = static_cast<SqliteBackend*>(self);
    if (pages >= kCheckpointPages) {
      {
        std::lock_guard lock(backend->_checkpointMutex);
        backend->_checkpointWanted = true;
      }
      backend->_checkpointCv.notify_one();
    }
    return SQLITE_OK;
  }

  void CheckpointLoop() {
    std::unique_lock lock(_checkpointMutex);
    while (!_stop) {
      _checkpointCv.wait_for(lock, std::chrono::seconds(1), [this] { return _stop || _checkpointWanted; });
      _checkpointWanted = false;
      lock.unlock();
      sqlite3_wal_checkpoint_v2(_checkpointer.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      lock.lock();
    }
  }

  SqliteConnection _writer;
  std::mutex _groupMutex;
  std::vector<Job*> _queue;
  bool _leading = false;
  std::vector<std::unique_ptr<SqliteConnection>> _readers;
  std::vector<SqlConnection*> _free;
  std::mutex _poolMutex;
  std::condition_variable _poolReady;

  SqliteConnection _checkpointer;
  std::mutex _checkpointMutex;
  std::condition_variable _checkpointCv;
  bool _checkpointWanted = false;
  bool _stop = false;
  std::thread _checkpointThread;
};

}  // namespace

std::unique_ptr<SqlBackend> OpenSqliteBackend(const std::string& path, int readers) {
  readers = readers < 1 ? 1 : readers;
  if (path != kSqliteMemory) return std::make_unique<SqliteBackend>(path, false, readers);
  // One database in this process's memory shared by the backend's connections (the "memdb" file
  // system with a name of its own), gone with the last of them.
  static std::atomic<uint64_t> next{1};
  const std::string uri = "file:/orebound-" + std::to_string(::getpid()) + "-" + std::to_string(next++) + "?vfs=memdb";
  return std::make_unique<SqliteBackend>(uri, true, readers);
}

}  // namespace server
