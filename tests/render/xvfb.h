#pragma once
// A private X server for window tests: Xvfb on a display number it picks itself (-displayfd), with
// DISPLAY pointing at it while it runs. Stopped by the destructor.

#include <sys/types.h>

#include <string>

namespace render_testing {

class Xvfb {
 public:
  // The Xvfb binary on PATH; empty when it is not installed.
  static std::string Find();

  Xvfb() = default;
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // Starts the server and waits for it to announce its display; false with `error` on a fault.
  bool Start(std::string& error, int width = 1280, int height = 720);
  void Stop();
  const std::string& Display() const { return _display; }

 private:
  pid_t _pid = -1;
  std::string _display;
  std::string _previousDisplay;
  bool _hadDisplay = false;
};

}  // namespace render_testing
