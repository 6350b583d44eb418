#include "render/support/test_window.h"

#include <SDL_opengl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <cstring>

#include <stb_image_write.h>

#include "render/ui.h"

namespace render_testing {

std::unique_ptr<TestWindow> TestWindow::Open(int width, int height, std::string& error) {
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    error = SDL_GetError();
    return nullptr;
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  std::unique_ptr<TestWindow> w(new TestWindow());
  w->_window = SDL_CreateWindow("orebound pages", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                                SDL_WINDOW_OPENGL);
  if (!w->_window) {
    error = SDL_GetError();
    SDL_Quit();
    return nullptr;
  }
  w->_context = SDL_GL_CreateContext(w->_window);
  if (!w->_context) {
    error = SDL_GetError();
    SDL_DestroyWindow(w->_window);
    w->_window = nullptr;
    SDL_Quit();
    return nullptr;
  }
  SDL_GL_MakeCurrent(w->_window, w->_context);
  SDL_GetWindowSize(w->_window, &w->_width, &w->_height);
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui_ImplSDL2_InitForOpenGL(w->_window, w->_context);
  ImGui_ImplOpenGL3_Init("#version 330 core");
  return w;
}

TestWindow::~TestWindow() {
  if (!_window) return;
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  SDL_GL_DeleteContext(_context);
  SDL_DestroyWindow(_window);
  SDL_Quit();
}

void TestWindow::Frame(engine::World& world) {
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    ImGui_ImplSDL2_ProcessEvent(&event);
    render::HandleUiEvent(event, world);
  }
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  ImGui::NewFrame();
  render::DrawUi(world);
  ImGui::Render();
  glViewport(0, 0, _width, _height);
  glClearColor(kClear[0], kClear[1], kClear[2], 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  glFinish();
  _pixels.assign(static_cast<size_t>(_width) * _height * 4, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, _width, _height, GL_RGBA, GL_UNSIGNED_BYTE, _pixels.data());
  SDL_GL_SwapWindow(_window);
}

std::array<uint8_t, 4> TestWindow::Pixel(int x, int y) const {
  // GL rows start at the bottom, as UI positions do.
  const size_t at = (static_cast<size_t>(y) * _width + x) * 4;
  if (at + 3 >= _pixels.size() || x < 0 || y < 0 || x >= _width) return {0, 0, 0, 0};
  return {_pixels[at], _pixels[at + 1], _pixels[at + 2], _pixels[at + 3]};
}

void TestWindow::Click(float x, float y) {
  for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
    SDL_Event e{};
    e.type = type;
    e.button.windowID = SDL_GetWindowID(_window);
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = static_cast<Sint32>(x);
    e.button.y = static_cast<Sint32>(static_cast<float>(_height) - y);
    SDL_PushEvent(&e);
  }
}

void TestWindow::Key(SDL_Scancode code) {
  for (Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
    SDL_Event e{};
    e.type = type;
    e.key.windowID = SDL_GetWindowID(_window);
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = code;
    e.key.keysym.sym = SDL_GetKeyFromScancode(code);
    SDL_PushEvent(&e);
  }
}

void TestWindow::Type(const std::string& text) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  e.text.windowID = SDL_GetWindowID(_window);
  std::strncpy(e.text.text, text.c_str(), sizeof(e.text.text) - 1);
  SDL_PushEvent(&e);
}

bool TestWindow::WritePng(const std::string& path) const {
  if (_pixels.empty()) return false;
  stbi_flip_vertically_on_write(1);
  return stbi_write_png(path.c_str(), _width, _height, 4, _pixels.data(), _width * 4) != 0;
}

}  // namespace render_testing
