#pragma once
// The backend's records and the storage interface that the SQLite and PostgreSQL stores implement.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

// Seats with this identifier belong to bots: they take no score and have no account.
inline constexpr std::string_view kBotUserID = "BOT";
// Players per league.
inline constexpr int kLeagueCapacity = 50;
// Entries of the global top chart.
inline constexpr int kTopChartSize = 100;
// Entries of a match history.
inline constexpr int kHistorySize = 100;

struct Account {
  std::string userID;
  std::string name;
  std::string dateJoined;
  std::string lastLogin;
  int icon = 0;
  int gem = 0;
};

struct League {
  std::string id;
  std::string type;
  int number = 0;
};

// One player's standing. `rank` is the place in the league, or the global place in the top chart.
struct Standing {
  std::string userID;
  std::string name;
  int icon = 0;
  int64_t score = 0;
  int rank = 0;
  League league;
};

struct Match {
  std::string id;
  std::string hostID;
  std::string created;
  std::string modified;
  std::vector<std::string> seats;  // account identifiers in lobby order; "BOT" for bots
  bool finished = false;
};

struct PlayerResult {
  std::string userID;
  int64_t score = 0;
};

// One finished match in a player's history: the player's score and place among the match's humans.
struct HistoryEntry {
  std::string matchID;
  std::string finished;
  int64_t score = 0;
  int place = 0;
};

enum class StoreError {
  kNone,
  kNotFound,  // the account, league or match does not exist
  kConflict,  // exists already / finished already
  kRefused,   // the request breaks a rule; `detail` says which
  kUnauthorized,  // an owned write without the owner's secret
};

// For a write an account owns: the hash of the secret the request presented (empty when it
// presented none). The write is refused with kUnauthorized unless it equals the owner's. nullopt
// is an in-process caller that acts for the store's owner (seeding, tools).
using OwnerProof = std::optional<std::string_view>;

template <typename T>
struct Outcome {
  std::optional<T> value;
  StoreError error = StoreError::kNone;
  std::string detail;

  static Outcome Ok(T v) { return Outcome{std::move(v), StoreError::kNone, {}}; }
  static Outcome Fail(StoreError e, std::string d) { return Outcome{std::nullopt, e, std::move(d)}; }
  bool ok() const { return error == StoreError::kNone; }
};

// Every operation is atomic. Faults of the database are thrown as std::exception and become 500s.
// Inputs are validated by the caller (identifiers, names, scores); the store enforces the rules that
// need its data (existence, seats, finished matches).
class Store {
 public:
  virtual ~Store() = default;

  virtual std::optional<Account> GetAccount(std::string_view userID) = 0;
  // A new account owned by the device that holds the secret hashed as `secretHash` (empty: none).
  // An account made before accounts had secrets is claimed instead: it takes `secretHash` and keeps
  // its name. kConflict when the identifier is taken by an account with a secret.
  virtual Outcome<Account> CreateAccount(std::string_view userID, std::string_view name, std::string_view now,
                                         std::string_view secretHash) = 0;
  // Puts the player into the first league with room (a new league when all are full).
  // kNotFound for an unknown account, kConflict when already in a league.
  // Owned by the account.
  virtual Outcome<Standing> JoinLeague(std::string_view userID, std::string_view now,
                                       OwnerProof proof = std::nullopt) = 0;
  // The player's standing with the league rank; nullopt when not in a league.
  virtual std::optional<Standing> GetStanding(std::string_view userID) = 0;
  // The league's players in rank order; nullopt for an unknown league.
  virtual std::optional<std::vector<Standing>> LeagueBoard(std::string_view leagueID) = 0;
  // The best `limit` players over all leagues, with global ranks.
  virtual std::vector<Standing> TopChart(int limit) = 0;

  // A new match with an unguessable identifier. kNotFound (detail names the identifier) when the host
  // or a human seat has no account.
  // Owned by the host.
  virtual Outcome<Match> CreateMatch(std::string_view hostID, const std::vector<std::string>& seats,
                                     std::string_view now, OwnerProof proof = std::nullopt) = 0;
  virtual std::optional<Match> GetMatch(std::string_view matchID) = 0;
  // Applies the results once: kNotFound for an unknown match, kConflict when it was finished before,
  // kRefused for a result whose player holds no seat. Results of bot seats are dropped. Seated humans
  // without a league join one. Answers the standings of the match's humans in seat order. Owned by
  // the host that registered the match.
  virtual Outcome<std::vector<Standing>> FinishMatch(std::string_view matchID,
                                                     const std::vector<PlayerResult>& results, std::string_view now,
                                                     OwnerProof proof = std::nullopt) = 0;
  // The player's finished matches, newest first; nullopt for an unknown account.
  virtual std::optional<std::vector<HistoryEntry>> History(std::string_view userID, int limit) = 0;
};

// Opens the store named by `url`: "sqlite:PATH" or "postgresql://…" / "postgres://…".
// `connections` sizes the PostgreSQL pool and the SQLite reader pool. Throws on failure.
std::unique_ptr<Store> OpenStore(const std::string& url, int connections);

}  // namespace server
