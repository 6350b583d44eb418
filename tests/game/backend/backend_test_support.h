#pragma once
// What the backend client tests share: the real backend started on a free loopback port, a scripted
// responder for answers the real backend never gives, a world holding the service clients, and a
// recording analytics sink.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "game/backend/account_manager.h"
#include "game/backend/analytics.h"
#include "game/backend/league_manager.h"
#include "game/backend/lobby_manager.h"
#include "game/backend/requests.h"
#include "support/files.h"
#include "support/test_world.h"

namespace backend_testing {

// orebound-backend on 127.0.0.1, an ephemeral port and a fresh SQLite file; stopped when destroyed.
class BackendProcess {
 public:
  BackendProcess();
  ~BackendProcess();
  BackendProcess(const BackendProcess&) = delete;
  BackendProcess& operator=(const BackendProcess&) = delete;

  bool Running() const { return _port != 0; }
  std::string BaseURL() const { return "http://127.0.0.1:" + std::to_string(_port); }

 private:
  testing_support::TempDir _dir{"orebound-backend-test"};
  pid_t _pid = -1;
  int _stdout = -1;
  uint16_t _port = 0;
};

struct SeenRequest {
  std::string requestLine;  // "POST /league/register/x HTTP/1.1"
  std::string headers;      // the header lines, lower-cased names
  std::string body;
};

// Opened on one thread, waited for on another: a scripted answer held back until the test is ready.
class Latch {
 public:
  void Open() {
    std::lock_guard lock(_mutex);
    _open = true;
    _changed.notify_all();
  }
  // False when `seconds` pass first (a guard against a hang only).
  bool Wait(double seconds = 60.0) {
    std::unique_lock lock(_mutex);
    return _changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return _open; });
  }

 private:
  std::mutex _mutex;
  std::condition_variable _changed;
  bool _open = false;
};

// A loopback HTTP responder: every connection gets one answer, made by `answer` from the request
// on a thread of its own (an answer may take its time), then is closed.
class ScriptedResponder {
 public:
  using Answer = std::function<std::string(const SeenRequest&)>;
  explicit ScriptedResponder(Answer answer);
  ~ScriptedResponder();
  ScriptedResponder(const ScriptedResponder&) = delete;
  ScriptedResponder& operator=(const ScriptedResponder&) = delete;

  std::string BaseURL() const { return "http://127.0.0.1:" + std::to_string(_port); }
  std::vector<SeenRequest> Seen() const;

  // A whole response with "Content-Length" and "Connection: close".
  static std::string Response(int status, const std::string& reason, const std::string& body,
                              const std::string& contentType = "application/json");
  // The same answer to every request.
  static Answer Always(std::string response);

 private:
  void Serve();
  void Handle(int client);

  Answer _answer;
  int _listener = -1;
  uint16_t _port = 0;
  std::atomic<bool> _stop{false};
  mutable std::mutex _mutex;
  std::vector<SeenRequest> _seen;
  std::vector<std::thread> _connections;  // used by the serving thread only
  std::thread _thread;
};

// A loopback port with nothing listening on it.
std::string UnreachableBaseURL();

// Analytics reports as short texts: "started:<level>", "finished:<completed>:<score>:<level>",
// "design:<name>", "error:<severity>:<message>".
class RecordingAnalytics final : public Analytics {
 public:
  std::vector<std::string> events;
  void GameStarted(const std::optional<std::string>& level) override;
  void GameFinished(bool completed, int score, const std::optional<std::string>& level) override;
  void DesignEvent(std::string_view eventName) override;
  void ErrorEvent(AnalyticsSeverity severity, std::string_view message) override;
  size_t Count(const std::string& event) const;
};

// Collects what a callback of one record type received.
template <class T>
struct Got {
  std::vector<T> values;
  std::function<void(const T&)> Callback() {
    return [this](const T& v) { values.push_back(v); };
  }
  bool Any() const { return !values.empty(); }
  const T& Last() const { return values.back(); }
};

// Decodes an application/x-www-form-urlencoded body into its pairs, in order.
std::vector<std::pair<std::string, std::string>> DecodeForm(const std::string& body);

// A world with one object carrying Requests and the three service clients, pointed at `baseURL`.
class ClientWorld {
 public:
  explicit ClientWorld(const std::string& baseURL);

  testing_support::TestWorld tw;
  RecordingAnalytics* analytics;
  Requests* requests;
  AccountManager* account;
  LeagueManager* league;
  LobbyManager* lobby;

  engine::Log& log() { return tw.log(); }
  // Steps frames until `done` holds; false after `seconds` of real time (a guard against a hang).
  bool StepUntil(const std::function<bool()>& done, double seconds = 60.0);
  // Steps until no transfer is left, then a few frames more; false on time-out.
  bool Settle(double seconds = 60.0);
  // Log lines of error level that start with `prefix`.
  size_t ErrorLines(std::string_view prefix);
};

}  // namespace backend_testing
