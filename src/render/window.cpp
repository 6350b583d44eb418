/*
 * Opens an SDL window with an OpenGL 3.3 core context and runs events, frames and screenshots on
 * it. Open builds everything in dependency order and hands back a window only when all of it
 * works. PollEvents feeds ImGui and the UI, and DrawFrame draws the world, then the overlays and
 * the UI, and swaps. With `_keepFrame` set, the frame goes through an offscreen framebuffer that
 * WriteScreenshot reads later, so a screenshot needs a drawn frame first.
 */
#include "render/window.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL.h>
#include <dlfcn.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <link.h>
#include <stb_image_write.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "engine/world.h"
#include "render/overlay.h"
#include "render/renderer.h"
#include "render/ui.h"

namespace render {

// Owns the window, the context and the offscreen buffers. Members stay null, zero or false until
// their step of Open succeeds, which tells the destructor what there is to undo.
struct Window::Native {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  bool imguiSdl = false;
  bool imguiGl = false;
  // The frame is drawn here and copied to the window, so it can still be read after the swap.
  GLuint framebuffer = 0, colorBuffer = 0, depthBuffer = 0;
  int framebufferWidth = 0, framebufferHeight = 0;

  // Does nothing while the size is unchanged, so it can be called every frame. The GL names are
  // made once and only their storage is replaced on a resize. It leaves the window's own
  // framebuffer bound, so the caller binds the offscreen one afterwards.
  void SizeFramebuffer(int width, int height) {
    if (framebuffer && width == framebufferWidth && height == framebufferHeight) return;
    if (!framebuffer) {
      glGenFramebuffers(1, &framebuffer);
      glGenRenderbuffers(1, &colorBuffer);
      glGenRenderbuffers(1, &depthBuffer);
    }
    glBindRenderbuffer(GL_RENDERBUFFER, colorBuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, depthBuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colorBuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthBuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    framebufferWidth = width;
    framebufferHeight = height;
  }

  // Takes things down in reverse order: GL objects and ImGui's backends while the context lives,
  // the ImGui context after its backends, the GL context before its window. Open creates a Native
  // only after SDL_InitSubSystem has succeeded, so the SDL_QuitSubSystem here always has a start
  // to match.
  ~Native() {
    if (framebuffer) {
      glDeleteFramebuffers(1, &framebuffer);
      glDeleteRenderbuffers(1, &colorBuffer);
      glDeleteRenderbuffers(1, &depthBuffer);
    }
    if (imguiGl) ImGui_ImplOpenGL3_Shutdown();
    if (imguiSdl) ImGui_ImplSDL2_Shutdown();
    if (ImGui::GetCurrentContext()) ImGui::DestroyContext();
    if (context) SDL_GL_DeleteContext(context);
    if (window) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    // The last user of SDL lets it go entirely, its session-bus connection included.
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
  }
};

namespace {

// The GL driver stays loaded to the process's exit instead of going with the video system: unloaded,
// its own allocations lose the globals that hold them and a leak checker reports them unnamed.
void KeepGlDriverLoaded() {
  // Names are gathered first and opened only after the walk, so the loader's list is not touched
  // while it is being read.
  std::vector<std::string> drivers;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        const char* name = info->dlpi_name;
        if (name &&
            (std::strstr(name, "/dri/") || std::strstr(name, "libGLX_mesa") || std::strstr(name, "libEGL_mesa")))
          static_cast<std::vector<std::string>*>(out)->push_back(name);
        // Zero tells the walk to go on to the next library.
        return 0;
      },
      &drivers);
  // Taken only when already loaded; never released.
  for (const auto& driver : drivers) dlopen(driver.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

// Returns null with `error` set on failure. Once `self` exists, an early return destroys it, and
// the destructors release whatever was already built.
std::unique_ptr<Window> Window::Open(const WindowOptions& options, std::string& error) {
  if (options.width <= 0 || options.height <= 0) {
    error = "window size must be positive, got " + std::to_string(options.width) + "x" + std::to_string(options.height);
    return nullptr;
  }
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    error = std::string("cannot start the video system: ") + SDL_GetError();
    return nullptr;
  }
  std::unique_ptr<Window> self(new Window());
  self->_native = std::make_unique<Native>();
  Native& n = *self->_native;

  // SDL reads these attributes when it creates the window and context, so they have to be set
  // before both.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  // No high-DPI drawable: the camera, the overlays and the pages then share one pixel size.
  Uint32 flags = SDL_WINDOW_OPENGL;
  if (options.resizable) flags |= SDL_WINDOW_RESIZABLE;
  if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  n.window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, options.width,
                              options.height, flags);
  if (!n.window) {
    error = std::string("cannot open a window: ") + SDL_GetError();
    return nullptr;
  }
  n.context = SDL_GL_CreateContext(n.window);
  if (!n.context) {
    error = std::string("cannot create an OpenGL 3.3 core context: ") + SDL_GetError();
    return nullptr;
  }
  SDL_GL_MakeCurrent(n.window, n.context);
  // Creating the context has loaded the driver by now, so the search can find it.
  KeepGlDriverLoaded();
  SDL_GL_SetSwapInterval(options.vsync ? 1 : 0);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  // Without a file name ImGui neither reads nor writes a settings file.
  ImGui::GetIO().IniFilename = nullptr;
  ImGui::StyleColorsDark();
  n.imguiSdl = ImGui_ImplSDL2_InitForOpenGL(n.window, n.context);
  // The GL backend starts only if the SDL one did, so checking `imguiGl` below covers both.
  n.imguiGl = n.imguiSdl && ImGui_ImplOpenGL3_Init("#version 330 core");
  if (!n.imguiGl) {
    error = "cannot start the UI on this GL context";
    return nullptr;
  }

