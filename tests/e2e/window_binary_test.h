#pragma once
// A test that runs the game's binaries in windows: a private Xvfb, a fresh data folder for their
// profiles, the software GL driver; skipped where Xvfb is missing.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "render/xvfb.h"
#include "support/files.h"

class WindowBinaryTest : public ::testing::Test {
 protected:
  explicit WindowBinaryTest(std::string_view dataPrefix) : _dataPrefix(dataPrefix) {}

  void SetUp() override {
    if (render_testing::Xvfb::Find().empty())
      GTEST_SKIP() << "Xvfb is not installed: window tests skipped (./dev deps installs it)";
    _data = std::make_unique<testing_support::TempDir>(_dataPrefix);
    ::setenv("XDG_DATA_HOME", _data->path().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("SDL_VIDEODRIVER");
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    std::string error;
    _xvfb = std::make_unique<render_testing::Xvfb>();
    ASSERT_TRUE(_xvfb->Start(error, 1280, 720)) << error;
  }
  void TearDown() override {
    _xvfb.reset();
    ::unsetenv("XDG_DATA_HOME");
  }
  std::filesystem::path Data() const { return _data->path(); }

 private:
  std::string _dataPrefix;
  std::unique_ptr<testing_support::TempDir> _data;
  std::unique_ptr<render_testing::Xvfb> _xvfb;
};
