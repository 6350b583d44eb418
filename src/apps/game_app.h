#pragma once
// The orebound program around the game: it starts the embedded services, builds the world, listens
// to the game's events and runs the frame loop, with the narration, the autopilot and the watchdog.

#include <optional>

#include "apps/app_options.h"
#include "apps/frame_loop.h"
#include "game/ui/account_page.h"

namespace orebound_app {

// Runs the game until the asked matches are played, a failure, or SIGINT/SIGTERM; with `view`, also
// until its window is closed or its screenshot is taken. The exit status: 0 when the asked matches
// were played, the screenshot was written, the window was closed or, without --matches, when stopped
// by a signal; 1 on a failure or a stop by a signal before the asked matches were played.
int RunGame(const AppOptions& options, FrameView* view = nullptr);

// How the run answers the account page (privacy panel, name entry); none: the player at the window does.
std::optional<Game::UI::AccountAutopilot> AccountAnswers(const AppOptions& options, bool windowed);

}  // namespace orebound_app
