#pragma once
// Child processes for the tests: binaries started with arguments, their standard output read line by
// line, and commands run to their end.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// Runs `argv` and waits; returns the exit status, or -1 when it could not start or was killed.
// Standard output and error go to `logPath` when given.
int RunCommand(const std::vector<std::string>& argv, const std::string& logPath = "");

// A running child whose standard output the test reads; its standard error is inherited. The
// destructor kills and reaps it.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits up to `seconds` for a line containing `text` that comes after the line the previous
  // successful wait found (so expected lines are waited for in order).
  std::optional<std::string> WaitForLine(std::string_view text, double seconds);
  // Every complete line read so far, after reading what has arrived.
  const std::vector<std::string>& Lines();
  bool HasLine(std::string_view text);
  void Signal(int sig);
  // Waits up to `seconds` for the process to end; its exit status, 128 + signal, or -1 (then it is
  // still running).
  int Wait(double seconds = 60.0);
  pid_t Pid() const { return _pid; }

 private:
  // Reads what arrives within `timeoutMs`; false at the end of the output.
  bool Read(int timeoutMs);

  pid_t _pid = -1;
  int _out = -1;
  std::string _partial;
  std::vector<std::string> _lines;
  size_t _cursor = 0;  // lines a wait has already passed
};

// The port of a "… listening on HOST:PORT" line; 0 when the line has none.
uint16_t ListeningPort(const std::string& line);

}  // namespace testing_support
