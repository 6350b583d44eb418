#pragma once
// The windowed client's window: an SDL2 window with an OpenGL 3.3 core context, the world renderer
// and the Dear ImGui frame. One frame is PollEvents, then DrawFrame; everything drawn is read from the
// world that frame, nothing of the game is kept here.

#include <cstdint>
#include <memory>
#include <string>

namespace engine {
class World;
}

namespace render {

class Renderer;

struct WindowOptions {
  int width = 1280;
  int height = 720;
  bool resizable = true;
  bool fullscreen = false;
  // Swap interval: true waits for the display's refresh.
  bool vsync = true;
  std::string title = "Orebound";
  // Draws each frame into a buffer of its own and copies it to the window, so WriteScreenshot can
  // read it after the swap. Off saves that copy (about 1 ms a frame at 1280x720 in software GL) and
  // makes WriteScreenshot fail.
  bool keepFrame = true;
};

// Figures of the last drawn frame.
struct FrameStats {
  // GL draw calls of the world pass (instanced: one per kind of mesh and per line batch).
  int drawCalls = 0;
  // Mesh, line and particle instances drawn.
  int instances = 0;
  // CPU time of the last DrawFrame, up to and including the swap, in milliseconds.
  double frameMs = 0.0;
  int width = 0;
  int height = 0;
};

class Window {
 public:
  // Opens the window and its GL context; null with `error` set when SDL or GL fail (no display,
  // no GL 3.3). Only one window at a time.
  static std::unique_ptr<Window> Open(const WindowOptions& options, std::string& error);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Handles the pending events: each goes to ImGui and to render::HandleUiEvent. False once the
  // window has been asked to close.
  bool PollEvents(engine::World& world);
  // The world through its main camera, then the UI (render::DrawUi in the ImGui frame), then present.
  void DrawFrame(engine::World& world);
  // The last drawn frame as a PNG, read back from the back buffer. False with `error` on a fault.
  bool WriteScreenshot(const std::string& path, std::string& error);

  const FrameStats& Stats() const { return _stats; }
  int Width() const { return _width; }
  int Height() const { return _height; }

 private:
  Window() = default;
  void UpdateSize();

  struct Native;
  std::unique_ptr<Native> _native;
  std::unique_ptr<Renderer> _renderer;
  FrameStats _stats;
  int _width = 0;
  int _height = 0;
  bool _closed = false;
  bool _keepFrame = true;
};

}  // namespace render
