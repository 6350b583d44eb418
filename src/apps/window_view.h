#pragma once
// The frame loop's view of a windowed run: the render library's window.

#include <memory>
#include <string>

#include "apps/app_options.h"
#include "apps/frame_loop.h"

namespace orebound_app {

// Opens the window the options ask for; null with `error` when it cannot open: no X or Wayland
// display (unless SDL_VIDEODRIVER names a driver), no GL 3.3.
std::unique_ptr<FrameView> OpenWindowView(const AppOptions& options, std::string& error);

}  // namespace orebound_app
