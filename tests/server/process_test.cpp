// The real binary: its command line, durability across kill -9 and a clean stop on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "server/http_server.h"
#include "support/files.h"
#include "support/http_client.h"
#include "support/process.h"

namespace server_testing {
namespace {

// The help text goes to a file and is searched for each flag. The refusals check only that the
// exit code is not 0, so the exact code may change.
TEST(BackendBinary, AnswersHelpAndRefusesBadArguments) {
  testing_support::TempDir dir("orebound-cli");
  const std::string log = (dir.path() / "out").string();
  EXPECT_EQ(RunCommand({BackendPath(), "--help"}, log), 0);
  const std::string help = testing_support::ReadFile(log);
  for (const char* flag : {"--bind", "--port", "--db", "--threads", "--log-level"})
    EXPECT_NE(help.find(flag), std::string::npos) << flag;
  // Ports have 16 bits, so 65535 is the largest and 70000 must be refused, not wrapped around to
  // 4464.
  EXPECT_NE(RunCommand({BackendPath(), "--port", "70000"}), 0);
  EXPECT_NE(RunCommand({BackendPath(), "--log-level", "loud"}), 0);
  // Port 0 lets the system pick a free port, so a port already in use cannot be the reason these
  // two runs fail.
  EXPECT_NE(RunCommand({BackendPath(), "--port", "0", "--db", "mysql://x"}), 0);
  EXPECT_NE(RunCommand({BackendPath(), "--port", "0", "--db", "sqlite:" + (dir.path() / "no" / "such" / "db").string()}), 0);
}

// Clients register accounts until the server goes away; every account that was answered 200 must be
// there after a restart on the same file.
void WriteUntilStopped(int signal, int expectedExit) {
  testing_support::TempDir dir("orebound-durable");
  const std::string db = "sqlite:" + (dir.path() / "backend.db").string();
  // Holds just the identifiers whose 200 reached a client. A write cut off before its answer may
  // or may not be in the file, and the test makes no claim about it.
  std::vector<std::string> answered;
  {
    BackendProcess backend({"--port", "0", "--db", db, "--threads", "4", "--log-level", "error"});
    std::mutex mutex;
    std::atomic<int> count{0};
    std::vector<std::thread> writers;
    // Eight clients keep posting with no end of their own, so the signal lands amid running writes
    // once at least 300 have been answered.
    for (int t = 0; t < 8; ++t) {
      writers.emplace_back([&, t] {
        HttpClient c(backend.port());
        for (int i = 0;; ++i) {
          // Thread and counter make each identifier unique, for example w3-17, so no writer runs
          // into a conflict.
          const std::string id = "w" + std::to_string(t) + "-" + std::to_string(i);
          const HttpResult r = c.Post("/account/register", Form({{"user_id", id}, {"name", "Writer"}}));
          // Status 0 means that no response came back, which is how a writer learns that the
          // server is gone and ends its loop.
          if (r.status == 0) return;
          ASSERT_EQ(r.status, 200) << r.body;
          std::lock_guard lock(mutex);
          answered.push_back(id);
          ++count;
        }
      });
    }
    while (count < 300) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    backend.Signal(signal);
    EXPECT_EQ(backend.Wait(), expectedExit);
    // The writers must be joined before the mutex and counter leave scope, and before answered is
    // read without a lock below.
    for (auto& w : writers) w.join();
  }
  BackendProcess again({"--port", "0", "--db", db, "--log-level", "error"});
  HttpClient c(again.port());
  for (const auto& id : answered) ASSERT_EQ(c.Get("/account/" + id).status, 200) << id << " was answered but lost";
}

// A process killed by a signal is reported as 128 plus the signal number, here 128 + 9 = 137.
TEST(BackendBinary, EveryAnsweredWriteSurvivesKill9) { WriteUntilStopped(SIGKILL, 128 + SIGKILL); }

TEST(BackendBinary, SigtermFinishesRequestsInFlightAndExitsCleanly) { WriteUntilStopped(SIGTERM, 0); }

TEST(BackendBinary, SigtermClosesIdleKeptConnections) {
  testing_support::TempDir dir("orebound-idle");
  BackendProcess backend({"--port", "0", "--db", "sqlite:" + (dir.path() / "db").string()});
  HttpClient idle(backend.port());
  // The answered request leaves its connection open in the client, so the signal finds a
  // connection with no request on it.
  ASSERT_EQ(idle.Get("/healthz").status, 200);
  const auto start = std::chrono::steady_clock::now();
  backend.Signal(SIGTERM);
  EXPECT_EQ(backend.Wait(), 0);
  // A stop held by the idle connection ends only when the grace for requests in flight runs out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(server::HttpOptions{}.stopGraceSeconds))
      << "an idle connection held the stop";
}

}  // namespace
}  // namespace server_testing
