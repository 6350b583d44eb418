/*
 * Gives backend tests a server to talk to and a client world to talk from. The server is either
 * the real backend binary, run as a child process on a port it chooses, or a scripted HTTP
 * responder whose threads record requests and send prepared answers. ClientWorld wires the request
 * and manager components together and steps frames until a condition holds or real time runs out.
 * Servers listen on loopback with system-chosen ports, so tests need no fixed port.
 */
#include "backend_test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

#include "engine/http_client.h"

#ifndef OREBOUND_BACKEND_BINARY
#error "OREBOUND_BACKEND_BINARY must name the built orebound-backend"
#endif

namespace backend_testing {

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time cannot stretch or cut short a timeout.
double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A socket listening on 127.0.0.1 at a port the system picks.
int ListenLoopback(uint16_t& port, int backlog) {
  // Close-on-exec keeps this socket out of a backend process started while it is open.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  // Binding to port 0 leaves the choice to the system, so the address is read back afterwards to
  // learn the real port.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

BackendProcess::BackendProcess() {
  int fds[2];
  // Both pipe ends close on exec. The copy that dup2 makes as the child's standard output does not
  // inherit that flag, so it alone survives into the backend.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  const std::string binary = OREBOUND_BACKEND_BINARY;
  const std::string db = "sqlite:" + (_dir.path() / "backend.db").string();
  std::vector<std::string> args = {binary, "--bind",    "127.0.0.1", "--port",      "0",      "--db",
                                   db,     "--threads", "2",         "--log-level", "warning"};
  // Built before the fork, because allocating in the child of a multi-threaded process can
  // deadlock. The pointers refer into args, which must not change afterwards.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t parent = ::getpid();
  _pid = ::fork();
  if (_pid == 0) {
    // The backend goes when the test process does, even when the test crashes.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no death signal would ever come; a changed
    // parent id reveals that case.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(fds[1], STDOUT_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  // With the parent's write end closed, read returns 0 once the backend has exited, which ends the
  // wait below early.
  _stdout = fds[0];
  if (_pid < 0) return;

  std::string out;
  const auto start = Clock::now();
  while (SecondsSince(start) < 20.0) {
    pollfd p{_stdout, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    const ssize_t n = ::read(_stdout, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    const size_t at = out.find("listening");
    const size_t eol = at == std::string::npos ? at : out.find('\n', at);
    if (eol != std::string::npos) {
      const std::string line = out.substr(at, eol - at);
      const size_t colon = line.rfind(':');
      if (colon != std::string::npos) _port = static_cast<uint16_t>(std::stoi(line.substr(colon + 1)));
      break;
    }
  }
}

BackendProcess::~BackendProcess() {
  if (_pid > 0) {
    ::kill(_pid, SIGTERM);
    const auto start = Clock::now();
    int status = 0;
    // A result of 0 means the child is still running. It gets 10 seconds to end by itself, then is
    // killed and reaped, so no zombie remains.
    while (::waitpid(_pid, &status, WNOHANG) == 0) {
      if (SecondsSince(start) > 10.0) {
        ::kill(_pid, SIGKILL);
        ::waitpid(_pid, &status, 0);
        break;
      }
      ::usleep(5000);
    }
  }
  if (_stdout >= 0) ::close(_stdout);
}

// ---------------------------------------------------------------------------------------------

ScriptedResponder::ScriptedResponder(Answer answer) : _answer(std::move(answer)) {
  _listener = ListenLoopback(_port, 16);
  if (_listener >= 0) _thread = std::thread([this] { Serve(); });
}

ScriptedResponder::~ScriptedResponder() {
  // The order matters: the flag lets Serve leave its loop within about one 20 ms poll, the join
  // waits for it and its connection threads, and then nothing uses the listener any more when it
  // is closed.
  _stop = true;
  if (_thread.joinable()) _thread.join();
  if (_listener >= 0) ::close(_listener);
}

std::vector<SeenRequest> ScriptedResponder::Seen() const {
  // Returns a copy under the lock, since connection threads may append while the test reads.
  std::lock_guard lock(_mutex);
  return _seen;
}

std::string ScriptedResponder::Response(int status, const std::string& reason, const std::string& body,
                                        const std::string& contentType) {
  // Announces that the connection closes, matching Serve, which closes the socket after one
  // request.
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + contentType +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

ScriptedResponder::Answer ScriptedResponder::Always(std::string response) {
  return [response = std::move(response)](const SeenRequest&) { return response; };
}

void ScriptedResponder::Serve() {
  while (!_stop) {
    pollfd p{_listener, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    const int client = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // A thread per connection lets a slow answer run without holding up others. The answer
    // function can therefore be called from several threads at once.
    _connections.emplace_back([this, client] {
      Handle(client);
      ::close(client);
    });
  }
  // Handlers use this object's members, so they must finish before Serve returns and the
  // destructor goes on.
  for (auto& t : _connections) t.join();
}

void ScriptedResponder::Handle(int client) {
  std::string in;
  size_t headerEnd = std::string::npos;
  size_t bodyLength = 0;
  const auto start = Clock::now();
  while (!_stop && SecondsSince(start) < 5.0) {
    // The 4 counts the blank-line separator: with headers ending at 100 and a 20-byte body, the
    // request is complete at 124 bytes.
    if (headerEnd != std::string::npos && in.size() >= headerEnd + 4 + bodyLength) break;
    pollfd p{client, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::recv(client, buf, sizeof buf, 0);
    if (n <= 0) return;
    in.append(buf, static_cast<size_t>(n));
    if (headerEnd == std::string::npos && (headerEnd = in.find("\r\n\r\n")) != std::string::npos) {
      std::string head = in.substr(0, headerEnd);
      // Header names are case-insensitive, so the search runs on a lower-case copy. The 17 skipped
      // below is the length of the search text including its leading line break.
      std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
      const size_t cl = head.find("\r\ncontent-length:");
      if (cl != std::string::npos) bodyLength = std::stoul(head.substr(cl + 17));
    }
  }
  if (headerEnd == std::string::npos) return;
  SeenRequest seen;
  const size_t lineEnd = in.find("\r\n");
  seen.requestLine = in.substr(0, lineEnd);
  seen.headers = in.substr(lineEnd + 2, headerEnd - lineEnd - 2);
  std::transform(seen.headers.begin(), seen.headers.end(), seen.headers.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  seen.body = in.substr(headerEnd + 4, bodyLength);
  {
    // Recorded before the answer is sent, so a client holding the response can rely on Seen()
    // containing its request. The lock is released before _answer runs, which may then be slow or
    // call Seen() itself.
    std::lock_guard lock(_mutex);
    _seen.push_back(seen);
  }
  const std::string out = _answer(seen);
  size_t sent = 0;
  // One send may take just part of the data. MSG_NOSIGNAL turns a client that has hung up into an
  // error return instead of a SIGPIPE that would end the test process.
  while (sent < out.size()) {
    const ssize_t n = ::send(client, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

std::string UnreachableBaseURL() {
  uint16_t port = 0;
  const int fd = ListenLoopback(port, 1);
  // Closing the listener frees the port, so a connection to it is refused as long as nothing else
  // takes it.
  if (fd >= 0) ::close(fd);
  return "http://127.0.0.1:" + std::to_string(port);
}

std::vector<std::pair<std::string, std::string>> DecodeForm(const std::string& body) {
  const auto decode = [](std::string_view in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
      if (in[i] == '+') {
        out.push_back(' ');
      } else if (in[i] == '%' && i + 2 < in.size()) {
        out.push_back(static_cast<char>(std::stoi(std::string(in.substr(i + 1, 2)), nullptr, 16)));
        // Skips the two hex digits: in "a%20b" the loop goes from the percent sign straight to
        // "b".
        i += 2;
      } else {
        out.push_back(in[i]);
      }
    }
    return out;
  };
  std::vector<std::pair<std::string, std::string>> out;
  size_t start = 0;
  while (start < body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    // Splits before decoding, so an encoded "%26" stays inside its value. "a=1&b" gives ("a","1")
    // and ("b",""); order and duplicates are kept.
    const std::string_view pair(body.data() + start, end - start);
    const size_t eq = pair.find('=');
    out.emplace_back(decode(pair.substr(0, eq)), eq == std::string_view::npos ? "" : decode(pair.substr(eq + 1)));
    start = end + 1;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------

void RecordingAnalytics::GameStarted(const std::optional<std::string>& level) {
  events.push_back("started:" + level.value_or("none"));
}
void RecordingAnalytics::GameFinished(bool completed, int score, const std::optional<std::string>& level) {
  events.push_back("finished:" + std::string(completed ? "true" : "false") + ":" + std::to_string(score) + ":" +
                   level.value_or("none"));
}
void RecordingAnalytics::DesignEvent(std::string_view eventName) {
  events.push_back("design:" + std::string(eventName));
}
void RecordingAnalytics::ErrorEvent(AnalyticsSeverity severity, std::string_view message) {
  events.push_back("error:" + std::string(AnalyticsSeverityName(severity)) + ":" + std::string(message));
}
size_t RecordingAnalytics::Count(const std::string& event) const {
  return static_cast<size_t>(std::count(events.begin(), events.end(), event));
}

ClientWorld::ClientWorld(const std::string& baseURL) {
  auto sink = std::make_unique<RecordingAnalytics>();
  // The world takes ownership of the sink; this plain pointer stays usable only while that sink
  // remains installed.
  analytics = sink.get();
  Analytics::Set(tw.world(), std::move(sink));
  engine::SceneObject& o = tw->CreateObject("Backend");
  requests = &o.AddComponent<Requests>();
  requests->baseURL = baseURL;
  requests->connectTimeoutSeconds = 5.0;
  account = &o.AddComponent<AccountManager>();
  // AddComponent on an active object runs its create call at once, so these links are not yet set
  // there. They are in place for the start calls, which the step below triggers.
  account->requests = requests;
  league = &o.AddComponent<LeagueManager>();
  league->requests = requests;
  lobby = &o.AddComponent<LobbyManager>();
  tw.Step();
}

bool ClientWorld::StepUntil(const std::function<bool()>& done, double seconds) {
  const auto start = Clock::now();
  engine::HttpClient& http = engine::HttpClient::Of(tw.world());
  // The condition is tested before the time limit and before any step, so one that already holds
  // runs no frame.
  while (!done()) {
    if (SecondsSince(start) > seconds) return false;
    if (http.Active() > 0) http.Wait(5);
    tw.Step();
  }
  return true;
}

bool ClientWorld::Settle(double seconds) {
  engine::HttpClient& http = engine::HttpClient::Of(tw.world());
  if (!StepUntil([&] { return http.Active() == 0; }, seconds)) return false;
  // Extra frames let code that reacts to finished requests run. If it starts a new request that is
  // still active afterwards, the result is false.
  tw.StepFrames(3);
  return http.Active() == 0;
}

size_t ClientWorld::ErrorLines(std::string_view prefix) {
  size_t n = 0;
  for (const auto& line : tw.log().Lines())
    if (line.level == engine::LogLevel::Error && std::string_view(line.text).starts_with(prefix)) ++n;
  return n;
}

}  // namespace backend_testing
