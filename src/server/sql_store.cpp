// The store on top of the SQL layer; the same statements run on SQLite and PostgreSQL.
#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include "server/sql.h"
#include "server/store.h"
#include "server/text.h"

namespace server {

const std::string& SqlRows::Text(std::size_t row, std::size_t col) const {
  static const std::string kEmpty;
  const auto& v = rows.at(row).at(col);
  return v ? *v : kEmpty;
}

int64_t SqlRows::Int(std::size_t row, std::size_t col) const {
  const std::string& s = Text(row, col);
  int64_t v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) throw SqlError("not an integer column: '" + s + "'", false);
  return v;
}

namespace {

// Scores are shown as 32-bit numbers; sums stop there.
constexpr int64_t kMaxScore = 2147483647;

constexpr const char* kGetAccount =
    "SELECT user_id, name, icon, gem, date_joined, last_login FROM accounts WHERE user_id = $1";
constexpr const char* kInsertAccount =
    "INSERT INTO accounts(user_id, name, icon, gem, date_joined, last_login, secret_hash) "
    "VALUES ($1, $2, 0, 0, $3, $3, NULLIF($4, '')) ON CONFLICT (user_id) DO NOTHING";
constexpr const char* kClaimAccount =
    "UPDATE accounts SET secret_hash = $2 WHERE user_id = $1 AND secret_hash IS NULL AND $2 <> ''";
constexpr const char* kAccountSecret = "SELECT COALESCE(secret_hash, '') FROM accounts WHERE user_id = $1";
constexpr const char* kMatchToFinish =
    "SELECT m.finished, COALESCE(a.secret_hash, '') FROM matches m JOIN accounts a ON a.user_id = m.host_id "
    "WHERE m.id = $1";
constexpr const char* kAccountExists = "SELECT 1 FROM accounts WHERE user_id = $1";
constexpr const char* kStandingExists = "SELECT 1 FROM standings WHERE user_id = $1";
constexpr const char* kLeagueWithRoom = "SELECT id FROM leagues WHERE members < $1 ORDER BY number LIMIT 1";
constexpr const char* kNextLeagueNumber = "SELECT COALESCE(MAX(number), 0) + 1 FROM leagues";
constexpr const char* kInsertLeague = "INSERT INTO leagues(id, type, number, members) VALUES ($1, $2, $3, 0)";
constexpr const char* kAddLeagueMember = "UPDATE leagues SET members = members + 1 WHERE id = $1";
constexpr const char* kInsertStanding =
    "INSERT INTO standings(user_id, league_id, score, joined) VALUES ($1, $2, 0, $3)";
constexpr const char* kGetStanding =
    "SELECT s.user_id, a.name, a.icon, s.score, l.id, l.type, l.number, "
    "(SELECT COUNT(*) FROM standings o WHERE o.league_id = s.league_id AND "
    "(o.score > s.score OR (o.score = s.score AND o.seq < s.seq))) + 1 "
    "FROM standings s JOIN accounts a ON a.user_id = s.user_id JOIN leagues l ON l.id = s.league_id "
    "WHERE s.user_id = $1";
constexpr const char* kLeagueBoard =
    "SELECT s.user_id, a.name, a.icon, s.score, l.id, l.type, l.number "
    "FROM standings s JOIN accounts a ON a.user_id = s.user_id JOIN leagues l ON l.id = s.league_id "
    "WHERE s.league_id = $1 ORDER BY s.score DESC, s.seq";
constexpr const char* kTopChart =
    "SELECT s.user_id, a.name, a.icon, s.score, l.id, l.type, l.number "
    "FROM standings s JOIN accounts a ON a.user_id = s.user_id JOIN leagues l ON l.id = s.league_id "
    "ORDER BY s.score DESC, s.seq LIMIT $1";
constexpr const char* kInsertMatch =
    "INSERT INTO matches(id, host_id, created, modified, finished) VALUES ($1, $2, $3, $3, 0) "
    "ON CONFLICT (id) DO NOTHING";
constexpr const char* kInsertSeat = "INSERT INTO seats(match_id, position, user_id) VALUES ($1, $2, $3)";
constexpr const char* kGetMatch = "SELECT id, host_id, created, modified, finished FROM matches WHERE id = $1";
constexpr const char* kGetSeats = "SELECT position, user_id FROM seats WHERE match_id = $1 ORDER BY position";
constexpr const char* kGetSeatsAndLeagues =
    "SELECT position, user_id, CASE WHEN EXISTS (SELECT 1 FROM standings t WHERE t.user_id = seats.user_id) "
    "THEN 1 ELSE 0 END FROM seats WHERE match_id = $1 ORDER BY position";
constexpr const char* kTouchSeatedAccounts =
    "UPDATE accounts SET last_login = $2 WHERE user_id IN (SELECT user_id FROM seats WHERE match_id = $1)";
constexpr const char* kMatchStandings =
    "SELECT s.user_id, a.name, a.icon, s.score, l.id, l.type, l.number, "
    "(SELECT COUNT(*) FROM standings o WHERE o.league_id = s.league_id AND "
    "(o.score > s.score OR (o.score = s.score AND o.seq < s.seq))) + 1 "
    "FROM standings s JOIN accounts a ON a.user_id = s.user_id JOIN leagues l ON l.id = s.league_id "
    "WHERE s.user_id IN (SELECT user_id FROM seats WHERE match_id = $1)";
constexpr const char* kClaimMatch =
    "UPDATE matches SET finished = 1, modified = $2 WHERE id = $1 AND finished = 0";
constexpr const char* kAddScore =
    "UPDATE standings SET score = CASE WHEN score + $2 > $3 THEN $3 ELSE score + $2 END WHERE user_id = $1";
constexpr const char* kSetSeatScore = "UPDATE seats SET score = $3 WHERE match_id = $1 AND position = $2";
constexpr const char* kHistory =
    "SELECT m.id, m.modified, COALESCE(s.score, 0), "
    "(SELECT COUNT(*) FROM seats o WHERE o.match_id = s.match_id AND o.user_id <> 'BOT' AND "
    "COALESCE(o.score, 0) > COALESCE(s.score, 0)) + 1 "
    "FROM seats s JOIN matches m ON m.id = s.match_id WHERE s.user_id = $1 AND m.finished = 1 "
    "ORDER BY m.modified DESC, m.id LIMIT $2";

int ToInt(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

Standing StandingFromRow(const SqlRows& r, std::size_t i, int rank) {
  Standing s;
  s.userID = r.Text(i, 0);
  s.name = r.Text(i, 1);
  s.icon = ToInt(r.Int(i, 2));
  s.score = r.Int(i, 3);
  s.league.id = r.Text(i, 4);
  s.league.type = r.Text(i, 5);
  s.league.number = ToInt(r.Int(i, 6));
  s.rank = rank;
  return s;
}

class SqlStore final : public Store {
 public:
  explicit SqlStore(std::unique_ptr<SqlBackend> backend) : _db(std::move(backend)) {}

  std::optional<Account> GetAccount(std::string_view userID) override {
    auto c = _db->Read();
    return ReadAccount(*c, userID);
  }

  Outcome<Account> CreateAccount(std::string_view userID, std::string_view name, std::string_view now,
                                 std::string_view secretHash) override {
    return InWrite<Account>([&](SqlConnection& c) {
      if (c.Query(kInsertAccount, {userID, name, now, secretHash}).affected == 0 &&
          c.Query(kClaimAccount, {userID, secretHash}).affected == 0)
        return Outcome<Account>::Fail(StoreError::kConflict, "account exists");
      return Outcome<Account>::Ok(*ReadAccount(c, userID));
    });
  }

  Outcome<Standing> JoinLeague(std::string_view userID, std::string_view now, OwnerProof proof) override {
    return InWrite<Standing>([&](SqlConnection& c) {
      const SqlRows owner = c.Query(kAccountSecret, {userID});
      if (owner.empty()) return Outcome<Standing>::Fail(StoreError::kNotFound, "unknown account");
      if (std::string why; !Owns(owner.Text(0, 0), proof, why))
        return Outcome<Standing>::Fail(StoreError::kUnauthorized, why);
      _db->LockLeagues(c);
      if (!c.Query(kStandingExists, {userID}).empty())
        return Outcome<Standing>::Fail(StoreError::kConflict, "already in a league");
      Join(c, userID, now);
      return Outcome<Standing>::Ok(*ReadStanding(c, userID));
    });
  }

  std::optional<Standing> GetStanding(std::string_view userID) override {
    auto c = _db->Read();
    return ReadStanding(*c, userID);
  }

  std::optional<std::vector<Standing>> LeagueBoard(std::string_view leagueID) override {
    auto c = _db->Read();
    const SqlRows r = c->Query(kLeagueBoard, {leagueID});
    if (r.empty()) return std::nullopt;  // leagues are made by a join, so they are never empty
    return Board(r);
  }

  std::vector<Standing> TopChart(int limit) override {
    auto c = _db->Read();
    return Board(c->Query(kTopChart, {int64_t{limit}}));
  }

  Outcome<Match> CreateMatch(std::string_view hostID, const std::vector<std::string>& seats, std::string_view now,
                             OwnerProof proof) override {
    return InWrite<Match>([&](SqlConnection& c) {
      const SqlRows owner = c.Query(kAccountSecret, {hostID});
      if (owner.empty()) return Outcome<Match>::Fail(StoreError::kNotFound, std::string(hostID));
      if (std::string why; !Owns(owner.Text(0, 0), proof, why))
        return Outcome<Match>::Fail(StoreError::kUnauthorized, why);
      for (const auto& seat : seats) {
        if (seat != kBotUserID && c.Query(kAccountExists, {seat}).empty())
          return Outcome<Match>::Fail(StoreError::kNotFound, seat);
      }
      Match m;
      m.hostID = hostID;
      m.created = m.modified = now;
      m.seats = seats;
      do {
        m.id = NewRandomId();
      } while (c.Query(kInsertMatch, {m.id, hostID, now}).affected == 0);
      for (std::size_t i = 0; i < seats.size(); ++i)
        c.Query(kInsertSeat, {m.id, static_cast<int64_t>(i), seats[i]});
      return Outcome<Match>::Ok(std::move(m));
    });
  }

  std::optional<Match> GetMatch(std::string_view matchID) override {
    auto c = _db->Read();
    const SqlRows r = c->Query(kGetMatch, {matchID});
    if (r.empty()) return std::nullopt;
    Match m;
    m.id = r.Text(0, 0);
    m.hostID = r.Text(0, 1);
    m.created = r.Text(0, 2);
    m.modified = r.Text(0, 3);
    m.finished = r.Int(0, 4) != 0;
    const SqlRows s = c->Query(kGetSeats, {matchID});
    for (std::size_t i = 0; i < s.rows.size(); ++i) m.seats.push_back(s.Text(i, 1));
    return m;
  }

  Outcome<std::vector<Standing>> FinishMatch(std::string_view matchID, const std::vector<PlayerResult>& results,
                                             std::string_view now, OwnerProof proof) override {
    using Out = Outcome<std::vector<Standing>>;
    return InWrite<std::vector<Standing>>([&](SqlConnection& c) {
      // Every check comes before the first write: a refused finish leaves nothing behind.
      const SqlRows match = c.Query(kMatchToFinish, {matchID});
      if (match.empty()) return Out::Fail(StoreError::kNotFound, "unknown match");
      if (std::string why; !Owns(match.Text(0, 1), proof, why)) return Out::Fail(StoreError::kUnauthorized, why);
      if (match.Int(0, 0) != 0) return Out::Fail(StoreError::kConflict, "match already finished");
      const SqlRows seatRows = c.Query(kGetSeatsAndLeagues, {matchID});
      std::map<std::string, int64_t, std::less<>> seatOf;  // human player -> seat position
      std::vector<std::string> humans;                     // seat order
      bool hasBot = false;
      bool needsLeague = false;
      for (std::size_t i = 0; i < seatRows.rows.size(); ++i) {
        const std::string& user = seatRows.Text(i, 1);
        if (user == kBotUserID) {
          hasBot = true;
        } else if (seatOf.emplace(user, seatRows.Int(i, 0)).second) {
          humans.push_back(user);
          needsLeague = needsLeague || seatRows.Int(i, 2) == 0;
        }
      }
      std::map<std::string, int64_t, std::less<>> scoreOf;
      for (const auto& r : results) {
        if (r.userID == kBotUserID) {
          if (!hasBot) return Out::Fail(StoreError::kRefused, "match has no bot seat");
          continue;
        }
        if (!seatOf.contains(r.userID))
          return Out::Fail(StoreError::kRefused, "player " + r.userID + " holds no seat in this match");
        if (!scoreOf.emplace(r.userID, r.score).second)
          return Out::Fail(StoreError::kRefused, "player " + r.userID + " has two results");
      }
      // The claim is the guard: of concurrent finishes only one sees its update change the row.
      if (c.Query(kClaimMatch, {matchID, now}).affected == 0)
        return Out::Fail(StoreError::kConflict, "match already finished");
      if (needsLeague) {
        _db->LockLeagues(c);
        for (const auto& h : humans) {
          if (c.Query(kStandingExists, {h}).empty()) Join(c, h, now);
        }
      }
      // Rows are updated in key order so concurrent finishes do not deadlock.
      for (const auto& [user, score] : scoreOf) {
        c.Query(kAddScore, {user, score, kMaxScore});
        c.Query(kSetSeatScore, {matchID, seatOf.find(user)->second, score});
      }
      c.Query(kTouchSeatedAccounts, {matchID, now});
      const SqlRows standingRows = c.Query(kMatchStandings, {matchID});
      std::map<std::string, Standing, std::less<>> byUser;
      for (std::size_t i = 0; i < standingRows.rows.size(); ++i)
        byUser.emplace(standingRows.Text(i, 0), StandingFromRow(standingRows, i, ToInt(standingRows.Int(i, 7))));
      std::vector<Standing> standings;
      for (const auto& h : humans) standings.push_back(byUser.at(h));
      return Out::Ok(std::move(standings));
    });
  }

  std::optional<std::vector<HistoryEntry>> History(std::string_view userID, int limit) override {
    auto c = _db->Read();
    if (c->Query(kAccountExists, {userID}).empty()) return std::nullopt;
    const SqlRows r = c->Query(kHistory, {userID, int64_t{limit}});
    std::vector<HistoryEntry> out;
    for (std::size_t i = 0; i < r.rows.size(); ++i)
      out.push_back({r.Text(i, 0), r.Text(i, 1), r.Int(i, 2), ToInt(r.Int(i, 3))});
    return out;
  }

 private:
  template <typename T, typename F>
  Outcome<T> InWrite(F&& body) {
    Outcome<T> out;
    _db->RunWrite([&](SqlConnection& c) {
      out = body(c);
      return out.ok();
    });
    return out;
  }

  // Whether `proof` shows the secret whose hash the owner keeps; `why` says what is missing.
  static bool Owns(const std::string& ownerHash, OwnerProof proof, std::string& why) {
    if (!proof) return true;
    if (ownerHash.empty()) {
      why = "the account has no secret yet: registering it again hands one to this device";
      return false;
    }
    if (!SameHash(ownerHash, *proof)) {
      why = "wrong secret for this account";
      return false;
    }
    return true;
  }

  void Join(SqlConnection& c, std::string_view userID, std::string_view now) {
    std::string league;
    const SqlRows room = c.Query(kLeagueWithRoom, {int64_t{kLeagueCapacity}});
    if (!room.empty()) {
      league = room.Text(0, 0);
    } else {
      const int64_t number = c.Query(kNextLeagueNumber, {}).Int(0, 0);
      league = "open-" + std::to_string(number);
      c.Query(kInsertLeague, {league, std::string_view("Open"), number});
    }
    c.Query(kAddLeagueMember, {league});
    c.Query(kInsertStanding, {userID, league, now});
  }

  static std::optional<Account> ReadAccount(SqlConnection& c, std::string_view userID) {
    const SqlRows r = c.Query(kGetAccount, {userID});
    if (r.empty()) return std::nullopt;
    Account a;
    a.userID = r.Text(0, 0);
    a.name = r.Text(0, 1);
    a.icon = ToInt(r.Int(0, 2));
    a.gem = ToInt(r.Int(0, 3));
    a.dateJoined = r.Text(0, 4);
    a.lastLogin = r.Text(0, 5);
    return a;
  }

  static std::optional<Standing> ReadStanding(SqlConnection& c, std::string_view userID) {
    const SqlRows r = c.Query(kGetStanding, {userID});
    if (r.empty()) return std::nullopt;
    return StandingFromRow(r, 0, ToInt(r.Int(0, 7)));
  }

  static std::vector<Standing> Board(const SqlRows& r) {
    std::vector<Standing> out;
    out.reserve(r.rows.size());
    for (std::size_t i = 0; i < r.rows.size(); ++i) out.push_back(StandingFromRow(r, i, static_cast<int>(i) + 1));
    return out;
  }

  std::unique_ptr<SqlBackend> _db;
};

}  // namespace

std::unique_ptr<Store> OpenStore(const std::string& url, int connections) {
  if (url.rfind("sqlite:", 0) == 0) {
    const std::string path = url.substr(7);
    if (path.empty()) throw std::invalid_argument("sqlite: needs a file path");
    return std::make_unique<SqlStore>(OpenSqliteBackend(path, connections));
  }
  if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0)
    return std::make_unique<SqlStore>(OpenPostgresBackend(url, connections));
  throw std::invalid_argument("unknown database URL (use sqlite:PATH or postgresql://...)");
}

}  // namespace server
