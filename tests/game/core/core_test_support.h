#pragma once
// Worlds for the match-core tests: one peer with a running single-player runner, or a host and a
// client over loopback, each with a match manager, a signed-in account, a joystick and a floor.

#include <memory>
#include <string>

#include "engine/joystick.h"
#include "engine/world.h"
#include "game/backend/account_manager.h"
#include "game/session/game_manager.h"
#include "game/content/game_settings.h"
#include "game/session/player.h"
#include "game/session/session_manager.h"
#include "game/backend/backend_test_support.h"
#include "net/net_harness.h"
#include "net/runner.h"
#include "support/test_world.h"

namespace core_testing {


// Player tuning the tests can reason about.
std::shared_ptr<Sources::GameSettings> TestSettings();

// What every core test world holds; built with the world current.
struct MatchScene {
  Sources::GameManager* gm = nullptr;
  engine::OnScreenJoystick* joystick = nullptr;
  AccountManager* account = nullptr;
};
// Templates, analytics sink (when given), the account "<id>"/"<name>", the level objects and a floor.
MatchScene BuildMatchScene(engine::World& world, const std::string& userID, const std::string& userName,
                           std::shared_ptr<const Sources::GameSettings> settings = TestSettings());

// Spawns the player template on `runner` (host) with `authority`; a bot gets its controller first.
Sources::Player* SpawnPlayer(net::SessionRunner& runner, net::PlayerSlot authority, engine::Vector3 position = {},
                             bool bot = false);
Sources::Network::SessionManager* SpawnSessionManager(net::SessionRunner& runner, bool spawnBots = false);

// One peer: a world on a manual clock with a started single-player runner.
class CoreWorld {
 public:
  explicit CoreWorld(std::shared_ptr<const Sources::GameSettings> settings = TestSettings());

  testing_support::TestWorld tw;
  backend_testing::RecordingAnalytics* analytics = nullptr;
  MatchScene scene;
  net::SessionRunner* runner = nullptr;

  engine::World& world() { return tw.world(); }
  engine::Log& log() { return tw.log(); }
  Sources::GameManager& gm() { return *scene.gm; }
  void Step(double dt = 1.0 / 60.0) { tw.Step(dt); }
  void StepSeconds(double s, double dt = 1.0 / 60.0) { tw.StepFrames(static_cast<int>(s / dt + 0.5), dt); }
  Sources::Player* Spawn(net::PlayerSlot authority, engine::Vector3 position = {}, bool bot = false) {
    return SpawnPlayer(*runner, authority, position, bot);
  }
};

// A host and a client over loopback, both with a match scene ("u-host"/"Hosty", "u-client"/"Clienty").
class HostAndClient {
 public:
  HostAndClient();

  net_testing::Harness harness;
  net_testing::Peer* host = nullptr;
  net_testing::Peer* client = nullptr;
  MatchScene hostScene, clientScene;

  template <class Fn>
  auto OnHost(Fn&& fn) {
    engine::WorldScope scope(*host->world);
    return fn();
  }
  template <class Fn>
  auto OnClient(Fn&& fn) {
    engine::WorldScope scope(*client->world);
    return fn();
  }
  void StepSeconds(double s) { harness.StepSeconds(s); }
  // The object with the same network id on the client, once it has arrived.
  template <class T>
  T* OnClientOf(const T* hostComponent) {
    if (!hostComponent || !hostComponent->GetNetObject()) return nullptr;
    net::NetObject* o = client->runner->FindObject(hostComponent->GetNetObject()->Id());
    return o ? o->Owner().template Get<T>() : nullptr;
  }
};

}  // namespace core_testing
