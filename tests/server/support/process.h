#pragma once
// Child processes for the tests: the backend binary, and helper commands run to their end.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace server_testing {

// Runs `argv` and waits; returns the exit status, or -1 when it could not start or was killed.
// Standard output and error go to `logPath` when given.
int RunCommand(const std::vector<std::string>& argv, const std::string& logPath = "");

// The orebound-backend binary started with `args`; waits for its "listening" line.
class BackendProcess {
 public:
  explicit BackendProcess(const std::vector<std::string>& args);
  ~BackendProcess();
  BackendProcess(const BackendProcess&) = delete;
  BackendProcess& operator=(const BackendProcess&) = delete;

  uint16_t port() const { return _port; }
  void Signal(int sig);
  // Waits for the process to end; returns its exit status, or 128 + signal.
  int Wait();

 private:
  pid_t _pid = -1;
  int _out = -1;
  uint16_t _port = 0;
};

const char* BackendPath();

}  // namespace server_testing
