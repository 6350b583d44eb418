/*
 * Gives each window test its own X server, game world and window, and turns drawn frames into
 * pixels to check. SetUp builds these in order and TearDown releases them in reverse. Tests place
 * players, looks and the camera through the helpers, then Draw steps the world once, renders it,
 * writes a PNG and decodes that file into a Screenshot. ScreenOf and Screenshot::At share a
 * bottom-left origin, so a projected world point can be looked up directly.
 */
#include "render_fixture.h"

#include <stb_image.h>

#include <cmath>
#include <cstdlib>

#include "engine/camera.h"
#include "engine/scene.h"
#include "engine/scene_object.h"
#include "engine/view.h"
#include "engine/world.h"
#include "game/combat/combat_templates.h"
#include "game/combat/health.h"
#include "game/combat/hud_controller.h"
#include "game/content/game_setup.h"
#include "game/content/looks.h"
#include "game/session/level_manager.h"
#include "game/session/player.h"
#include "game/session/session_templates.h"

namespace render_testing {

Pixel Screenshot::At(float x, float y) const {
  // Points outside the image read the nearest edge pixel; the image must hold at least one pixel.
  const int px = std::clamp(static_cast<int>(std::lround(x)), 0, width - 1);
  // Rows are stored top first, so y is flipped: at height 720, y = 0 reads row 719, and y = 720
  // gives -1, clamped to row 0.
  const int row = std::clamp(height - 1 - static_cast<int>(std::lround(y)), 0, height - 1);
  const unsigned char* p = &rgba[(static_cast<size_t>(row) * width + px) * 4];
  return {p[0], p[1], p[2]};
}

::testing::AssertionResult ShowsColor(const Pixel& pixel, const engine::Color& color, const char* what) {
  const engine::Vector3 seen{static_cast<float>(pixel.r), static_cast<float>(pixel.g), static_cast<float>(pixel.b)};
  const engine::Vector3 want{color.r * 255.0f, color.g * 255.0f, color.b * 255.0f};
  const float seenLength = glm::length(seen), wantLength = glm::length(want);
  // The cosine compares hue regardless of brightness. A black pixel or a black wanted colour gives
  // 0, so black never matches.
  const float cosine = seenLength > 0.0f && wantLength > 0.0f ? glm::dot(seen, want) / (seenLength * wantLength) : 0.0f;
  // For a wanted (51, 102, 153), a pixel of (30, 60, 90) has cosine 1 and shade 0.59 and passes;
  // (20, 40, 60) has shade 0.39 and fails as too dark.
  const float shade = wantLength > 0.0f ? seenLength / wantLength : 0.0f;
  if (cosine > 0.995f && shade > 0.45f && shade < 1.15f) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << what << ": pixel (" << pixel.r << ", " << pixel.g << ", " << pixel.b
                                       << ") is not a shade of (" << want.x << ", " << want.y << ", " << want.z
                                       << "); cosine " << cosine << ", shade " << shade;
}

void RenderTest::SetUp() {
  if (Xvfb::Find().empty()) GTEST_SKIP() << "Xvfb is not installed: window tests skipped (./dev deps installs it)";
  _xvfb = std::make_unique<Xvfb>();
  std::string error;
  ASSERT_TRUE(_xvfb->Start(error, kWidth, kHeight)) << error;
  // Mesa reads this when GL starts up, so it has to be set before the window opens.
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);

  _world = std::make_unique<testing_support::TestWorld>("render");
  Sources::Network::GameSetupOptions options;
  options.contentDir = OREBOUND_CONTENT_DIR;
  options.backend.baseURL = "http://127.0.0.1:9";
  ASSERT_TRUE(Sources::Network::SetUpGame(world(), options, error)) << error;
  bool loaded = false;
  // The callback writes to a local by reference, so the load has to finish within the steps below;
  // a null scene leaves `loaded` false and fails the test.
  world().Scenes().LoadSceneAsync("Level1").OnCompleted([&](engine::Scene* scene) {
    loaded = scene != nullptr;
    if (scene) world().Scenes().SetActiveScene(scene);
  });
  for (int i = 0; i < 20 && !loaded; ++i) _world->Step();
  ASSERT_TRUE(loaded) << "the level did not load";
  // camera() dereferences the main camera unchecked and relies on this.
  ASSERT_NE(engine::Camera::Main(world()), nullptr);

