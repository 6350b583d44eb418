/*
 * Drives the world one step per pass and decides how much game time each step covers. A paced
 * frame sleeps until its due time and steps by the measured wall time, while a fast one steps by a
 * fixed sixtieth of a second without sleeping. The app's status is looked at before drawing, so a
 * run that ends does not draw its last step.
 */
#include "apps/frame_loop.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/time.h"
#include "engine/world.h"

namespace orebound_app {

FrameLoopEnd RunFrameLoop(engine::World& world, FrameView* view, const FrameLoopSettings& settings,
                          const std::atomic<bool>& stop) {
  engine::SteadyClock wall;
  double lastFrame = wall.Now();
  double nextFrame = lastFrame;
  const bool screenshot = view && !settings.screenshotPath.empty();
  while (!stop) {
    if (view && !view->PollEvents(world)) return {FrameLoopEnd::Why::WindowClosed, 0, {}};
    double dt = kFrameSeconds;
    // A window shows play as it happens; only a headless run may go ahead of the wall clock.
    if (view || !settings.fastFrame || !settings.fastFrame()) {
      const double now = wall.Now();
      if (now < nextFrame) std::this_thread::sleep_for(std::chrono::duration<double>(nextFrame - now));
      const double start = wall.Now();
      // After a stall of 2 s the world moves on by only 0.25 s.
      dt = std::clamp(start - lastFrame, 0.0, 0.25);
      // A late frame moves the schedule to now, so lost frames are not made up in a burst.
      nextFrame = std::max(nextFrame + kFrameSeconds, start);
      lastFrame = start;
    } else {
      // Resetting both keeps a fast stretch out of the next paced frame's dt.
      lastFrame = nextFrame = wall.Now();
    }
    world.Step(dt);
    if (settings.afterStep)
      if (auto status = settings.afterStep()) return {FrameLoopEnd::Why::Status, *status, {}};
    if (!view) continue;
    view->DrawFrame(world);
    if (screenshot && world.Time().GameTime() >= settings.screenshotAfter) {
      std::string error;
      if (!view->WriteScreenshot(settings.screenshotPath, error))
        return {FrameLoopEnd::Why::ScreenshotFailed, 1, error};
      return {FrameLoopEnd::Why::Screenshot, 0, {}};
    }
  }
  return {FrameLoopEnd::Why::Stopped, 0, {}};
}

}  // namespace orebound_app
