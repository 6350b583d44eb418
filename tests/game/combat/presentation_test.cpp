// What the combat presentation leaves for the renderer to draw: obstacles faded between the camera
// and the local player, the range ring, target markers, the HUD's place and the bot look.
#include <gtest/gtest.h>

#include "engine/camera.h"
#include "engine/layers.h"
#include "engine/physics/collider.h"
#include "engine/scene_object.h"
#include "engine/view.h"
#include "game/combat/camera_transparency.h"
#include "game/combat/hud_controller.h"
#include "game/combat/range_indicator.h"
#include "game/combat/target_indicator.h"
#include "game/core/core_test_support.h"
#include "game/session/player.h"
#include "support/test_world.h"

namespace {

using engine::Vector3;
using Sources::Player;

engine::MeshView* BodyLook(Player* p) { return p->body->Get<engine::MeshView>(); }

// Camera at the origin looking down +z at a local player 20 m away; obstacles can stand in between.
class SeeThroughTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::SceneObject& cameraObject = tw->CreateObject("Main Camera");
    cameraObject.SetTag(engine::kMainCameraTag);
    cameraObject.AddComponent<engine::Camera>();
    transparency = &cameraObject.AddComponent<Sources::CameraTransparency>();
    engine::SceneObject& playerObject = tw->CreateObject("Player");
    playerObject.transform.SetPosition({0.0f, -0.9f, 20.0f});
    player = &playerObject.AddComponent<Player>();
    Player::SetLocal(player);
  }
  engine::MeshView& Obstacle(const char* name, float x, float z) {
    engine::SceneObject& o = tw->CreateObject(name);
    o.SetLayer(engine::layers::CameraObstacle);
    o.transform.SetPosition({x, 0.0f, z});
    o.AddComponent<engine::Collider>().size = {2.0f, 2.0f, 2.0f};
    return o.AddComponent<engine::MeshView>();
  }
  void PlayerAt(float x) {
    player->GetTransform().SetPosition({x, -0.9f, 20.0f});
    tw.Step();
  }
  bool Faded(const engine::MeshView& v) const { return v.fade < 1.0f; }

  testing_support::TestWorld tw;
  Sources::CameraTransparency* transparency = nullptr;
  Player* player = nullptr;
};

TEST_F(SeeThroughTest, ObstaclesFadeWhileTheyBlockTheViewAndShowAgainAfter) {
  engine::MeshView& a = Obstacle("A", 0.0f, 8.0f);
  engine::MeshView& b = Obstacle("B", 0.0f, 14.0f);
  engine::MeshView& aside = Obstacle("Aside", 6.0f, 8.0f);
  PlayerAt(0.0f);
  EXPECT_TRUE(Faded(a));
  EXPECT_TRUE(Faded(b));
  EXPECT_FALSE(Faded(aside));

  // Out from behind one of the two: it shows again, the other stays faded.
  b.GetTransform().SetPosition({-6.0f, 0.0f, 14.0f});
  tw.Step();
  EXPECT_TRUE(Faded(a));
  EXPECT_FALSE(Faded(b));

  // One obstacle stops blocking as another starts, the count unchanged: the first shows again.
  a.GetTransform().SetPosition({6.0f, 0.0f, 2.0f});
  b.GetTransform().SetPosition({0.0f, 0.0f, 14.0f});
  tw.Step();
  EXPECT_FALSE(Faded(a));
  EXPECT_TRUE(Faded(b));

  // A clear view shows everything; so does losing the local player.
  PlayerAt(-40.0f);
  EXPECT_FALSE(Faded(a) || Faded(b) || Faded(aside));
  PlayerAt(0.0f);
  EXPECT_TRUE(Faded(b));
  Player::SetLocal(nullptr);
  tw.Step();
  EXPECT_FALSE(Faded(b));
}

TEST(RangeIndicatorTest, TheRingClosesOnItsFirstPointAt20Degrees) {
  testing_support::TestWorld tw;
  engine::SceneObject& o = tw->CreateObject("RangeIndicator");
  auto& line = o.AddComponent<engine::LineView>();
  auto& ring = o.AddComponent<Sources::RangeIndicator>();
  ring.isPlayerRange = false;
  ring.range = 5.0f;
  tw.Step();
  ASSERT_EQ(ring.Points().size(), 17u);
  EXPECT_NEAR(ring.Points().front().x, 5.0f * std::sin(glm::radians(20.0f)), 1e-4f);
  EXPECT_NEAR(ring.Points().front().z, 5.0f * std::cos(glm::radians(20.0f)), 1e-4f);
  EXPECT_FLOAT_EQ(ring.Points().front().y, 0.1f);
  EXPECT_NEAR(glm::distance(ring.Points().back(), ring.Points().front()), 0.0f, 1e-4f);
  EXPECT_FLOAT_EQ(line.radius, 5.0f);
}

