// The window draws the world the game holds: each look in its colour where the camera sees it, the
// HUD over its player, and one draw call per kind of mesh however many objects share it.

#include <gtest/gtest.h>

#include "engine/camera.h"
#include "engine/layers.h"
#include "engine/physics/collider.h"
#include "engine/scene_object.h"
#include "engine/view.h"
#include "engine/world.h"
#include "game/combat/combat_templates.h"
#include "game/combat/damage_effect_controller.h"
#include "game/combat/health.h"
#include "game/combat/health_bar.h"
#include "game/combat/hud_controller.h"
#include "game/content/looks.h"
#include "game/session/level_manager.h"
#include "game/session/player.h"
#include "render_fixture.h"

namespace render_testing {
namespace {

using engine::Vector3;

const Vector3 kSpawn{0.0f, 0.0f, -12.0f};

TEST_F(RenderTest, ThePlayerAndAMonsterShowTheirColoursWhereTheCameraSeesThem) {
  Sources::Player& player = AddPlayer(kSpawn, "Ada");
  const Vector3 monsterAt = kSpawn + Vector3{3.5f, 0.0f, 2.0f};
  AddLook("Monsters/Mele", monsterAt);
  FollowWith(kSpawn);
  const Screenshot shot = Draw();
  ASSERT_EQ(shot.width, kWidth);
  ASSERT_EQ(shot.height, kHeight);

  const Vector3 playerScreen = ScreenOf(player.body->transform.Position() + Vector3{0.0f, 0.9f, 0.0f});
  ASSERT_GT(playerScreen.z, 0.0f);
  EXPECT_TRUE(ShowsColor(shot.At(playerScreen.x, playerScreen.y), Sources::LookColor(world(), "Player"), "player"));
  const Vector3 monsterScreen = ScreenOf(monsterAt + Vector3{0.0f, 0.6f, 0.0f});
  EXPECT_TRUE(
      ShowsColor(shot.At(monsterScreen.x, monsterScreen.y), Sources::LookColor(world(), "Monsters/Mele"), "monster"));
  // Off the objects the floor shows, not their colours.
  const Vector3 between = ScreenOf(kSpawn + Vector3{-4.0f, 0.0f, -2.0f});
  EXPECT_TRUE(ShowsColor(shot.At(between.x, between.y), Sources::LookColor(world(), "Level/Floor"), "floor"));
}

TEST_F(RenderTest, AHitFlashesTheMeshTowardWhite) {
  Sources::Player& player = AddPlayer(kSpawn, "Ada");
  FollowWith(kSpawn);
  for (engine::MeshView* view : player.body->GetAll<engine::MeshView>()) view->flash = 1.0f;
  const Screenshot shot = Draw();
  const Vector3 at = ScreenOf(player.body->transform.Position() + Vector3{0.0f, 0.9f, 0.0f});
  EXPECT_TRUE(ShowsColor(shot.At(at.x, at.y), engine::Color::White(), "flashed player"));
}

TEST_F(RenderTest, TheHudHealthBarOverThePlayerShowsItsHealth) {
  struct Case {
    int health;
    bool leftFilled, rightFilled;
  };
  // At 0 the bar fades out altogether.
  const Case cases[] = {{100, true, true}, {50, true, false}, {0, false, false}};
  Sources::Player& player = AddPlayer(kSpawn, "Ada");
  FollowWith(kSpawn);
  Sources::HudController* hud = HudOf(player);
  ASSERT_TRUE(hud && hud->healthBar);
  const engine::Color fill = Sources::LookColor(world(), "Hud/HealthBar");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.health);
    player.health->CurrentHealth.Set(c.health);
    hud->healthBar->OnHealthChange(100, c.health);
    // The bar eases to the new value and fade within half a second.
    for (int i = 0; i < 40; ++i) _world->Step();
    const Screenshot shot = Draw();
    // The bar is centred on the HUD, 2.8 above the player's body, 72 pixels wide.
    const Vector3 at = ScreenOf(player.body->transform.Position() + Vector3{0.0f, 2.8f, 0.0f});
    ASSERT_GT(at.z, 0.0f);
    const Pixel left = shot.At(at.x - 25.0f, at.y), right = shot.At(at.x + 25.0f, at.y);
    EXPECT_EQ(static_cast<bool>(ShowsColor(left, fill, "left of the bar")), c.leftFilled);
    EXPECT_EQ(static_cast<bool>(ShowsColor(right, fill, "right of the bar")), c.rightFilled);
    // An empty part of a shown bar is its dark back, not the floor behind it.
    if (c.health > 0 && !c.rightFilled) {
      EXPECT_LT(right.r + right.g + right.b, 90);
    }
  }
}

