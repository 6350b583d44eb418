/*
 * Runs an Xvfb process for as long as the object lives and points DISPLAY at it. The constructor
 * forks, waits on a pipe for the display number and changes DISPLAY only once that has arrived. A
 * failed start leaves _pid at or below zero and a reason in _problem, so the destructor then has
 * nothing to undo.
 */
#include "render/support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace render_testing {
namespace {

std::string FindXvfb() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const std::filesystem::path p = std::filesystem::path(dir) / "Xvfb";
    if (access(p.c_str(), X_OK) == 0) return p.string();
  }
  return "";
}

}  // namespace

VirtualDisplay::VirtualDisplay(int width, int height) {
  const std::string xvfb = FindXvfb();
  if (xvfb.empty()) {
    _problem = "Xvfb is not installed (./dev deps installs it)";
    return;
  }
  int fds[2];
  if (pipe(fds) != 0) {
    _problem = "no pipe for Xvfb";
    return;
  }
  // Taken before the fork, so the child can compare it with its parent.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    _problem = "could not start Xvfb";
    return;
  }
  if (pid == 0) {
    // The server ends with the test process, however that ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the test process died before prctl took effect, no signal would ever come; a changed
    // parent gives that away.
    if (getppid() != parent) _exit(1);
    close(fds[0]);
    const int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, STDIN_FILENO);
      dup2(devnull, STDOUT_FILENO);
      dup2(devnull, STDERR_FILENO);
    }
    const std::string fd = std::to_string(fds[1]);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // -displayfd: Xvfb takes the first free display number and writes it to the pipe when ready.
    execl(xvfb.c_str(), xvfb.c_str(), "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
          "-noreset", static_cast<char*>(nullptr));
    // Reached only if execl fails. The exit closes the pipe's last write end, which the parent
    // sees as end of file.
    _exit(127);
  }
  // While the parent held this end open, read could not report that the server had died.
  close(fds[1]);
  _pid = pid;
  std::string number;
  // Only a failure guard: a started server answers at once.
  pollfd wait{fds[0], POLLIN, 0};
  while (poll(&wait, 1, 60000) > 0) {
    char buffer[32];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<size_t>(n));
    if (number.find('\n') != std::string::npos) break;
  }
  close(fds[0]);
  while (!number.empty() && !std::isdigit(static_cast<unsigned char>(number.back()))) number.pop_back();
  if (number.empty()) {
    _problem = "Xvfb did not report a display";
    Stop();
    return;
  }
  // "99\n" from the pipe has lost its newline by now and gives ":99".
  _name = ":" + number;
  if (const char* previous = std::getenv("DISPLAY")) {
    _hadPrevious = true;
    _previous = previous;
  }
  setenv("DISPLAY", _name.c_str(), 1);
}

void VirtualDisplay::Stop() {
  if (_pid <= 0) return;
  kill(_pid, SIGTERM);
  int status = 0;
  // Reaps the child, so no zombie stays behind.
  waitpid(_pid, &status, 0);
  _pid = -1;
}

VirtualDisplay::~VirtualDisplay() {
  if (_pid <= 0) return;
  if (_hadPrevious) {
    setenv("DISPLAY", _previous.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
  Stop();
}

}  // namespace render_testing
