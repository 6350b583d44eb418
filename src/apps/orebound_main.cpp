// orebound: the game, windowed or --headless; see --help.
#include <cstdio>
#include <iostream>

#include "apps/app_options.h"
#include "apps/game_app.h"

#ifndef OREBOUND_CONTENT_DIR
#error "OREBOUND_CONTENT_DIR must name the content folder"
#endif

int main(int argc, char** argv) {
  using namespace orebound_app;
  AppOptions options;
  options.contentDir = OREBOUND_CONTENT_DIR;
  if (auto status = ParseAppOptions(argc, argv, options, std::cout, std::cerr)) return *status;

  if (!options.headless) {
    std::fprintf(stderr, "orebound: the windowed client is not built yet; run with --headless (see --help)\n");
    return kExitFailure;
  }
  return RunGame(options);
}
