/*
 * Assembles the worlds that match tests run in and spawns networked objects into them.
 * BuildMatchScene registers the templates and creates the level objects, and the spawn helpers
 * then create players and session managers from those templates through a runner, so the scene
 * must be built before anything is spawned. The pointers handed back refer to components on
 * objects in the world and are not owned by the caller.
 */
#include "core_test_support.h"

#include "engine/layers.h"
#include "engine/physics/collider.h"
#include "game/bot/bot_controller.h"
#include "game/content/game_templates.h"

namespace core_testing {

// Builds a new object on each call, so a test may change its settings without affecting another
// test.
std::shared_ptr<Sources::GameSettings> TestSettings() {
  auto s = std::make_shared<Sources::GameSettings>();
  s->oxygenTime = 60.0f;
  s->playerSettings.speed = 6.0f;
  s->playerSettings.rotationSpeed = 12.0f;
  s->playerSettings.detectionDistance = 12.0f;
  s->playerSettings.baseHealth = 100;
  s->playerSettings.regenerationDelay = 4.0f;
  s->playerSettings.rebornDelay = 5.0f;
  s->playerSettings.hudPrefab = Sources::kPlayerHudTemplate;
  s->playerSettings.gun.attackDistance = 10.0f;
  return s;
}

MatchScene BuildMatchScene(engine::World& world, const std::string& userID, const std::string& userName,
                           std::shared_ptr<const Sources::GameSettings> settings) {
  Sources::RegisterCoreTemplates(world);
  MatchScene scene;
  // The callbacks capture locals by reference and fill in scene, so they must run before Construct
  // returns.
  world.Construct("Backend", nullptr, [&](engine::SceneObject& o) {
    scene.account = &o.AddComponent<AccountManager>();
    UserData data;
    data.UserID = userID;
    data.Name = userName;
    scene.account->model.data = data;
  });
  world.Construct("Floor", nullptr, [](engine::SceneObject& o) {
    // A box 1 high centred at y = -0.5 spans -1 to 0, which puts the walking surface at y = 0.
    o.transform.SetPosition({0.0f, -0.5f, 0.0f});
    o.SetLayer(engine::layers::Ground);
    auto& c = o.AddComponent<engine::Collider>();
    c.size = {200.0f, 1.0f, 200.0f};
  });
  world.Construct("GameManager", nullptr, [&](engine::SceneObject& o) {
    scene.gm = &o.AddComponent<Sources::GameManager>();
    scene.gm->settings = settings;
    scene.gm->playerCount = 2;
    scene.joystick = &o.AddComponent<engine::OnScreenJoystick>();
    // Manager and scene share one joystick, so a test that moves scene.joystick feeds the
    // manager's input.
    scene.gm->floatingJoystick = scene.joystick;
  });
  return scene;
}

Sources::Player* SpawnPlayer(net::SessionRunner& runner, net::PlayerSlot authority, engine::Vector3 position,
                             bool bot) {
  net::NetObject* o = runner.Spawn(Sources::kPlayerTemplate, position, engine::IdentityRotation(), authority,
                                   [bot](net::SessionRunner&, net::NetObject& object) {
                                     if (!bot) return;
                                     object.Owner().AddComponent<Bot::BotController>();
                                     object.Owner().Get<Sources::Player>()->UserID = "BOT";
                                   });
  // Null when the spawn yields no object, so callers should check before use.
  return o ? o->Owner().Get<Sources::Player>() : nullptr;
}

Sources::Network::SessionManager* SpawnSessionManager(net::SessionRunner& runner, bool spawnBots) {
  net::NetObject* o = runner.Spawn(Sources::kSessionManagerTemplate, {}, engine::IdentityRotation(),
                                   net::PlayerSlot::None(), [spawnBots](net::SessionRunner&, net::NetObject& object) {
                                     // Dereferenced unchecked: the template must carry a
                                     // SessionManager.
                                     object.Owner().Get<Sources::Network::SessionManager>()->IsSpawnBot = spawnBots;
                                   });
  return o ? o->Owner().Get<Sources::Network::SessionManager>() : nullptr;
}

CoreWorld::CoreWorld(std::shared_ptr<const Sources::GameSettings> settings) {
  auto sink = std::make_unique<backend_testing::RecordingAnalytics>();
  // The raw pointer is taken before the move, since sink is empty afterwards.
  analytics = sink.get();
  Analytics::Set(world(), std::move(sink));
  scene = BuildMatchScene(world(), "u-host", "Hosty", std::move(settings));
  engine::SceneObject& launcher = world().CreateObject("Launcher");
  world().KeepAcrossLoads(&launcher);
  runner = &launcher.AddComponent<net::SessionRunner>();
  runner->SetProvideInput(true);
  net::SessionArgs args;
  args.mode = net::SessionMode::SinglePlayer;
  auto started = runner->Start(args);
  // Start finishes over world steps, so frames are run until it is done. The cap of 10 frames,
  // about 0.17 s at 1/60 s each, makes a stuck start fail the check below instead of hanging.
  for (int i = 0; i < 10 && !started.IsDone(); ++i) Step();
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a constructor. Result is read only
  // once IsDone holds.
  EXPECT_TRUE(started.IsDone() && started.Result().ok);
  Step();
}

HostAndClient::HostAndClient()
    : harness(7, [this](engine::World& world) {
        // Only the exact name "host" selects the host account and hostScene; any other world takes
        // the client identity and is stored in clientScene.
        const bool isHost = world.Name() == "host";
        MatchScene s = BuildMatchScene(world, isHost ? "u-host" : "u-client", isHost ? "Hosty" : "Clienty");
        (isHost ? hostScene : clientScene) = s;
      }) {
  // Structured bindings can only declare new names, so the peers pass through h and c into the
  // members.
  auto [h, c] = harness.HostAndClient();
  host = h;
  client = c;
  host->runner->SetProvideInput(true);
  client->runner->SetProvideInput(true);
}

}  // namespace core_testing
