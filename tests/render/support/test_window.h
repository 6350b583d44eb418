#pragma once
// A window with an OpenGL 3.3 core context and a Dear ImGui frame around render::DrawUi, for the page
// screenshots: events go to render::HandleUiEvent, pixels are read back from the frame just drawn.

#include <SDL.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace engine {
class World;
}

namespace render_testing {

class TestWindow {
 public:
  static std::unique_ptr<TestWindow> Open(int width, int height, std::string& error);
  ~TestWindow();

  // Hands the queued events to the UI, then draws one frame of the UI over a clear background.
  void Frame(engine::World& world);
  // The pixel at UI position (x, y) (origin bottom left) of the last frame, RGBA.
  std::array<uint8_t, 4> Pixel(int x, int y) const;
  // Pushes a mouse click at UI position (x, y) into SDL's queue, as the window's.
  void Click(float x, float y);
  void Key(SDL_Scancode code);
  void Type(const std::string& text);
  bool WritePng(const std::string& path) const;

  int Width() const { return _width; }
  int Height() const { return _height; }
  static constexpr float kClear[3] = {0.10f, 0.12f, 0.16f};

 private:
  TestWindow() = default;
  SDL_Window* _window = nullptr;
  SDL_GLContext _context = nullptr;
  int _width = 0, _height = 0;
  std::vector<uint8_t> _pixels;
};

}  // namespace render_testing
