// What the combat presentation leaves for the renderer to draw: obstacles faded between the camera
// and the local player, the range ring, target markers, the HUD's place, the bot look, the hit
// flash, the camera shake and the account strip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "engine/camera.h"
#include "engine/layers.h"
#include "engine/physics/collider.h"
#include "engine/prefs.h"
#include "engine/scene_object.h"
#include "engine/view.h"
#include "game/backend/account_manager.h"
#include "game/combat/camera_shake.h"
#include "game/combat/camera_transparency.h"
#include "game/combat/damage_effect_controller.h"
#include "game/combat/hud_controller.h"
#include "game/combat/range_indicator.h"
#include "game/combat/status_bar.h"
#include "game/combat/target_indicator.h"
#include "game/core/core_test_support.h"
#include "game/session/player.h"
#include "game/ui/ui_test_support.h"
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
  // A 2 m cube; built in one go so the collider joins the scene at its size.
  engine::MeshView& Obstacle(const char* name, float x, float z) {
    engine::SceneObject& o = tw->Construct(name, nullptr, [&](engine::SceneObject& c) {
      c.SetLayer(engine::layers::CameraObstacle);
      c.transform.SetPosition({x, 0.0f, z});
      c.AddComponent<engine::Collider>().size = {2.0f, 2.0f, 2.0f};
      c.AddComponent<engine::MeshView>();
    });
    return *o.Get<engine::MeshView>();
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
  engine::MeshView& b = Obstacle("B", 0.8f, 14.0f);
  engine::MeshView& aside = Obstacle("Aside", 6.0f, 8.0f);
  PlayerAt(0.0f);
  EXPECT_TRUE(Faded(a));
  EXPECT_TRUE(Faded(b));
  EXPECT_FALSE(Faded(aside));

  // The player walks out from behind one of the two: it shows again, the other stays faded.
  PlayerAt(-1.5f);
  EXPECT_TRUE(Faded(a));
  EXPECT_FALSE(Faded(b));

  // One obstacle stops blocking as another starts, the count unchanged: the first shows again.
  a.GetTransform().SetPosition({6.0f, 0.0f, 2.0f});
  b.GetTransform().SetPosition({-1.0f, 0.0f, 14.0f});
  tw.Step();
  EXPECT_FALSE(Faded(a));
  EXPECT_TRUE(Faded(b));

  // A clear view shows everything; so does losing the local player.
  PlayerAt(-40.0f);
  EXPECT_FALSE(Faded(a) || Faded(b) || Faded(aside));
  PlayerAt(-1.5f);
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

// A full-screen image under its controller, as the level builds it.
class DamageFlashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::SceneObject& o = tw->CreateObject("DamageEffect");
    engine::SceneObject& flash = tw->CreateObject("Flash", &o);
    image = &flash.AddComponent<engine::Image>();
    image->color.a = 0.0f;
    controller = &o.AddComponent<Sources::DamageEffectController>();
    controller->damageEffect = image;
    flash.SetActive(false);
    tw.Step();
  }
  double Now() { return tw->Time().GameTime(); }
  bool Shown() const { return image->Owner().ActiveInHierarchy(); }
  // Steps until the flash is over; the game time it ended, or none within `limit` seconds.
  std::optional<double> StepUntilOver(double limit) {
    for (const double until = Now() + limit; Now() <= until; tw.Step())
      if (!Shown()) return Now();
    return std::nullopt;
  }

  testing_support::TestWorld tw;
  engine::Image* image = nullptr;
  Sources::DamageEffectController* controller = nullptr;
};