TEST(RangeIndicatorTest, ThePlayersRingTakesTheGunsRangeOnceTheSettingsAreThere) {
  testing_support::TestWorld tw;
  engine::SceneObject& o = tw->CreateObject("RangeIndicator");
  auto& line = o.AddComponent<engine::LineView>();
  auto& ring = o.AddComponent<Sources::RangeIndicator>();
  tw.Step();
  // No match manager yet: nothing to draw a ring of.
  EXPECT_TRUE(ring.Points().empty());
  core_testing::MatchScene scene = core_testing::BuildMatchScene(tw.world(), "u", "U");
  tw.Step();
  const float range = scene.gm->settings->playerSettings.gun.attackDistance;
  ASSERT_GT(range, 0.0f);
  EXPECT_FLOAT_EQ(ring.Radius(), range);
  EXPECT_FLOAT_EQ(line.radius, range);
  EXPECT_EQ(ring.Points().size(), 17u);
}

TEST(TargetIndicatorTest, ShownOffScreenOrFarAwayAndHiddenWhenNearOnScreen) {
  struct Case {
    Vector3 target;
    bool shown;
  };
  const Case cases[] = {
      {{0.0f, 0.0f, 10.0f}, false},  // in view and near
      {{0.0f, 0.0f, 60.0f}, true},   // in view but beyond the distance limit
      {{30.0f, 0.0f, 10.0f}, true},  // off to the right
      {{0.0f, 0.0f, -10.0f}, true},  // behind the camera
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.target.x << "," << c.target.z);
    testing_support::TestWorld tw;
    engine::SceneObject& cameraObject = tw->CreateObject("Main Camera");
    cameraObject.SetTag(engine::kMainCameraTag);
    cameraObject.AddComponent<engine::Camera>();
    engine::SceneObject& vein = tw->CreateObject("Vein");
    vein.transform.SetPosition(c.target);
    auto& marker = vein.AddComponent<Sources::TargetIndicator>();
    marker.cameraDistanceLimit = 40.0f;
    tw.StepFrames(12);
    EXPECT_EQ(marker.ShouldShow(), c.shown);
    EXPECT_FLOAT_EQ(marker.Alpha(), c.shown ? 1.0f : 0.0f);
    // The marker stays inside the screen, its margin kept.
    EXPECT_GE(marker.MarkerPosition().x, marker.offset);
    EXPECT_LE(marker.MarkerPosition().x, 1280.0f - marker.offset);
    if (c.target.x > 0.0f) {
      EXPECT_LT(marker.ArrowAngleDegrees(), 0.0f);  // turned clockwise, to the right
    }
    marker.Stop();
    tw.Step();
    EXPECT_FLOAT_EQ(marker.Alpha(), 0.0f);
  }
}

// Every peer draws a bot in the bot look, knowing it only from the spawn's missing input authority.
TEST(PlayerLookTest, BotsTakeTheBotLookOnEveryPeerAndTheirHudsFollowPlayers) {
  core_testing::HostAndClient net;
  Player *human = nullptr, *bot = nullptr;
  net.OnHost([&] {
    core_testing::SpawnSessionManager(*net.host->runner);
    human = core_testing::SpawnPlayer(*net.host->runner, net::PlayerSlot(1), {2.0f, 0.0f, 3.0f});
    bot = core_testing::SpawnPlayer(*net.host->runner, net::PlayerSlot::None(), {-2.0f, 0.0f, 3.0f}, true);
    return 0;
  });
  net.StepSeconds(0.5);
  Player* humanOnClient = net.OnClientOf(human);
  Player* botOnClient = net.OnClientOf(bot);
  ASSERT_TRUE(humanOnClient && botOnClient);
  EXPECT_EQ(BodyLook(human)->look, "Player");
  EXPECT_EQ(BodyLook(humanOnClient)->look, "Player");
  EXPECT_EQ(BodyLook(bot)->look, "Bot");
  EXPECT_EQ(BodyLook(botOnClient)->look, "Bot");
  // The host's HUD of its bot rides 2.8 above the body.
  EXPECT_EQ(bot->GetHud()->GetTransform().Position(), bot->body->transform.Position() + Vector3(0.0f, 2.8f, 0.0f));
}

}  // namespace
