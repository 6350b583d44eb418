// Backend throughput under wrk: seeds a SQLite store, starts orebound-backend with 4 threads, drives it
// with 4 wrk threads over 64 keep-alive connections and prints requests per second for each endpoint.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/store.h"
#include "server/text.h"

namespace {

namespace fs = std::filesystem;

// Prepares all its data in a temporary directory before anything is measured: Seed fills the
// database through the server's own store code and lists open matches in a text file, and
// WriteScripts generates the Lua request scripts, one of which reads that list. main then starts
// the server, learns its port from its stdout and calls RunWrk for one run at a time, which turns
// wrk's text report into a Figure. Failures reach main as exceptions, and the server is stopped
// and the directory removed on that path too. A missed target is only printed; it does not change
// the exit status.
constexpr int kPlayers = 10000;
constexpr int kServerThreads = 4;
// Kept as text because it goes into wrk's arguments and into finish.lua, where it is the modulus
// that shares out the matches. Both uses must agree, or some matches would go unused or some
// thread would get none.
constexpr const char* kWrkThreads = "4";
constexpr const char* kConnections = "64";

// A started process and the read end of its stdout pipe, or -1 without a pipe. Nothing is released
// automatically: the holder must close `out` and wait for `pid`.
struct Child {
  pid_t pid = -1;
  int out = -1;
};

// Looks argv[0] up in PATH when it has no slash. A failed exec is not reported here: the caller
// just sees its pipe end without output.
Child Spawn(const std::vector<std::string>& argv, bool pipeOut) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int fds[2] = {-1, -1};
  if (pipeOut && pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (pipeOut) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
    }
    execvp(args[0], args.data());
    // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent, so pending output is not printed twice.
    _exit(127);
  }
  // The parent must drop its copy of the write end, or ReadAll would never see end of file after
  // the child exits.
  if (pipeOut) close(fds[1]);
  return Child{pid, pipeOut ? fds[0] : -1};
}

std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// Counts the cores this process may run on, so a run pinned to 4 cores of a 16-core machine
// reports 4.
int CoreCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return static_cast<int>(std::thread::hardware_concurrency());
}

// Runs before the server is started on the same database. Any store call that fails throws, so no
// figures are taken on partly seeded data.
void Seed(const std::string& url, int matchesToFinish, const fs::path& matchFile) {
  auto store = server::OpenStore(url, 1);
  const std::string now = "2024-01-01T00:00:00.000Z";
  std::vector<std::string> ids;
  std::vector<std::string> secrets;
  for (int i = 0; i < kPlayers; ++i) {
    ids.push_back("bench-" + std::to_string(i));
    // The store receives only the hash. The plain secret is kept here because finish.lua has to
    // send it as the bearer token.
    secrets.push_back(server::NewSecret());
    if (!store->CreateAccount(ids.back(), "Miner" + std::to_string(i), now, server::HashSecret(secrets.back())).ok() ||
        !store->JoinLeague(ids.back(), now).ok())
      throw std::runtime_error("seeding players failed");
  }
  // Spread scores so that the boards are ordered by real data.
  std::mt19937 rng(7);
  // Groups of 16 cover all 10,000 players in 625 matches, the last one seating players 9984 to
  // 9999. The fixed generator seed gives the same scores, 0 to 4999, on every run.
  for (int start = 0; start < kPlayers; start += 16) {
    std::vector<std::string> seats(ids.begin() + start, ids.begin() + std::min(start + 16, kPlayers));
    const auto m = store->CreateMatch(seats.front(), seats, now);
    std::vector<server::PlayerResult> results;
    for (const auto& s : seats) results.push_back({s, static_cast<int64_t>(rng() % 5000)});
    if (!m.ok() || !store->FinishMatch(m.value->id, results, now).ok()) throw std::runtime_error("seeding scores failed");
  }
  std::ofstream out(matchFile);
  for (int i = 0; i < matchesToFinish; ++i) {
    // Pairs neighbours and wraps around: match 0 seats players 0 and 1, match 4999 seats 9998 and
    // 9999, match 5000 seats 0 and 1 again. An even kPlayers keeps the pairs intact across the
    // wrap.
    const std::vector<std::string> seats{ids[static_cast<std::size_t>(i * 2) % kPlayers],
                                         ids[static_cast<std::size_t>(i * 2 + 1) % kPlayers]};
    const auto m = store->CreateMatch(seats[0], seats, now);
    if (!m.ok()) throw std::runtime_error("seeding matches failed");
    // The host's secret goes with its match: a finish must carry it.
    out << m.value->id << ' ' << seats[0] << ' ' << seats[1] << ' ' << secrets[static_cast<std::size_t>(i * 2) % kPlayers]
        << '\n';
  }
}