  render::WindowOptions window;
  window.width = kWidth;
  window.height = kHeight;
  window.vsync = false;
  _window = render::Window::Open(window, error);
  ASSERT_NE(_window, nullptr) << error;
  _dir = std::make_unique<testing_support::TempDir>("orebound-render");
}

void RenderTest::TearDown() {
  // The window goes while its X server still runs. GoogleTest calls TearDown even after a skipped
  // SetUp, when `_xvfb` is still null.
  _window.reset();
  _world.reset();
  if (_xvfb) _xvfb->Stop();
}

engine::Camera& RenderTest::camera() { return *engine::Camera::Main(world()); }

Sources::Player& RenderTest::AddPlayer(const engine::Vector3& position, const std::string& name) {
  engine::SceneObject* object = world().CreateFrom(Sources::kPlayerTemplate, position, engine::IdentityRotation());
  EXPECT_NE(object, nullptr);
  auto* player = object->Get<Sources::Player>();
  player->UserName = name;
  player->health = object->Get<Sources::Health>();
  player->health->BaseHealth = 100;
  player->health->CurrentHealth.Set(100);
  engine::SceneObject* hud = world().CreateFrom(Sources::kPlayerHudTemplate);
  EXPECT_NE(hud, nullptr);
  auto* controller = hud->Get<Sources::HudController>();
  controller->Init(player);
  // HudOf finds the HUD through this pair, matching by the player's address.
  _huds.emplace_back(player, controller);
  return *player;
}

Sources::HudController* RenderTest::HudOf(const Sources::Player& player) {
  for (auto& [p, hud] : _huds)
    if (p == &player) return hud;
  return nullptr;
}

engine::SceneObject& RenderTest::AddLook(const std::string& look, const engine::Vector3& position) {
  engine::SceneObject& object = world().CreateObject(look);
  object.transform.SetPosition(position);
  Sources::AddMeshLook(object, look);
  return object;
}

void RenderTest::FollowWith(const engine::Vector3& position) {
  auto* level = world().FindFirst<Sources::LevelManager>();
  ASSERT_NE(level, nullptr);
  level->cameraObject->transform.SetPosition(position + level->cameraOffset);
}

Screenshot RenderTest::Draw() {
  _world->Step();
  _window->PollEvents(world());
  _window->DrawFrame(world());
  const char* keep = std::getenv("OREBOUND_RENDER_TEST_SHOTS");
  // The kept file is named after the test, so a later Draw in the same test overwrites the earlier
  // shot.
  const std::string path =
      keep ? std::string(keep) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".png"
           : (_dir->path() / "frame.png").string();
  std::string error;
  EXPECT_TRUE(_window->WriteScreenshot(path, error)) << error;
  Screenshot shot;
  int channels = 0;
  // Asking for 4 channels forces RGBA whatever the PNG holds, which the stride in Screenshot::At
  // depends on.
  unsigned char* data = stbi_load(path.c_str(), &shot.width, &shot.height, &channels, 4);
  EXPECT_NE(data, nullptr) << "cannot read " << path;
  if (data) {
    shot.rgba.assign(data, data + static_cast<size_t>(shot.width) * shot.height * 4);
    stbi_image_free(data);
  }
  return shot;
}

engine::Vector3 RenderTest::ScreenOf(const engine::Vector3& worldPoint) {
  return camera().WorldToScreenPoint(worldPoint);
}

}  // namespace render_testing
