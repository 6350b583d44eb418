// orebound: the game, windowed or --headless; see --help.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "apps/app_options.h"
#include "apps/game_app.h"
#include "apps/window_view.h"

#ifndef OREBOUND_CONTENT_DIR
#error "OREBOUND_CONTENT_DIR must name the content folder"
#endif

int main(int argc, char** argv) {
  using namespace orebound_app;
  AppOptions options;
  options.contentDir = OREBOUND_CONTENT_DIR;
  if (auto status = ParseAppOptions(argc, argv, options, std::cout, std::cerr)) return *status;
  if (options.headless) return RunGame(options);

  // The video system starts only here, so a headless run needs no display.
  std::string error;
  std::unique_ptr<FrameView> window = OpenWindowView(options, error);
  if (!window) {
    std::fprintf(stderr, "orebound: the window cannot open (%s); run with --headless (see --help)\n", error.c_str());
    return kExitNoWindow;
  }
  return RunGame(options, window.get());
}
