#include "render/support/xvfb.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>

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
  // -displayfd: Xvfb takes the first free display number and writes it to our pipe when ready.
  auto process = std::make_unique<testing_support::ChildProcess>(std::vector<std::string>{
      xvfb, "-displayfd", "1", "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24",
      "-nolisten", "tcp", "-noreset"});
  // Only a failure guard: a started server answers at once.
  const auto line = process->WaitForLine("", 60.0);
  if (!line || line->empty() || !std::isdigit(static_cast<unsigned char>((*line)[0]))) {
    _problem = "Xvfb did not report a display";
    return;
  }
  _name = ":" + *line;
  if (const char* previous = std::getenv("DISPLAY")) {
    _hadPrevious = true;
    _previous = previous;
  }
  setenv("DISPLAY", _name.c_str(), 1);
  _process = std::move(process);
}

VirtualDisplay::~VirtualDisplay() {
  if (!_process) return;
  if (_hadPrevious) {
    setenv("DISPLAY", _previous.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
  _process.reset();
}

}  // namespace render_testing
