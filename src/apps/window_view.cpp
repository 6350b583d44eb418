#include "apps/window_view.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "render/window.h"

namespace orebound_app {

namespace {

class WindowView : public FrameView {
 public:
  explicit WindowView(std::unique_ptr<render::Window> window) : _window(std::move(window)) {}
  bool PollEvents(engine::World& world) override { return _window->PollEvents(world); }
  void DrawFrame(engine::World& world) override { _window->DrawFrame(world); }
  bool WriteScreenshot(const std::filesystem::path& path, std::string& error) override {
    return _window->WriteScreenshot(path.string(), error);
  }

 private:
  std::unique_ptr<render::Window> _window;
};

bool Set(const char* variable) {
  const char* value = std::getenv(variable);
  return value && *value;
}

// Without a usable display the video system falls back to an offscreen window nobody sees: unless a
// video driver was chosen on purpose (SDL_VIDEODRIVER), only the real display drivers may serve.
bool ChooseDisplayDriver(std::string& error) {
  if (Set("SDL_VIDEODRIVER")) return true;
  if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY")) {
    error = "no display: neither DISPLAY nor WAYLAND_DISPLAY is set";
    return false;
  }
  ::setenv("SDL_VIDEODRIVER", "x11,wayland", 0);
  return true;
}

}  // namespace

std::unique_ptr<FrameView> OpenWindowView(const AppOptions& options, std::string& error) {
  if (!ChooseDisplayDriver(error)) return nullptr;
  render::WindowOptions windowOptions;
  windowOptions.width = options.windowWidth;
  windowOptions.height = options.windowHeight;
  windowOptions.fullscreen = options.fullscreen;
  auto window = render::Window::Open(windowOptions, error);
  if (!window) return nullptr;
  return std::make_unique<WindowView>(std::move(window));
}

}  // namespace orebound_app
