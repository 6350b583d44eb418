// The frame loop: the same steps with and without a window, and its ends.

#include "apps/frame_loop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_world.h"

namespace {

using orebound_app::FrameLoopEnd;
using orebound_app::FrameLoopSettings;
using orebound_app::FrameView;
using orebound_app::RunFrameLoop;

// Records what the loop did, in order; closes after `openPolls` polls.
class FakeView : public FrameView {
 public:
  explicit FakeView(std::vector<std::string>& calls, int openPolls = 1 << 30, bool shotWorks = true)
      : _calls(calls), _openPolls(openPolls), _shotWorks(shotWorks) {}
  bool PollEvents(engine::World&) override {
    _calls.push_back("poll");
    return _openPolls-- > 0;
  }
  void DrawFrame(engine::World&) override { _calls.push_back("draw"); }
  bool WriteScreenshot(const std::filesystem::path& path, std::string& error) override {
    _calls.push_back("shot " + path.string());
    if (!_shotWorks) error = "disk full";
    return _shotWorks;
  }

 private:
  std::vector<std::string>& _calls;
  int _openPolls;
  bool _shotWorks;
};

struct Loop {
  testing_support::TestWorld world;
  std::vector<std::string> calls;
  std::atomic<bool> stop{false};
  FrameLoopSettings settings;
  Loop() {
    settings.fastFrame = [] { return true; };
    settings.afterStep = [this]() -> std::optional<int> {
      calls.push_back("step");
      return std::nullopt;
    };
  }
};

TEST(FrameLoop, HeadlessStepsUntilTheAppEndsIt) {
  Loop loop;
  int frames = 0;
  loop.settings.afterStep = [&]() -> std::optional<int> {
    if (++frames == 3) return 7;
    return std::nullopt;
  };
  const FrameLoopEnd end = RunFrameLoop(loop.world.world(), nullptr, loop.settings, loop.stop);
  EXPECT_EQ(end.why, FrameLoopEnd::Why::Status);
  EXPECT_EQ(end.status, 7);
  EXPECT_EQ(loop.world->Frame(), 3u);
}

TEST(FrameLoop, AWindowIsPolledBeforeAndDrawnAfterEachStep) {
  Loop loop;
  FakeView view(loop.calls, 2);
  const FrameLoopEnd end = RunFrameLoop(loop.world.world(), &view, loop.settings, loop.stop);
  EXPECT_EQ(end.why, FrameLoopEnd::Why::WindowClosed);
  EXPECT_EQ(end.status, 0);
  const std::vector<std::string> expected{"poll", "step", "draw", "poll", "step", "draw", "poll"};
  EXPECT_EQ(loop.calls, expected);
}

TEST(FrameLoop, TheScreenshotIsTakenOnceTheGameTimeHasPassed) {
  Loop loop;
  FakeView view(loop.calls);
  loop.settings.screenshotPath = "shot.png";
  loop.settings.screenshotAfter = 0.05;  // three frames of 1/60 s
  const FrameLoopEnd end = RunFrameLoop(loop.world.world(), &view, loop.settings, loop.stop);
  EXPECT_EQ(end.why, FrameLoopEnd::Why::Screenshot);
  EXPECT_EQ(end.status, 0);
  ASSERT_FALSE(loop.calls.empty());
  EXPECT_EQ(loop.calls.back(), "shot shot.png");
  EXPECT_EQ(std::count(loop.calls.begin(), loop.calls.end(), "draw"), static_cast<long>(loop.world->Frame()));
  EXPECT_GE(loop.world->Time().GameTime(), 0.05 - 1e-9);
}

TEST(FrameLoop, AFailedScreenshotIsAFailure) {
  Loop loop;
  FakeView view(loop.calls, 1 << 30, false);
  loop.settings.screenshotPath = "shot.png";
  const FrameLoopEnd end = RunFrameLoop(loop.world.world(), &view, loop.settings, loop.stop);
  EXPECT_EQ(end.why, FrameLoopEnd::Why::ScreenshotFailed);
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.error, "disk full");
}

TEST(FrameLoop, AStopEndsItBeforeTheNextFrame) {
  Loop loop;
  FakeView view(loop.calls);
  loop.settings.afterStep = [&]() -> std::optional<int> {
    loop.stop = true;
    return std::nullopt;
  };
  const FrameLoopEnd end = RunFrameLoop(loop.world.world(), &view, loop.settings, loop.stop);
  EXPECT_EQ(end.why, FrameLoopEnd::Why::Stopped);
  EXPECT_EQ(loop.world->Frame(), 1u);
}

}  // namespace