void WriteScripts(const fs::path& dir, const fs::path& matchFile) {
  // Both GET scripts cycle through prebuilt requests, so the client does the same work for each.
  std::ofstream(dir / "healthz.lua") << R"LUA(
local reqs = {}
init = function(args) reqs[1] = wrk.format("GET", "/healthz") end
local i = 0
request = function() i = i + 1; return reqs[1] end
)LUA";
  // 7919 shares no factor with 10,000, so the step visits each account once per cycle in scattered
  // order: 0, 7919, 5838 and so on. Changing kPlayers to a multiple of 7919 would break this.
  std::ofstream(dir / "account.lua") << R"LUA(
local reqs = {}
local n = )LUA" << kPlayers << R"LUA(
init = function(args)
  for k = 0, n - 1 do reqs[k + 1] = wrk.format("GET", "/account/bench-" .. ((k * 7919) % n)) end
end
local i = 0
request = function() i = i % n + 1; return reqs[i] end
)LUA";
  std::ofstream(dir / "finish.lua") << R"LUA(
local counter = 0
local threads = {}
setup = function(thread)
  thread:set("tid", counter)
  counter = counter + 1
  table.insert(threads, thread)
end
local lines = {}
local nextLine = 1
init = function(args)
  local k = 0
  for line in io.lines(")LUA" << matchFile.string() << R"LUA(") do
    if k % )LUA" << kWrkThreads << R"LUA( == tid then table.insert(lines, line) end
    k = k + 1
  end
end
request = function()
  local line = lines[nextLine]
  if line == nil then line = lines[1] end  -- out of fresh matches: repeats show up as non-2xx
  nextLine = nextLine + 1
  local id, a, b, secret = line:match("(%S+) (%S+) (%S+) (%S+)")
  local headers = { ["Content-Type"] = "application/x-www-form-urlencoded", ["Authorization"] = "Bearer " .. secret }
  local result = '[{"user_id":"' .. a .. '","score":10},{"user_id":"' .. b .. '","score":10}]'
  local body = "result=" .. result:gsub("[^%w%-%._~]", function(c) return string.format("%%%02X", string.byte(c)) end)
  return wrk.format("POST", "/match/finish/" .. id, headers, body)
end
)LUA";
}

struct Figure {
  double rate = 0;        // answered 2xx per second
  long long errors = 0;   // non-2xx answers and socket errors
};

Figure RunWrk(int port, const fs::path& script, const std::string& path, int seconds) {
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  Child c = Spawn({"wrk", "-t", kWrkThreads, "-c", kConnections, "-d", std::to_string(seconds) + "s", "-s",
                   script.string(), url},
                  true);
  // The pipe is drained to its end before waiting; the other way round, wrk could block on a full
  // pipe and never exit.
  const std::string out = ReadAll(c.out);
  close(c.out);
  int status = 0;
  waitpid(c.pid, &status, 0);
  std::smatch m;
  long long requests = 0;
  double secs = 0;
  // wrk picks the unit itself, so "900.00ms" becomes 0.9 s. Without a match secs stays 0, which is
  // reported below as unreadable output.
  if (std::regex_search(out, m, std::regex(R"((\d+) requests in ([\d.]+)(m?s))"))) {
    requests = std::stoll(m[1]);
    secs = std::stod(m[2]) / (m[3] == "ms" ? 1000.0 : 1.0);
  }
  Figure f;
  // wrk prints this line and the socket error line only when there is something to count, so a
  // missing match means zero. With 500,000 requests, 100 errors and 5 s the rate is 99,980.
  if (std::regex_search(out, m, std::regex(R"(Non-2xx or 3xx responses: (\d+))"))) f.errors += std::stoll(m[1]);
  if (std::regex_search(out, m, std::regex(R"(Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+))")))
    f.errors += std::stoll(m[1]) + std::stoll(m[2]) + std::stoll(m[3]) + std::stoll(m[4]);
  if (secs <= 0) throw std::runtime_error("could not read wrk's output:\n" + out);
  f.rate = static_cast<double>(requests - f.errors) / secs;
  return f;
}