  self->_keepFrame = options.keepFrame;
  self->_renderer = std::make_unique<Renderer>();
  if (!self->_renderer->Init(error)) return nullptr;
  // Gives the window a size before the first frame. WriteScreenshot therefore cannot take a
  // positive size as proof that something was drawn.
  self->UpdateSize();
  return self;
}

Window::~Window() {
  // GL objects go while the context still exists.
  _renderer.reset();
  _native.reset();
}

void Window::UpdateSize() { SDL_GL_GetDrawableSize(_native->window, &_width, &_height); }

// Empties the event queue and returns false once the window should close. `_closed` is not reset
// here, so later calls keep returning false. ImGui and the UI both get every event; neither
// filters for the other.
bool Window::PollEvents(engine::World& world) {
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    ImGui_ImplSDL2_ProcessEvent(&event);
    if (event.type == SDL_QUIT) _closed = true;
    // SDL sends its quit event when the last window closes, so a close request for this window is
    // checked separately.
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE &&
        event.window.windowID == SDL_GetWindowID(_native->window))
      _closed = true;
    HandleUiEvent(event, world);
  }
  return !_closed;
}

// The time measured includes the swap, so with vsync on it contains the wait for the display: 2 ms
// of drawing can still show as about 16.7 ms at 60 Hz.
void Window::DrawFrame(engine::World& world) {
  const auto start = std::chrono::steady_clock::now();
  UpdateSize();
  FrameStats stats;
  stats.width = _width;
  stats.height = _height;
  if (_keepFrame) {
    // The buffers keep at least one pixel each way when the window has no area; DrawWorld gets the
    // real size and stops after clearing.
    _native->SizeFramebuffer(std::max(_width, 1), std::max(_height, 1));
    glBindFramebuffer(GL_FRAMEBUFFER, _native->framebuffer);
  }
  _renderer->DrawWorld(world, _width, _height, stats);

  // Both backends must start their frame before ImGui::NewFrame, and the overlays and the UI may
  // only draw between that and Render.
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  ImGui::NewFrame();
  DrawWorldOverlays(world, _width, _height);
  DrawUi(world);
  ImGui::Render();
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());

  if (_keepFrame) {
    // Source and target have the same size, so pixels are copied one to one. Only colour is
    // needed, and the window's framebuffer is left bound for the swap.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, _native->framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, _width, _height, 0, 0, _width, _height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }

  SDL_GL_SwapWindow(_native->window);
  stats.frameMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  _stats = stats;
}

bool Window::WriteScreenshot(const std::string& path, std::string& error) {
  if (_width <= 0 || _height <= 0) {
    error = "nothing drawn yet";
    return false;
  }
  if (!_keepFrame) {
    error = "the window keeps no copy of its frames (WindowOptions.keepFrame is off)";
    return false;
  }
  // Catches a window that has kept frames turned on but has not drawn one yet, and a copy whose
  // size differs from the current one.
  if (!_native->framebuffer || _native->framebufferWidth != _width || _native->framebufferHeight != _height) {
    error = "nothing drawn at the window's size yet";
    return false;
  }
  // The window's own back buffer is undefined after the swap; the frame's copy is not.
  std::vector<unsigned char> pixels(static_cast<size_t>(_width) * static_cast<size_t>(_height) * 4);
  // Rows are packed without padding, to match the stride of `_width * 4` given to the PNG writer.
  // A frame of 800 by 600 takes 1,920,000 bytes.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, _native->framebuffer);
  glReadPixels(0, 0, _width, _height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  // Blending leaves partial alpha in the buffer; the picture is opaque.
  for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
  if (glGetError() != GL_NO_ERROR) {
    error = "cannot read the frame back";
    return false;
  }
  // GL returns the bottom row first, while a PNG starts at the top.
  stbi_flip_vertically_on_write(1);
  if (!stbi_write_png(path.c_str(), _width, _height, 4, pixels.data(), _width * 4)) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace render
