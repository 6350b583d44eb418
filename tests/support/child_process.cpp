/*
 * Starts child processes with fork and exec, and turns the piped output of a ChildProcess into
 * lines. Read is the one place that takes bytes from the pipe: it gathers them in _partial and
 * moves finished lines to _lines, which WaitForLine and HasLine search. Wait calls it too while it
 * polls for the exit. A _pid of -1 means there is no child left to signal or reap, and an _out of
 * -1 means the output has ended.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace testing_support {

namespace {

// The pointers borrow from `args`, which must outlive the exec call; the closing null is how exec
// finds the end of the list.
std::vector<char*> Argv(const std::vector<std::string>& args) {
  std::vector<char*> out;
  for (const auto& a : args) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Follows the shell's convention: exit code 3 gives 3, death by SIGKILL (9) gives 137.
int StatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

using Clock = std::chrono::steady_clock;

Clock::time_point After(double seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

int RunCommand(const std::vector<std::string>& argv, const std::string& logPath) {
  std::vector<char*> args = Argv(argv);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int fd =
        logPath.empty() ? open("/dev/null", O_WRONLY) : open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    execvp(args[0], args.data());
    // Reached only when exec fails. _exit skips the exit handlers and buffered output copied from
    // the parent.
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  std::vector<char*> args = Argv(argv);
  int pipefd[2];
  if (pipe(pipefd) != 0) throw std::runtime_error("pipe failed");
  _pid = fork();
  if (_pid < 0) throw std::runtime_error("fork failed");
  if (_pid == 0) {
    dup2(pipefd[1], 1);
    close(pipefd[0]);
    close(pipefd[1]);
    execv(args[0], args.data());
    _exit(127);
  }
  // While the parent held this write end open, read would never report the end of the output.
  close(pipefd[1]);
  _out = pipefd[0];
}

ChildProcess::~ChildProcess() {
  if (_pid > 0) {
    Signal(SIGKILL);
    Wait();
  }
  if (_out >= 0) close(_out);
}

bool ChildProcess::Read(int timeoutMs) {
  if (_out < 0) return false;
  pollfd p{_out, POLLIN, 0};
  // A timeout also returns true, since false is kept for the end of the output.
  if (poll(&p, 1, timeoutMs) <= 0) return true;
  char buf[4096];
  const ssize_t n = read(_out, buf, sizeof buf);
  if (n <= 0) {
    close(_out);
    _out = -1;
    return false;
  }
  _partial.append(buf, static_cast<size_t>(n));
  // A chunk can hold several lines or part of one: "ab\ncd" adds the line "ab" and leaves "cd"
  // until its newline arrives.
  for (size_t eol; (eol = _partial.find('\n')) != std::string::npos;) {
    _lines.push_back(_partial.substr(0, eol));
    _partial.erase(0, eol + 1);
  }
  return true;
}

std::optional<std::string> ChildProcess::WaitForLine(std::string_view text, double seconds) {
  const auto deadline = After(seconds);
  for (size_t seen = _cursor;;) {
    for (; seen < _lines.size(); ++seen) {
      if (_lines[seen].find(text) != std::string::npos) {
        // Moves only on a match, so after a failed wait the next one searches the same lines
        // again.
        _cursor = seen + 1;
        return _lines[seen];
      }
    }
    if (Clock::now() >= deadline) return std::nullopt;
    if (!Read(20) && seen == _lines.size()) return std::nullopt;
  }
}

const std::vector<std::string>& ChildProcess::Lines() {
  while (_out >= 0) {
    const size_t before = _lines.size() + _partial.size();
    if (!Read(0) || _lines.size() + _partial.size() == before) break;
  }
  return _lines;
}

bool ChildProcess::HasLine(std::string_view text) {
  for (const auto& line : Lines())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

void ChildProcess::Signal(int sig) {
  if (_pid > 0) kill(_pid, sig);
}

int ChildProcess::Wait(double seconds) {
  if (_pid <= 0) return -1;
  const auto deadline = After(seconds);
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(_pid, &status, WNOHANG);
    if (r == _pid) {
      // The system may reuse a reaped pid, so forgetting it keeps Signal from reaching an
      // unrelated process.
      _pid = -1;
      return StatusOf(status);
    }
    if (r < 0) {
      _pid = -1;
      return -1;
    }
    if (Clock::now() >= deadline) return -1;
    Read(10);  // keep the pipe drained so the child never blocks on it
  }
}

uint16_t ListeningPort(const std::string& line) {
  const auto at = line.find("listening on ");
  if (at == std::string::npos) return 0;
  // The last colon counts, so "listening on localhost:8080" gives 8080.
  const auto colon = line.rfind(':');
  if (colon == std::string::npos || colon < at) return 0;
  try {
    return static_cast<uint16_t>(std::stoi(line.substr(colon + 1)));
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace testing_support
