#pragma once
// The game's window (render::Window) on a private X server, for the page tests: events are pushed
// into SDL's queue as a player's would arrive, every frame is read back as pixels.

#include <SDL.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/window.h"
#include "render/xvfb.h"
#include "support/files.h"

namespace engine {
class World;
}

namespace render_testing {

class TestWindow {
 public:
  // Null, with the reason, when the window cannot be opened; `skip` is set when Xvfb is missing.
  static std::unique_ptr<TestWindow> Open(int width, int height, std::string& error, bool& skip);
  ~TestWindow();

  // The window's frame: queued events into the UI, the world and the UI drawn, pixels read back.
  void Frame(engine::World& world);
  // The pixel at UI position (x, y) (origin bottom left) of the last frame, RGBA.
  std::array<uint8_t, 4> Pixel(int x, int y) const;
  // A mouse click at UI position (x, y), pushed into SDL's queue as the window's.
  void Click(float x, float y);
  void Key(SDL_Scancode code);
  void Type(const std::string& text);
  // Keeps the last frame as a PNG at `path`.
  bool WritePng(const std::string& path) const;

  int Width() const { return _width; }
  int Height() const { return _height; }

 private:
  TestWindow() = default;
  Uint32 WindowID() const;

  std::unique_ptr<Xvfb> _xvfb;
  std::unique_ptr<render::Window> _window;
  std::unique_ptr<testing_support::TempDir> _dir;
  int _width = 0, _height = 0;
  std::vector<uint8_t> _rgba;
};

}  // namespace render_testing