TEST_F(DamageFlashTest, LastsFromTheLastHitAndPulsesBetweenZeroAndThreeTenths) {
  EXPECT_FALSE(Shown());
  controller->PlayDamage(2.0f, 0.5f);
  EXPECT_TRUE(Shown());
  float peak = 0.0f;
  for (const double until = Now() + 1.0; Now() < until; tw.Step()) peak = std::max(peak, image->color.a);
  EXPECT_NEAR(peak, 0.3f, 0.01f);
  const double secondHit = Now();
  controller->PlayDamage(2.0f, 0.5f);
  const std::optional<double> over = StepUntilOver(3.0);
  ASSERT_TRUE(over.has_value());
  EXPECT_GE(*over, secondHit + 2.0 - 1e-6);
  EXPECT_LE(*over, secondHit + 2.0 + 2.0 / 60.0);
  EXPECT_FALSE(controller->IsFlashing());
  EXPECT_FLOAT_EQ(image->color.a, 0.0f);

  // A hit halfway up a pulse: the pulses still come down to nothing between peaks.
  controller->PlayDamage(2.0f, 0.5f);
  for (const double until = Now() + 0.25; Now() < until;) tw.Step();
  ASSERT_GT(image->color.a, 0.05f);
  controller->PlayDamage(2.0f, 0.5f);
  float low = 1.0f;
  for (const double until = Now() + 1.25; Now() < until; tw.Step()) low = std::min(low, image->color.a);
  EXPECT_LT(low, 0.02f);
  EXPECT_TRUE(Shown());
}

TEST(CameraShakeTest, JitterDecaysOverAboutTwelveStepsAndReturnsToRest) {
  testing_support::TestWorld tw;
  engine::SceneObject& rig = tw->CreateObject("CameraRig");
  engine::SceneObject& camera = tw->CreateObject("Main Camera", &rig);
  const Vector3 rest{0.5f, 2.0f, -3.0f};
  camera.transform.SetLocalPosition(rest);
  const engine::Quaternion restRotation = camera.transform.LocalRotation();
  auto& shake = camera.AddComponent<Sources::CameraShake>();
  tw.Step();
  // The pair a shot starts.
  shake.ShakeCaller(0.04f, 0.2f);
  shake.ShakeDo(0.04f, 0.3f);

  const double start = tw->Time().GameTime();
  std::vector<Vector3> offsets;  // from the rest position, after each step
  Vector3 last = rest;
  for (int frame = 0; frame < 600; ++frame) {
    tw.Step();
    const Vector3 now = camera.transform.LocalPosition();
    if (now == last) continue;
    last = now;
    if (now == rest) break;
    offsets.push_back(now - rest);
  }
  const double took = tw->Time().GameTime() - start;
  ASSERT_EQ(camera.transform.LocalPosition(), rest);
  ASSERT_EQ(offsets.size(), 12u);
  EXPECT_NEAR(took, 1.2, 0.15);
  // Each step goes halfway toward a point at most amount / n from rest: that point's offset is
  // 2 × this offset − the last one.
  Vector3 previous{0.0f};
  for (size_t i = 0; i < offsets.size(); ++i) {
    const float bound = 0.04f / static_cast<float>(i + 1) + 1e-5f;
    const Vector3 aim = offsets[i] * 2.0f - previous;
    EXPECT_LE(std::abs(aim.x), bound) << "step " << i + 1;
    EXPECT_LE(std::abs(aim.y), bound) << "step " << i + 1;
    EXPECT_NEAR(offsets[i].z, 0.0f, 1e-6f);
    previous = offsets[i];
  }
  EXPECT_LT(glm::length(offsets.back()), 0.01f);
  EXPECT_GT(glm::length(offsets.front()), glm::length(offsets.back()));
  EXPECT_NEAR(std::abs(glm::dot(camera.transform.LocalRotation(), restRotation)), 1.0f, 1e-5f);
}

// A shot every 0.25 s for two and a half minutes, each shake running 1.2 s: they overlap all the
// time, and the camera keeps to its place.
TEST(CameraShakeTest, OverlappingShakesLeaveTheCameraWhereItWas) {
  testing_support::TestWorld tw;
  engine::SceneObject& camera = tw->CreateObject("Main Camera");
  const Vector3 rest{0.0f, 12.0f, -9.0f};
  camera.transform.SetLocalPosition(rest);
  auto& shake = camera.AddComponent<Sources::CameraShake>();
  tw.Step();
  float farthest = 0.0f;
  for (int shot = 0; shot < 600; ++shot) {
    shake.ShakeCaller(0.04f, 0.2f);
    for (int frame = 0; frame < 15; ++frame) {
      tw.Step();
      farthest = std::max(farthest, glm::distance(camera.transform.LocalPosition(), rest));
    }
  }
  EXPECT_LE(farthest, 0.04f);
  tw->StepFor(2.0, 1.0 / 60.0);
  EXPECT_EQ(camera.transform.LocalPosition(), rest);

  // Switched off mid-shake it is put back at once; shakes after that end at rest again.
  shake.ShakeCaller(0.04f, 0.2f);
  tw.StepFrames(3);
  camera.SetActive(false);
  EXPECT_EQ(camera.transform.LocalPosition(), rest);
  camera.SetActive(true);
  shake.ShakeCaller(0.04f, 0.2f);
  tw.StepFrames(10);
  shake.ShakeCaller(0.04f, 0.2f);
  tw->StepFor(2.0, 1.0 / 60.0);
  EXPECT_EQ(camera.transform.LocalPosition(), rest);
}

