#pragma once
// Window tests: a private X server per test, a window on it, and a world with the game set up and
// the first level loaded. Screenshots are read back as pixels.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/math.h"
#include "render/window.h"
#include "support/files.h"
#include "support/test_world.h"
#include "xvfb.h"

namespace engine {
class Camera;
class SceneObject;
}  // namespace engine

namespace Sources {
class Player;
class HudController;
}  // namespace Sources

namespace render_testing {

struct Pixel {
  int r = 0, g = 0, b = 0;
};

struct Screenshot {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;
  // At a screen point (origin bottom-left, as the camera projects).
  Pixel At(float x, float y) const;
};

// Whether `pixel` shows `color` under some flat-lighting shade: the same hue direction, not too dark.
::testing::AssertionResult ShowsColor(const Pixel& pixel, const engine::Color& color, const char* what);

class RenderTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 1280;
  static constexpr int kHeight = 720;

  void SetUp() override;
  void TearDown() override;

  engine::World& world() { return _world->world(); }
  engine::Camera& camera();
  // A player from the player template, standing at `position`, named and with its HUD bound.
  Sources::Player& AddPlayer(const engine::Vector3& position, const std::string& name);
  Sources::HudController* HudOf(const Sources::Player& player);
  // An object with the look, standing at `position`.
  engine::SceneObject& AddLook(const std::string& look, const engine::Vector3& position);
  // The camera rig where the level's follow puts it for a player at `position`.
  void FollowWith(const engine::Vector3& position);
  // Steps a frame, draws it and reads the screenshot back from the PNG.
  Screenshot Draw();
  engine::Vector3 ScreenOf(const engine::Vector3& worldPoint);

  std::unique_ptr<Xvfb> _xvfb;
  std::unique_ptr<testing_support::TestWorld> _world;
  std::unique_ptr<render::Window> _window;
  std::unique_ptr<testing_support::TempDir> _dir;
  std::vector<std::pair<Sources::Player*, Sources::HudController*>> _huds;
};

}  // namespace render_testing
