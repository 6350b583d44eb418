#pragma once
// One world's HTTP client: non-blocking transfers driven once a frame by a frame hook. The HTTP
// library stays inside http_client.cpp; callers see plain requests and results.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace engine {

class World;

enum class HttpOutcome {
  InProgress,
  Success,              // an answer with a status below 400
  ProtocolError,        // an answer with a status of 400 or above
  ConnectionError,      // no answer: refused, unreachable, name not resolved, connect timed out, cut off
  DataProcessingError,  // the answer could not be taken in (for example a body over the size bound)
};

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  // Sent as "Authorization: Bearer <token>" when not empty. A secret: never logged.
  std::string bearerToken;
  // POST only: the body and its content type.
  std::string body;
  std::string contentType;
  // 0 leaves the library's own connect time-out.
  double connectTimeoutSeconds = 0.0;
};

struct HttpResponse {
  HttpOutcome outcome = HttpOutcome::InProgress;
  long status = 0;
  std::string body;
  // What went wrong, in the library's words; for a protocol error the status line.
  std::string error;
};

// Bodies larger than this are refused as a data-processing error.
inline constexpr std::size_t kMaxResponseBytes = 4u << 20;

namespace detail {
struct HttpCore;
}

// A started transfer. Destroying it abandons the transfer and frees it. It may outlive its client;
// it then never finishes.
class HttpTransfer {
 public:
  HttpTransfer(std::weak_ptr<detail::HttpCore> core, uint64_t id) : _core(std::move(core)), _id(id) {}
  ~HttpTransfer();
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  bool Finished() const;
  // Finished, and no transfer that finished earlier is still waiting to be taken: answers are
  // handed on in the order they arrived. A finished transfer that is neither taken nor destroyed
  // therefore holds back the ones after it.
  bool Ready() const;
  // The result once Finished(); taking it frees the transfer's place in the arrival order.
  HttpResponse Take();

 private:
  std::weak_ptr<detail::HttpCore> _core;
  uint64_t _id;
};

class HttpClient {
 public:
  // The world's client, made on first use; it polls in the world's RunnerUpdate phase.
  static HttpClient& Of(World& world);

  explicit HttpClient(World& world);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Starts a transfer; a request that cannot even be set up finishes at the next poll with a
  // connection error.
  std::unique_ptr<HttpTransfer> Start(const HttpRequest& request);

  // Moves every transfer along without blocking and records those that finished.
  void Poll();
  // Blocks up to `milliseconds` until a transfer has something to do (for loops and tests that
  // step a world until answers arrive).
  void Wait(int milliseconds);
  // Transfers started and not yet freed.
  std::size_t Active() const;
  // Transfers started and not yet finished (their answers still to come).
  std::size_t Unfinished() const;

 private:
  World& _world;
  uint64_t _hook = 0;
  std::shared_ptr<detail::HttpCore> _core;
};

}  // namespace engine
