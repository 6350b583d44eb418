/*
 * Starts the backend binary as a child and returns from the constructor only once its port is
 * known from the "listening on" line.
 */
#include "process.h"

#include <signal.h>

#include <stdexcept>

namespace server_testing {

const char* BackendPath() { return OREBOUND_BACKEND_PATH; }

BackendProcess::BackendProcess(const std::vector<std::string>& extra) {
  std::vector<std::string> argv{BackendPath()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  _process = std::make_unique<testing_support::ChildProcess>(argv);
  if (auto line = _process->WaitForLine("listening on ", 60)) {
    _port = testing_support::ListeningPort(*line);
    return;
  }
  // The child's output goes into the exception; the already built _process member is destroyed as
  // the constructor throws.
  std::string seen;
  for (const auto& line : _process->Lines()) seen += line + "\n";
  throw std::runtime_error("backend did not report listening; output: " + seen);
}

BackendProcess::~BackendProcess() = default;

void BackendProcess::Signal(int sig) { _process->Signal(sig); }

int BackendProcess::Wait() { return _process->Wait(120); }

}  // namespace server_testing
