/*
 * Opens the real game window on a private X server and turns each drawn frame into bytes that a
 * test can read. Open starts the server, then the window; Frame drains the queued input, draws,
 * saves a PNG in a temporary folder and decodes it for Pixel. Input pushed by Click, Key or Type
 * therefore shows only after the next Frame.
 */
#include "render/support/test_window.h"

#include <stb_image.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "render/support/sdl_events.h"

namespace render_testing {

std::unique_ptr<TestWindow> TestWindow::Open(int width, int height, std::string& error, bool& skip) {
  skip = Xvfb::Find().empty();
  if (skip) {
    error = "Xvfb is not installed: window tests skipped (./dev deps installs it)";
    return nullptr;
  }
  std::unique_ptr<TestWindow> w(new TestWindow());
  w->_xvfb = std::make_unique<Xvfb>();
  if (!w->_xvfb->Start(error, width, height)) return nullptr;
  // Must be set before the window makes its GL context: Mesa reads it then and renders on the CPU.
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  render::WindowOptions options;
  options.width = width;
  options.height = height;
  options.vsync = false;
  options.resizable = false;
  w->_window = render::Window::Open(options, error);
  if (!w->_window) return nullptr;
  w->_dir = std::make_unique<testing_support::TempDir>("orebound-pages");
  w->_width = w->_window->Width();
  w->_height = w->_window->Height();
  return w;
}

TestWindow::~TestWindow() {
  // The window is a client of the server's display, so it closes first.
  _window.reset();
  _xvfb.reset();
}

void TestWindow::Frame(engine::World& world) {
  _window->PollEvents(world);
  _window->DrawFrame(world);
  const std::string path = (_dir->path() / "frame.png").string();
  std::string error;
  // Cleared up front, so after a failed capture Pixel returns zeros and not the previous frame.
  _rgba.clear();
  if (!_window->WriteScreenshot(path, error)) return;
  int w = 0, h = 0, channels = 0;
  unsigned char* data = stbi_load(path.c_str(), &w, &h, &channels, 4);
  if (!data) return;
  _width = w;
  _height = h;
  _rgba.assign(data, data + static_cast<size_t>(w) * h * 4);
  stbi_image_free(data);
}

std::array<uint8_t, 4> TestWindow::Pixel(int x, int y) const {
  // The PNG's rows run from the top; UI positions from the bottom.
  if (x < 0 || y < 0 || x >= _width || y >= _height || _rgba.empty()) return {0, 0, 0, 0};
  // With a height of 720, y = 0 reads PNG row 719 and y = 719 reads row 0; four bytes per pixel.
  const size_t at = (static_cast<size_t>(_height - 1 - y) * _width + x) * 4;
  return {_rgba[at], _rgba[at + 1], _rgba[at + 2], _rgba[at + 3]};
}

bool TestWindow::WritePng(const std::string& path) const {
  std::error_code ec;
  std::filesystem::copy_file(_dir->path() / "frame.png", path, std::filesystem::copy_options::overwrite_existing, ec);
  return !ec;
}

Uint32 TestWindow::WindowID() const { return CurrentWindowID(); }

void TestWindow::Click(float x, float y) { PushClick(WindowID(), x, y, _height); }

void TestWindow::Key(SDL_Scancode code) { PushKey(WindowID(), code); }

void TestWindow::Type(const std::string& text) { PushText(WindowID(), text); }

}  // namespace render_testing
