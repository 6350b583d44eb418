#pragma once
// The endpoints: routes a request to the store and builds the JSON answer. Knows nothing of sockets.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "server/store.h"

namespace spdlog {
class logger;
}

namespace server {

// Largest request body accepted; a larger one is answered 413.
inline constexpr std::size_t kMaxBodyBytes = 16 * 1024;
// Most seats a match may register.
inline constexpr std::size_t kMaxSeats = 16;
// Largest score one match may credit to a player.
inline constexpr int64_t kMaxMatchScore = 1000000;

struct ApiRequest {
  std::string_view method;
  std::string_view target;
  std::string_view contentType;
  std::string_view body;
  std::string_view authorization;  // the Authorization header, empty when there is none
};

struct ApiResponse {
  int status = 200;
  std::string body;         // JSON
  std::string_view allow;   // methods for a 405
  bool challenge = false;   // a 401: the answer names the Bearer scheme in WWW-Authenticate
};

// An `APIError` body.
std::string ErrorBody(int status, std::string_view detail);

class Api {
 public:
  Api(Store& store, std::shared_ptr<spdlog::logger> log);

  // Thread-safe; never throws. May wait for the store.
  ApiResponse Handle(const ApiRequest& req);
  // The answer when it needs no store (a health check, a cached account or top chart); nullopt
  // otherwise. Never waits for the store, so event loops may call it. Thread-safe; never throws.
  std::optional<ApiResponse> Answer(const ApiRequest& req);

 private:
  ApiResponse Route(const ApiRequest& req);
  ApiResponse GetAccount(std::string_view id);
  ApiResponse RegisterAccount(const ApiRequest& req);
  ApiResponse RegisterLeague(std::string_view id, const ApiRequest& req);
  ApiResponse GetStanding(std::string_view id);
  ApiResponse LeagueBoard(std::string_view id);
  ApiResponse TopChart();
  ApiResponse RegisterMatch(std::string_view id, const ApiRequest& req);
  ApiResponse FinishMatch(std::string_view id, const ApiRequest& req);
  ApiResponse History(std::string_view id);
  // The hash of the request's Bearer secret, empty without one: what an owned write checks.
  static std::string ProofOf(const ApiRequest& req);
  // The 401 for an owned write the store refused with `detail`.
  static ApiResponse Unauthorized(const ApiRequest& req, const std::string& detail);

  // Account bodies by identifier. An entry read from the store is kept only when no write touched
  // accounts while it was read, so a cached body is never older than the last answered write.
  struct AccountShard {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<const std::string>> bodies;
  };
  AccountShard& ShardOf(std::string_view id);
  void ForgetAccount(std::string_view id);

  Store& _store;
  std::shared_ptr<spdlog::logger> _log;
  static constexpr std::size_t kShards = 64;
  static constexpr std::size_t kShardCapacity = 4096;
  AccountShard _accounts[kShards];
  std::atomic<uint64_t> _accountWrites{0};

  // The top chart body and the count of standings writes it was built after. One request at a time
  // rebuilds it, outside the lock; the others wait for that rebuild.
  std::atomic<uint64_t> _standingWrites{0};
  std::mutex _topMutex;
  std::condition_variable _topBuilt;
  bool _topBuilding = false;
  uint64_t _topBuiltAt = ~uint64_t{0};
  std::shared_ptr<const std::string> _topBody;
};

}  // namespace server
