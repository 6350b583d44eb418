#include "xvfb.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace render_testing {

std::string Xvfb::Find() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::filesystem::path candidate = std::filesystem::path(dir) / "Xvfb";
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

Xvfb::~Xvfb() { Stop(); }

bool Xvfb::Start(std::string& error, int width, int height) {
  const std::string binary = Find();
  if (binary.empty()) {
    error = "Xvfb is not installed";
    return false;
  }
  int fds[2];
  if (pipe(fds) != 0) {
    error = "pipe failed";
    return false;
  }
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  const std::string fd = std::to_string(fds[1]);
  const std::string logPath =
      (std::filesystem::temp_directory_path() / ("orebound-xvfb-" + std::to_string(getpid()) + ".log")).string();
  _pid = fork();
  if (_pid < 0) {
    close(fds[0]);
    close(fds[1]);
    error = "fork failed";
    return false;
  }
  if (_pid == 0) {
    close(fds[0]);
    // Its start-up chatter (displays it found taken) goes to a log, shown only when it fails.
    if (FILE* log = std::fopen(logPath.c_str(), "w")) dup2(fileno(log), STDERR_FILENO);
    // Its own process group, so a stop reaches nothing else of ours.
    setpgid(0, 0);
    std::vector<const char*> argv{binary.c_str(), "-displayfd", fd.c_str(), "-screen",  "0",
                                  screen.c_str(), "-nolisten",  "tcp",      "-noreset", nullptr};
    execv(binary.c_str(), const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  close(fds[1]);
  // The server writes its display number once it accepts clients; a server that dies closes the pipe.
  std::string number;
  char c = 0;
  pollfd p{fds[0], POLLIN, 0};
  while (true) {
    // A guard against a server that hangs at start-up, not a timing of it.
    if (poll(&p, 1, 60000) <= 0) break;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number.push_back(c);
  }
  close(fds[0]);
  std::ifstream logFile(logPath);
  std::stringstream logText;
  logText << logFile.rdbuf();
  std::filesystem::remove(logPath);
  if (number.empty()) {
    error = "Xvfb did not start: " + logText.str();
    Stop();
    return false;
  }
  _display = ":" + number;
  const char* previous = std::getenv("DISPLAY");
  _hadDisplay = previous != nullptr;
  if (previous) _previousDisplay = previous;
  setenv("DISPLAY", _display.c_str(), 1);
  return true;
}

void Xvfb::Stop() {
  if (_pid > 0) {
    kill(_pid, SIGTERM);
    int status = 0;
    waitpid(_pid, &status, 0);
    _pid = -1;
  }
  if (!_display.empty()) {
    if (_hadDisplay)
      setenv("DISPLAY", _previousDisplay.c_str(), 1);
    else
      unsetenv("DISPLAY");
    _display.clear();
  }
}

}  // namespace render_testing
