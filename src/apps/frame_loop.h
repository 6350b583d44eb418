#pragma once
// The one frame loop of a run, headless or windowed: each frame it polls the window (when there is
// one), steps the world, does the app's per-frame work and draws the frame.

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace engine {
class World;
}

namespace orebound_app {

// Where frames are shown: the window of a windowed run. A headless run has none.
class FrameView {
 public:
  virtual ~FrameView() = default;
  // Handles the pending input; false once the window was closed.
  virtual bool PollEvents(engine::World& world) = 0;
  virtual void DrawFrame(engine::World& world) = 0;
  virtual bool WriteScreenshot(const std::filesystem::path& path, std::string& error) = 0;
};

struct FrameLoopSettings {
  // With a view: a screenshot of it after this many game seconds ends the loop.
  std::filesystem::path screenshotPath;
  double screenshotAfter = 0.0;
  // Whether this frame may run ahead of the wall clock (headless play that waits for nobody).
  std::function<bool()> fastFrame;
  // The app's work after each step; a status ends the loop with it.
  std::function<std::optional<int>()> afterStep;
};

struct FrameLoopEnd {
  enum class Why { Status, Stopped, WindowClosed, Screenshot, ScreenshotFailed };
  Why why = Why::Status;
  int status = 0;
  std::string error;  // of a failed screenshot
};

inline constexpr double kFrameSeconds = 1.0 / 60.0;

// Runs until `afterStep` returns a status, `stop` turns true, the window is closed or the screenshot
// is taken.
FrameLoopEnd RunFrameLoop(engine::World& world, FrameView* view, const FrameLoopSettings& settings,
                          const std::atomic<bool>& stop);

}  // namespace orebound_app
