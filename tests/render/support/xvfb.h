#pragma once
// A virtual X display for window tests: Xvfb on a free display number (it picks one itself and
// says which), DISPLAY pointed at it, stopped at the end. The server is told to end with the test
// process, so a crashed test leaves none behind.

#include <sys/types.h>

#include <string>

namespace render_testing {

class VirtualDisplay {
 public:
  // Starts Xvfb with one 24-bit screen of the given size; Available() tells whether it came up.
  VirtualDisplay(int width = 1280, int height = 720);
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  bool Available() const { return _pid > 0; }
  // Why it is not available.
  const std::string& Problem() const { return _problem; }
  const std::string& Name() const { return _name; }

 private:
  void Stop();

  pid_t _pid = -1;
  std::string _name;
  std::string _problem;
  std::string _previous;
  bool _hadPrevious = false;
};

}  // namespace render_testing
