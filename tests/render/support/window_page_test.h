#pragma once
// A test with the game's window open on a private X server: skipped where Xvfb is missing, and a failed
// check keeps the last frame as a PNG beside the output (OREBOUND_SCREENSHOTS=DIR keeps every one).

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "engine/scene_object.h"
#include "engine/ui.h"
#include "engine/world.h"
#include "render/support/test_window.h"

namespace render_testing {

class WindowPageTest : public ::testing::Test {
 protected:
  using Pixel = std::array<uint8_t, 4>;

  void SetUp() override {
    std::string error;
    bool skip = false;
    window = TestWindow::Open(1280, 720, error, skip);
    if (skip) GTEST_SKIP() << error;
    ASSERT_TRUE(window) << error;
  }
  void TearDown() override {
    if (!window) return;
    const char* dir = std::getenv("OREBOUND_SCREENSHOTS");
    if (!HasFailure() && !dir) return;
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    window->WritePng((dir ? std::string(dir) + "/" : std::string()) + name + ".png");
  }

  // The rectangle of a laid-out object on this window.
  engine::Rect RectOf(engine::World& world, std::string_view path) {
    engine::SceneObject* o = world.FindByPath(path, true);
    EXPECT_TRUE(o) << path;
    return o ? o->Get<engine::UIRect>()->ScreenRect(static_cast<float>(window->Width()),
                                                    static_cast<float>(window->Height()))
             : engine::Rect{};
  }
  Pixel At(float x, float y) { return window->Pixel(static_cast<int>(x), static_cast<int>(y)); }

  std::unique_ptr<TestWindow> window;
};

}  // namespace render_testing
