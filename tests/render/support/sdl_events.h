#pragma once
// Input pushed into SDL's queue as a player's would arrive at the window `window`: the window's own
// event handling then takes it like any other.

#include <SDL.h>

#include <cstring>
#include <string>

namespace render_testing {

// A left click at UI position (x, y) (origin bottom left) of a window `height` pixels high.
inline void PushClick(Uint32 window, float x, float y, int height) {
  for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
    SDL_Event e{};
    e.type = type;
    e.button.windowID = window;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = static_cast<Sint32>(x);
    e.button.y = static_cast<Sint32>(static_cast<float>(height) - y);
    SDL_PushEvent(&e);
  }
}

inline void PushKey(Uint32 window, SDL_Scancode code) {
  for (Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
    SDL_Event e{};
    e.type = type;
    e.key.windowID = window;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = code;
    e.key.keysym.sym = SDL_GetKeyFromScancode(code);
    SDL_PushEvent(&e);
  }
}

inline void PushText(Uint32 window, const std::string& text) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  e.text.windowID = window;
  std::strncpy(e.text.text, text.c_str(), sizeof(e.text.text) - 1);
  SDL_PushEvent(&e);
}

// The window whose GL context is current (the game's one window); 0 when none.
inline Uint32 CurrentWindowID() {
  SDL_Window* window = SDL_GL_GetCurrentWindow();
  return window ? SDL_GetWindowID(window) : 0;
}

}  // namespace render_testing
