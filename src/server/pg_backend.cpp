// PostgreSQL: a fixed pool of libpq connections with per-connection prepared statements.
#include <libpq-fe.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <unordered_map>

#include "server/sql.h"

namespace server {
namespace {

constexpr const char* kSchema = R"SQL(
SELECT pg_advisory_lock(7412001);
CREATE TABLE IF NOT EXISTS accounts(
  user_id TEXT PRIMARY KEY, name TEXT NOT NULL, icon INTEGER NOT NULL DEFAULT 0,
  gem INTEGER NOT NULL DEFAULT 0, date_joined TEXT NOT NULL, last_login TEXT NOT NULL);
ALTER TABLE accounts ADD COLUMN IF NOT EXISTS secret_hash TEXT;
CREATE TABLE IF NOT EXISTS leagues(
  id TEXT PRIMARY KEY, type TEXT NOT NULL, number INTEGER NOT NULL UNIQUE, members INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS standings(
  seq BIGSERIAL PRIMARY KEY, user_id TEXT NOT NULL UNIQUE REFERENCES accounts(user_id),
  league_id TEXT NOT NULL REFERENCES leagues(id), score BIGINT NOT NULL, joined TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS standings_by_league ON standings(league_id, score DESC, seq);
CREATE INDEX IF NOT EXISTS standings_by_score ON standings(score DESC, seq);
CREATE TABLE IF NOT EXISTS matches(
  id TEXT PRIMARY KEY, host_id TEXT NOT NULL REFERENCES accounts(user_id), created TEXT NOT NULL,
  modified TEXT NOT NULL, finished INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS seats(
  match_id TEXT NOT NULL REFERENCES matches(id), position INTEGER NOT NULL, user_id TEXT NOT NULL,
  score BIGINT, PRIMARY KEY(match_id, position));
CREATE INDEX IF NOT EXISTS seats_by_user ON seats(user_id, match_id);
SELECT pg_advisory_unlock(7412001);
)SQL";

void IgnoreNotice(void*, const char*) {}

class PgConnection final : public SqlConnection {
 public:
  explicit PgConnection(const std::string& conninfo) : _conn(PQconnectdb(conninfo.c_str())) {
    if (PQstatus(_conn) != CONNECTION_OK) {
      // The message names host and port, never the password.
      std::string msg = _conn ? PQerrorMessage(_conn) : "out of memory";
      PQfinish(_conn);
      _conn = nullptr;
      throw SqlError("cannot connect to PostgreSQL: " + msg, false);
    }
    PQsetNoticeProcessor(_conn, IgnoreNotice, nullptr);
  }
  ~PgConnection() override { PQfinish(_conn); }
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  void Exec(std::string_view sql) override {
    const std::string text(sql);
    Check(PQexec(_conn, text.c_str()));
  }

  SqlRows Query(const char* sql, const std::vector<SqlParam>& params) override {
    const std::string& name = Prepare(sql);
    std::vector<std::string> numbers;
    numbers.reserve(params.size());
    std::vector<const char*> values(params.size());
    std::vector<int> lengths(params.size());
    std::vector<int> formats(params.size(), 0);
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (const auto* text = std::get_if<std::string_view>(&params[i])) {
        // Text parameters must not hold NUL; identifiers and names are checked before they get here.
        values[i] = text->data();
        lengths[i] = static_cast<int>(text->size());
        formats[i] = 1;  // binary format of text is its bytes, so no terminator is needed
      } else {
        numbers.push_back(std::to_string(std::get<int64_t>(params[i])));
      }
    }
    for (std::size_t i = 0, n = 0; i < params.size(); ++i) {
      if (!std::holds_alternative<std::string_view>(params[i])) values[i] = numbers[n++].c_str();
    }
    PGresult* res = PQexecPrepared(_conn, name.c_str(), static_cast<int>(params.size()), values.data(),
                                   lengths.data(), formats.data(), 0);
    return Check(res);
  }

  bool Broken() const { return PQstatus(_conn) != CONNECTION_OK; }
  void Reset() {
    PQreset(_conn);
    _statements.clear();
  }

 private:
  const std::string& Prepare(const char* sql) {
    auto it = _statements.find(sql);
    if (it != _statements.end()) return it->second;
    std::string name = "s" + std::to_string(_statements.size());
    Check(PQprepare(_conn, name.c_str(), sql, 0, nullptr));
    return _statements.emplace(sql, std::move(name)).first->second;
  }

  SqlRows Check(PGresult* res) {
    struct Clear {
      PGresult* r;
      ~Clear() { PQclear(r); }
    } clear{res};
    const ExecStatusType st = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
      const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
      const std::string code = state ? state : "";
      const bool retryable = code == "40001" || code == "40P01";
      throw SqlError("PostgreSQL " + code + ": " + PQerrorMessage(_conn), retryable);
    }
    SqlRows out;
    const int rows = PQntuples(res);
    const int cols = PQnfields(res);
    out.rows.reserve(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) {
      auto& row = out.rows.emplace_back();
      row.reserve(static_cast<std::size_t>(cols));
      for (int c = 0; c < cols; ++c) {
        if (PQgetisnull(res, r, c)) {
          row.emplace_back(std::nullopt);
        } else {
          row.emplace_back(std::string(PQgetvalue(res, r, c), static_cast<std::size_t>(PQgetlength(res, r, c))));
        }
      }
    }
    const char* tuples = PQcmdTuples(res);
    out.affected = (tuples && *tuples) ? std::stoll(tuples) : 0;
    return out;
  }

  PGconn* _conn;
  std::unordered_map<const char*, std::string> _statements;
};

class PgBackend final : public SqlBackend {
 public:
  PgBackend(const std::string& conninfo, int connections) {
    for (int i = 0; i < connections; ++i) _all.push_back(std::make_unique<PgConnection>(conninfo));
    _all.front()->Exec(kSchema);
    for (auto& c : _all) _free.push_back(c.get());
  }