// A bot seen from a client has a HUD nobody binds: it would hang where its template was made.
TEST_F(RenderTest, AHudBoundToNoPlayerIsNotDrawn) {
  AddPlayer(kSpawn + Vector3{0.0f, 0.0f, 4.0f}, "Ada");
  FollowWith(kSpawn);
  engine::SceneObject* unbound = world().CreateFrom(Sources::kPlayerHudTemplate);
  ASSERT_NE(unbound, nullptr);
  unbound->transform.SetPosition(kSpawn);
  const Screenshot shot = Draw();
  const Vector3 at = ScreenOf(kSpawn);
  const engine::Color fill = Sources::LookColor(world(), "Hud/HealthBar");
  for (float dx : {-25.0f, 0.0f, 25.0f}) EXPECT_FALSE(ShowsColor(shot.At(at.x + dx, at.y), fill, "unbound HUD"));
}

TEST_F(RenderTest, AHitOnTheLocalPlayerFlashesTheScreen) {
  AddPlayer(kSpawn, "Ada");
  FollowWith(kSpawn);
  auto* effect = world().FindFirst<Sources::DamageEffectController>(true);
  ASSERT_NE(effect, nullptr);
  const Vector3 floorAt = ScreenOf(kSpawn + Vector3{-4.0f, 0.0f, -2.0f});
  const Pixel before = Draw().At(floorAt.x, floorAt.y);
  effect->PlayDamage(2.0f, 0.5f);
  // Halfway up the first pulse.
  for (int i = 0; i < 15; ++i) _world->Step();
  const Pixel during = Draw().At(floorAt.x, floorAt.y);
  EXPECT_GT(during.r, before.r + 20);
  EXPECT_LE(during.g, before.g);
  // The flash ends with its time.
  for (int i = 0; i < 120; ++i) _world->Step();
  const Pixel after = Draw().At(floorAt.x, floorAt.y);
  EXPECT_EQ(after.r, before.r);
}

TEST_F(RenderTest, AnObstacleBetweenTheCameraAndThePlayerIsSeenThrough) {
  Sources::Player& player = AddPlayer(kSpawn, "Ada");
  Sources::Player::SetLocal(&player);
  FollowWith(kSpawn);
  const engine::Color wall = Sources::LookColor(world(), "Level/Wall");
  // A tall wall right between the camera and the player.
  const Vector3 cameraAt = camera().GetTransform().Position();
  const Vector3 body = player.body->transform.Position() + Vector3{0.0f, 0.9f, 0.0f};
  engine::SceneObject& obstacle = world().CreateObject("Obstacle");
  obstacle.SetLayer(engine::layers::CameraObstacle);
  obstacle.transform.SetPosition(glm::mix(body, cameraAt, 0.3f));
  obstacle.AddComponent<engine::Collider>().size = {3.0f, 3.0f, 3.0f};
  engine::MeshView& look = Sources::AddMeshLook(obstacle, "Level/Wall");
  look.size = {3.0f, 3.0f, 3.0f};
  _world->Step();
  const Vector3 at = ScreenOf(body);
  const Screenshot shot = Draw();
  // The player's colour shows through the faded wall, not the wall's.
  EXPECT_TRUE(ShowsColor(shot.At(at.x, at.y), Sources::LookColor(world(), "Player"), "player through the wall"))
      << "wall colour " << wall.r << "," << wall.g << "," << wall.b;
  Sources::Player::SetLocal(nullptr);
  _world->Step();
  EXPECT_FALSE(ShowsColor(Draw().At(at.x, at.y), Sources::LookColor(world(), "Player"), "player behind the wall"));
}

TEST_F(RenderTest, AScreenshotThatCannotBeWrittenIsAnErrorNotASuccess) {
  Draw();
  std::string error;
  EXPECT_FALSE(_window->WriteScreenshot((_dir->path() / "missing" / "frame.png").string(), error));
  EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
}

TEST_F(RenderTest, ObjectsOfOneLookShareOneDrawCall) {
  AddPlayer(kSpawn, "Ada");
  FollowWith(kSpawn);
  AddLook("Monsters/Mele", kSpawn + Vector3{2.0f, 0.0f, 2.0f});
  Draw();
  const render::FrameStats one = _window->Stats();
  for (int i = 0; i < 40; ++i)
    AddLook("Monsters/Mele", kSpawn + Vector3{-6.0f + 0.3f * static_cast<float>(i), 0.0f, 4.0f});
  Draw();
  const render::FrameStats many = _window->Stats();
  EXPECT_EQ(many.drawCalls, one.drawCalls);
  EXPECT_EQ(many.instances, one.instances + 40);
}

TEST(WindowTest, ASizeThatIsNotPositiveIsRefusedBeforeAnythingOpens) {
  for (const auto& [w, h] : {std::pair{0, 720}, std::pair{1280, -1}}) {
    render::WindowOptions options;
    options.width = w;
    options.height = h;
    std::string error;
    EXPECT_EQ(render::Window::Open(options, error), nullptr);
    EXPECT_NE(error.find("must be positive"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace render_testing