// A HUD bound to a player that moves in its update: placed after every frame, not a frame late.
class Walker : public engine::Component {
 public:
  Vector3 step{0.1f, 0.0f, 0.05f};
  void OnUpdate() override { GetTransform().SetPosition(GetTransform().Position() + step); }
};

TEST(HudTest, RidesTwoPointEightAboveTheBodyAfterEveryFrameAndStaysPutUnbound) {
  testing_support::TestWorld tw;
  engine::SceneObject& playerObject = tw->CreateObject("Player");
  playerObject.transform.SetPosition({1.0f, 0.0f, 2.0f});
  engine::SceneObject& body = tw->CreateObject("Body", &playerObject);
  body.transform.SetLocalPosition({0.0f, 0.3f, 0.0f});
  auto& player = playerObject.AddComponent<Player>();
  player.body = &body;
  player.UserName = "Ada";
  auto& walker = playerObject.AddComponent<Walker>();
  auto make = [&](const char* name) -> Sources::HudController& {
    engine::SceneObject& o = tw->CreateObject(name);
    o.transform.SetPosition({9.0f, 9.0f, 9.0f});
    auto& hud = o.AddComponent<Sources::HudController>();
    hud.nameText = &tw->CreateObject("Name", &o).AddComponent<engine::Text>();
    hud.nameText->text = "template";
    return hud;
  };
  Sources::HudController& bound = make("Hud");
  Sources::HudController& unbound = make("NeverInitialised");
  bound.Init(&player);
  EXPECT_EQ(bound.nameText->text, "Ada");
  for (int frame = 0; frame < 5; ++frame) {
    if (frame == 3) walker.step = {-2.0f, 1.0f, 0.0f};
    tw.Step();
    EXPECT_EQ(bound.GetTransform().Position(), body.transform.Position() + Vector3(0.0f, 2.8f, 0.0f)) << frame;
  }
  EXPECT_EQ(unbound.GetTransform().Position(), Vector3(9.0f, 9.0f, 9.0f));
  EXPECT_EQ(unbound.nameText->text, "template");
}

TEST(StatusBarTest, ShowsTheSignedInAccountOnceOnTheLobbyPage) {
  struct Case {
    const char* name;
    bool signedIn;
    std::optional<std::string> userName;
    std::optional<Wallet> wallet;
    const char* shownName;
    const char* shownGems;
  };
  const Case cases[] = {
      {"Account", true, "Miner Ada", Wallet{42}, "Miner Ada", "42"},
      {"NoWallet", true, "Miner Ada", std::nullopt, "Miner Ada", ""},
      {"NoName", true, std::nullopt, Wallet{0}, "", "0"},
      {"NotSignedIn", false, std::nullopt, std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui_testing::UiWorld ui{false};
    ui.world().Prefs().SetInt("CurrentLevel", 1);  // the lobby waits instead of starting the tutorial
    auto& account = ui.world().CreateObject("AccountManager").AddComponent<AccountManager>();
    if (c.signedIn) {
      UserData user;
      user.UserID = "u1";
      user.Name = c.userName;
      user.wallet = c.wallet;
      account.model.data = user;
    }
    ui.pages = &Game::UI::BuildPages(ui.world(), *ui.canvas);
    ui.Step();
    auto* bar = ui.FindComponent<Sources::StatusBar>("Lobby/StatusBar");
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(bar->userNameText && bar->gemAmountText);
    EXPECT_EQ(bar->userNameText->text, c.shownName);
    EXPECT_EQ(bar->gemAmountText->text, c.shownGems);
    // Read once: a later change of the account does not show.
    if (account.model.data) account.model.data->wallet = Wallet{7};
    ui.Step();
    EXPECT_EQ(bar->gemAmountText->text, c.shownGems);
  }
}

}  // namespace