  SqlLease Read() override { return Acquire(); }

  void RunWrite(const std::function<bool(SqlConnection&)>& body) override {
    for (int attempt = 1;; ++attempt) {
      SqlLease c = Acquire();
      c->Exec("BEGIN");
      try {
        const bool keep = body(*c);
        c->Exec(keep ? "COMMIT" : "ROLLBACK");
        return;
      } catch (const SqlError& e) {
        Rollback(*c);
        // Serialisation failures and deadlocks are the database asking for another run.
        if (!e.retryable() || attempt >= 5) throw;
      } catch (...) {
        Rollback(*c);
        throw;
      }
    }
  }

  void LockLeagues(SqlConnection& c) override { c.Exec("SELECT pg_advisory_xact_lock(7412002)"); }

 private:
  static void Rollback(SqlConnection& c) {
    try {
      c.Exec("ROLLBACK");
    } catch (const std::exception&) {
    }
  }

  SqlLease Acquire() {
    std::unique_lock lock(_mutex);
    if (!_ready.wait_for(lock, std::chrono::seconds(10), [this] { return !_free.empty(); }))
      throw SqlError("no free PostgreSQL connection", false);
    PgConnection* c = _free.back();
    _free.pop_back();
    lock.unlock();
    if (c->Broken()) c->Reset();
    return SqlLease(c, [this](SqlConnection* back) {
      {
        std::lock_guard l(_mutex);
        _free.push_back(static_cast<PgConnection*>(back));
      }
      _ready.notify_one();
    });
  }

  std::vector<std::unique_ptr<PgConnection>> _all;
  std::vector<PgConnection*> _free;
  std::mutex _mutex;
  std::condition_variable _ready;
};

}  // namespace

std::unique_ptr<SqlBackend> OpenPostgresBackend(const std::string& conninfo, int connections) {
  return std::make_unique<PgBackend>(conninfo, connections < 1 ? 1 : connections);
}

}  // namespace server
