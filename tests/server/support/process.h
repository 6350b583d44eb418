#pragma once
// The backend binary as a child process of the tests.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace server_testing {

using testing_support::RunCommand;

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
  std::unique_ptr<testing_support::ChildProcess> _process;
  uint16_t _port = 0;
};

const char* BackendPath();

}  // namespace server_testing
