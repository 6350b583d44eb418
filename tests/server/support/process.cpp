#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace server_testing {

namespace {

std::vector<char*> Argv(const std::vector<std::string>& args) {
  std::vector<char*> out;
  for (const auto& a : args) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

int StatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

const char* BackendPath() { return OREBOUND_BACKEND_PATH; }

int RunCommand(const std::vector<std::string>& argv, const std::string& logPath) {
  std::vector<char*> args = Argv(argv);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int fd = logPath.empty() ? open("/dev/null", O_WRONLY) : open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

BackendProcess::BackendProcess(const std::vector<std::string>& extra) {
  std::vector<std::string> argv{BackendPath()};
  argv.insert(argv.end(), extra.begin(), extra.end());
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
  close(pipefd[1]);
  _out = pipefd[0];
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{_out, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    const ssize_t n = read(_out, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
    const auto at = seen.find("listening on ");
    const auto eol = at == std::string::npos ? std::string::npos : seen.find('\n', at);
    if (eol != std::string::npos) {
      const auto colon = seen.rfind(':', eol);
      _port = static_cast<uint16_t>(std::stoi(seen.substr(colon + 1, eol - colon - 1)));
      return;
    }
  }
  Signal(SIGKILL);
  Wait();
  throw std::runtime_error("backend did not report listening; output: " + seen);
}

BackendProcess::~BackendProcess() {
  if (_pid > 0) {
    Signal(SIGKILL);
    Wait();
  }
  if (_out >= 0) close(_out);
}

void BackendProcess::Signal(int sig) {
  if (_pid > 0) kill(_pid, sig);
}

int BackendProcess::Wait() {
  if (_pid <= 0) return -1;
  int status = 0;
  const pid_t r = waitpid(_pid, &status, 0);
  _pid = -1;
  return r < 0 ? -1 : StatusOf(status);
}

}  // namespace server_testing
