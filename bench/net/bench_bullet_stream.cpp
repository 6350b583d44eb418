// What bullets in flight cost the state stream to one client: the game's bullet template, whose
// flight (origin, velocity, start tick) is replicated once per leg, beside the same template with
// its pose synced every tick. Not a Google Benchmark: a host and a client over the loopback transport
// at 50 ms one way, 50 bullets in flight (one fired every 0.2 s, each living its 10 s), stepped
// through 10 s of simulated time after the population is full; prints the host's snapshot bytes per
// second to the client and the snapshots per second they carried, with no byte budget so nothing is
// skipped. Target: the flight row within 16 kbit/s; exits 1 when it is over.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_peer.h"
#include "engine/scene_object.h"
#include "engine/time.h"
#include "engine/world.h"
#include "game/combat/bullet.h"
#include "game/combat/combat_templates.h"
#include "game/content/game_templates.h"
#include "game/session/game_manager.h"
#include "net/loopback_transport.h"
#include "net/movers.h"
#include "net/runner.h"

namespace {

constexpr const char* kPosedBullet = "Bench/PosedBullet";
constexpr double kDt = 1.0 / 60.0;
constexpr int kBullets = 50;
constexpr double kTargetKbit = 16.0;

struct Peer {
  std::shared_ptr<engine::ManualClock> clock = std::make_shared<engine::ManualClock>();
  std::unique_ptr<engine::World> world;
  net::SessionRunner* runner = nullptr;
};

std::shared_ptr<Sources::GameSettings> Settings() {
  auto s = std::make_shared<Sources::GameSettings>();
  s->playerSettings.gun = {Sources::kBulletTemplate, 20, 25.0f, 2.0f, 0.5f, 10.0f, 0.15f};
  return s;
}

std::unique_ptr<Peer> MakePeer(const char* name, std::shared_ptr<net::Transport> transport, net::SessionMode mode) {
  auto p = std::make_unique<Peer>();
  p->world = bench_net::MakeWorld(name, p->clock);
  engine::WorldScope scope(*p->world);
  Sources::RegisterCoreTemplates(*p->world);
  // The game's bullet, plus its pose sent every tick.
  p->world->RegisterTemplate(kPosedBullet, [](engine::SceneObject& root, engine::World& w) {
    root.AddComponent<net::NetObject>();
    auto& bullet = root.AddComponent<Sources::Bullet>();
    root.AddComponent<net::SyncedTransform>();
    bullet.visualBody = &w.CreateObject("Body", &root);
  });
  p->world->Construct("GameManager", nullptr,
                      [](engine::SceneObject& g) { g.AddComponent<Sources::GameManager>().settings = Settings(); });
  p->runner = &bench_net::StartRunner(*p->world, mode, std::move(transport), {},
                                      [](net::SessionRunner& r) { r.Settings().maxStateBytesPerSecond = 0; });
  return p;
}

struct Figures {
  double kbitPerSecond;
  double snapshotsPerSecond;
  size_t bulletsOnClient;
};

Figures Measure(const char* templateName) {
  auto clock = std::make_shared<engine::ManualClock>();
  auto network = std::make_shared<net::LoopbackNetwork>(7, [clock] { return clock->Now(); });
  network->SetLinkSettings({.latency = 0.05});
  std::shared_ptr<net::Transport> hostLink(network->CreateTransport("host"));
  std::shared_ptr<net::Transport> clientLink(network->CreateTransport("client"));
  auto host = MakePeer("host", hostLink, net::SessionMode::Host);
  auto client = MakePeer("client", clientLink, net::SessionMode::Client);
  auto step = [&] {
    clock->Advance(kDt);
    for (Peer* p : {host.get(), client.get()}) {
      p->clock->Advance(kDt);
      engine::WorldScope scope(*p->world);
      p->world->Step(kDt);
    }
  };
  for (int i = 0; i < 120; ++i) step();

  int frame = 0;
  auto fire = [&] {
    if (++frame % 12 != 0) return;
    engine::WorldScope scope(*host->world);
    const float a = static_cast<float>(frame) * 0.37f;
    const engine::Vector3 direction{std::sin(a), 0.0f, std::cos(a)};
    host->runner->Spawn(templateName, {0.0f, 1.0f, 0.0f}, engine::IdentityRotation(), net::PlayerSlot::None(),
                        [&](net::SessionRunner&, net::NetObject& o) {
                          auto* b = o.Owner().Get<Sources::Bullet>();
                          b->LoadSettings();
                          b->Fire(nullptr, direction);
                        });
  };
  // Fill the population: after 10 s every new bullet replaces one whose time is up.
  for (int i = 0; i < 600; ++i) {
    fire();
    step();
  }
  const net::RunnerStats before = host->runner->Stats();
  const int frames = 600;
  for (int i = 0; i < frames; ++i) {
    fire();
    step();
  }
  const net::RunnerStats after = host->runner->Stats();
  const double seconds = frames * kDt;
  Figures f;
  f.kbitPerSecond = static_cast<double>(after.snapshotBytesSent - before.snapshotBytesSent) * 8.0 / 1000.0 / seconds;
  f.snapshotsPerSecond = static_cast<double>(after.snapshotsSent - before.snapshotsSent) / seconds;
  engine::WorldScope scope(*client->world);
  f.bulletsOnClient = client->world->FindAll<Sources::Bullet>().size();
  return f;
}

}  // namespace

int main() {
  std::printf("%d bullets in flight, 50 ms one way, no byte budget\n", kBullets);
  std::printf("%-34s %12s %14s %16s\n", "bullet", "kbit/s", "snapshots/s", "bullets drawn");
  const Figures flight = Measure(Sources::kBulletTemplate);
  std::printf("%-34s %12.1f %14.1f %16zu\n", "flight replicated (the game's)", flight.kbitPerSecond,
              flight.snapshotsPerSecond, flight.bulletsOnClient);
  const Figures posed = Measure(kPosedBullet);
  std::printf("%-34s %12.1f %14.1f %16zu\n", "and its pose every tick", posed.kbitPerSecond, posed.snapshotsPerSecond,
              posed.bulletsOnClient);
  const bool ok = flight.kbitPerSecond <= kTargetKbit && flight.bulletsOnClient >= kBullets - 2;
  std::printf("target: flight row within %.0f kbit/s with the bullets drawn: %s\n", kTargetKbit, ok ? "met" : "MISSED");
  return ok ? 0 : 1;
}