void Report(const char* what, const Figure& f, double target, bool applies) {
  std::printf("%-34s %12.0f req/s  errors %-6lld target >= %.0f: %s\n", what, f.rate, f.errors, target,
              f.rate >= target ? "met" : (applies ? "MISSED" : "missed (fewer than 8 cores)"));
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 5;
  // Another build of the server may be measured on the same data (--backend=PATH).
  std::string backend = OREBOUND_BACKEND_PATH;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Text that is not a number, zero and negative values all become 1 second. Unknown arguments
    // are ignored, and a repeated option takes its last value.
    if (a.rfind("--duration=", 0) == 0) seconds = std::max(1, std::atoi(a.c_str() + 11));
    if (a.rfind("--backend=", 0) == 0) backend = a.substr(10);
  }
  if (std::system("command -v wrk >/dev/null 2>&1") != 0) {
    std::fprintf(stderr, "bench_backend: wrk is not installed (./dev deps installs it)\n");
    return 1;
  }
  char tmpl[] = "/tmp/orebound-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path dir = tmpl;
  const std::string db = "sqlite:" + (dir / "backend.db").string();
  const fs::path matchFile = dir / "matches.txt";
  // Declared outside the try block so that the cleanup below can still reach a server that was
  // started before an exception.
  Child server;
  int status = 0;
  try {
    const int cores = CoreCount();
    std::printf("cores: %d; server threads %d, wrk threads %s, connections %s, %d s per run\n", cores,
                kServerThreads, kWrkThreads, kConnections, seconds);
    const auto seedStart = std::chrono::steady_clock::now();
    // Enough fresh matches for well above the target rate.
    const int matches = std::max(20000, 30000 * seconds);
    Seed(db, matches, matchFile);
    std::printf("seeded %d ranked players and %d open matches in %.1f s\n", kPlayers, matches,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - seedStart).count());
    WriteScripts(dir, matchFile);

    // Port 0 lets the system choose a free port, so the bench cannot collide with a server already
    // running.
    server = Spawn({backend, "--bind", "127.0.0.1", "--port", "0", "--db", db, "--threads",
                    std::to_string(kServerThreads), "--log-level", "warning"},
                   true);
    std::string seen;
    int port = 0;
    while (port == 0) {
      pollfd p{server.out, POLLIN, 0};
      // The 10 s limit applies to each wait for output, not to the whole start. Once the port is
      // known nothing reads this pipe again, so the server must write little to stdout during the
      // runs.
      if (poll(&p, 1, 10000) <= 0) throw std::runtime_error("server did not start");
      char buf[256];
      const ssize_t n = read(server.out, buf, sizeof buf);
      if (n <= 0) throw std::runtime_error("server ended early");
      seen.append(buf, static_cast<std::size_t>(n));
      std::smatch m;
      // Searches everything received so far, since the line may arrive in pieces. Requiring the
      // newline keeps a half-received port such as 54 of 54321 from being accepted.
      if (std::regex_search(seen, m, std::regex(R"(listening on [^:]+:(\d+)\n)"))) port = std::stoi(m[1]);
    }

    // The server and wrk use 4 threads each, so with fewer than 8 cores they compete and a miss is
    // worded as not conclusive.
    const bool applies = cores >= 8;
    RunWrk(port, dir / "healthz.lua", "/", 1);  // warm-up
    const Figure health = RunWrk(port, dir / "healthz.lua", "/", seconds);
    const Figure account = RunWrk(port, dir / "account.lua", "/", seconds);
    const Figure top = RunWrk(port, dir / "healthz.lua", "/league/top", 1);  // warms the chart
    (void)top;
    std::ofstream(dir / "top.lua") << "request = function() return wrk.format(\"GET\", \"/league/top\") end\n";
    const Figure topChart = RunWrk(port, dir / "top.lua", "/", seconds);
    // Uses up the open matches, so a second run on the same store would begin with matches that
    // are already finished.
    const Figure finish = RunWrk(port, dir / "finish.lua", "/", seconds);

    std::printf("%-34s %12.0f req/s  errors %lld\n", "GET /healthz", health.rate, health.errors);
    Report("GET /account/{id}", account, 100000, applies);
    std::printf("%-34s %12.2f        target >= 0.70: %s\n", "  account / healthz", account.rate / health.rate,
                account.rate >= 0.7 * health.rate ? "met" : (applies ? "MISSED" : "missed (fewer than 8 cores)"));
    Report("GET /league/top (10,000 ranked)", topChart, 20000, applies);
    Report("POST /match/finish/{fresh match}", finish, 5000, applies);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_backend: %s\n", e.what());
    status = 1;
  }
  // pid is still -1 if seeding failed, and kill(-1) would signal every process the user may
  // signal. Waiting for the exit comes before the directory is removed, so the database is not
  // deleted under a running server.
  if (server.pid > 0) {
    kill(server.pid, SIGTERM);
    int st = 0;
    waitpid(server.pid, &st, 0);
    close(server.out);
  }
  // The error_code overload does not throw on a file system error, so a failed cleanup leaves the
  // exit status as it was.
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
