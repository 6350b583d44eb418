// The top chart is rebuilt by one request at a time, outside the lock the event loops' cache check
// takes, so a slow rebuild holds up nobody but the requests that wait for it.
#include <gtest/gtest.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "server/api.h"
#include "server/store.h"
#include "support/files.h"

namespace {

using namespace server;

// A store whose top chart waits until the test opens the gate.
struct GatedStore : Store {
  // Holds a reference only, so the wrapped store must outlive this one.
  explicit GatedStore(Store& s) : inner(s) {}
  std::vector<Standing> TopChart(int limit) override {
    // Counted before the gate, so a second rebuild would show up even while the first is still
    // waiting.
    ++rebuilds;
    std::unique_lock lock(mutex);
    // The flag stays set, so a WaitEntered that comes after this notification still returns at
    // once.
    entered = true;
    changed.notify_all();
    // The wait gives up the mutex while it sleeps, which is what lets WaitEntered and Open take
    // it.
    changed.wait(lock, [this] { return open; });
    return inner.TopChart(limit);
  }
  void WaitEntered() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return entered; });
  }
  void Open() {
    std::lock_guard lock(mutex);
    // The gate never closes again: chart calls after this pass straight through to the inner
    // store.
    open = true;
    changed.notify_all();
  }

  // The remaining calls go on without touching the gate, so other requests can be served while the
  // chart is held.
  std::optional<Account> GetAccount(std::string_view id) override { return inner.GetAccount(id); }
  Outcome<Account> CreateAccount(std::string_view id, std::string_view name, std::string_view now,
                                 std::string_view hash) override {
    return inner.CreateAccount(id, name, now, hash);
  }
  Outcome<Standing> JoinLeague(std::string_view id, std::string_view now, OwnerProof p) override {
    return inner.JoinLeague(id, now, p);
  }
  std::optional<Standing> GetStanding(std::string_view id) override { return inner.GetStanding(id); }
  std::optional<std::vector<Standing>> LeagueBoard(std::string_view id) override { return inner.LeagueBoard(id); }
  Outcome<Match> CreateMatch(std::string_view host, const std::vector<std::string>& seats, std::string_view now,
                             OwnerProof p) override {
    return inner.CreateMatch(host, seats, now, p);
  }
  std::optional<Match> GetMatch(std::string_view id) override { return inner.GetMatch(id); }
  Outcome<std::vector<Standing>> FinishMatch(std::string_view id, const std::vector<PlayerResult>& r,
                                             std::string_view now, OwnerProof p) override {
    return inner.FinishMatch(id, r, now, p);
  }
  std::optional<std::vector<HistoryEntry>> History(std::string_view id, int limit) override {
    return inner.History(id, limit);
  }

  Store& inner;
  // Atomic because the test reads it without the mutex; entered and open are read and written
  // under it.
  std::atomic<int> rebuilds{0};
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;
};

TEST(TopChartCache, ASlowRebuildBlocksNeitherTheCacheCheckNorOtherRequests) {
  testing_support::TempDir dir("orebound-top");
  auto real = OpenStore("sqlite:" + (dir.path() / "db").string(), 4);
  // One account in the league gives the chart a row to look for at the end.
  ASSERT_TRUE(real->CreateAccount("a", "A", "t", "").ok());
  ASSERT_TRUE(real->JoinLeague("a", "t").ok());
  GatedStore store(*real);
  Api api(store, std::make_shared<spdlog::logger>("test", std::make_shared<spdlog::sinks::null_sink_mt>()));
  const ApiRequest top{"GET", "/league/top", "", "", ""};

  std::vector<std::thread> readers;
  std::atomic<int> ok{0};
  // Each thread adds 1 for a status of 200 and 0 otherwise, so the sum of 4 below means that all
  // succeeded.
  for (int i = 0; i < 4; ++i) readers.emplace_back([&] { ok += api.Handle(top).status == 200; });
  // Without this wait the checks below could run before any rebuild had begun and would prove
  // nothing.
  store.WaitEntered();
  // While the rebuild waits in the store, the loops' cache check answers at once: not cached yet.
  EXPECT_FALSE(api.Answer(top));
  // A full request gets through to the store while the gate is shut, and also fills the account
  // cache that the next line reads.
  EXPECT_EQ(api.Handle({"GET", "/account/a", "", "", ""}).status, 200);
  ASSERT_TRUE(api.Answer({"GET", "/account/a", "", "", ""})) << "the account is cached now";
  // Must come before the joins, since a reader held at the gate cannot end until it opens.
  store.Open();
  for (auto& t : readers) t.join();
  EXPECT_EQ(ok, 4);
  // One rebuild must serve all four, including a thread that was scheduled only after the gate
  // opened.
  EXPECT_EQ(store.rebuilds, 1) << "requests that missed together share one rebuild";
  const auto cached = api.Answer(top);
  // Stops the test here when nothing is cached, before the result is dereferenced.
  ASSERT_TRUE(cached);
  EXPECT_NE(cached->body.find("\"UserID\":\"a\""), std::string::npos);
}

}  // namespace
