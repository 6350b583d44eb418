// The cost of a lag-compensated cast on the host: 60 moving monsters with hitboxes and a second of
// history, seen by a client whose view trails the host's tick, plus the static colliders of a level.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "bench_peer.h"
#include "engine/physics/collider.h"
#include "engine/scene_object.h"
#include "engine/time.h"
#include "engine/world.h"
#include "net/lag_compensation.h"
#include "net/loopback_transport.h"
#include "net/runner.h"

namespace {

// Joins a host world and a client world through an in-process loopback network, steps both on
// hand-driven clocks until a crowd has walked about on the host, then times ray casts in the host
// world. Both benchmarks take the same Scene and fire the same sequence of rays, so their times
// and hit shares can be set side by side. The scene is not stepped while casts are timed, so
// monsters and view tick stay put.
struct Aim {
  float x = 0.0f, z = 0.0f;
};

struct Joystick : net::SessionCallbacks {
  void OnInput(net::SessionRunner&, net::NetworkInput& input) override { input.Set(Aim{1.0f, 0.0f}); }
};

// Host: walks in a circle.
struct Wander : net::NetComponent {
  float phase = 0.0f;
  void OnTick() override {
    if (!HasStateAuthority()) return;
    // The phase gains half a radian per second. Every monster starts from 0, so those spawned
    // together walk in parallel and keep their spacing.
    phase += Runner()->DeltaTime() * 0.5f;
    GetTransform().SetPosition(GetTransform().Position() +
                               engine::Vector3{std::cos(phase), 0, std::sin(phase)} * 0.05f);
  }
};

struct Peer {
  Joystick joystick;  // a callback target of the runner: outlives the world
  std::shared_ptr<engine::ManualClock> clock = std::make_shared<engine::ManualClock>();
  std::unique_ptr<engine::World> world;
  // Borrowed: points at the runner that StartRunner returns by reference.
  net::SessionRunner* runner = nullptr;
};

// The Peer lives on the heap, so the joystick address given to the runner stays valid when the
// returned unique_ptr is moved.
std::unique_ptr<Peer> MakePeer(const char* name, net::LoopbackNetwork& network, net::SessionMode mode) {
  auto p = std::make_unique<Peer>();
  p->world = bench_net::MakeWorld(name, p->clock);
  engine::WorldScope scope(*p->world);
  p->world->RegisterTemplate("Monster", [](engine::SceneObject& root, engine::World&) {
    root.SetLayer(engine::layers::Monster);
    root.AddComponent<net::NetObject>();
    root.AddComponent<Wander>();
    root.AddComponent<engine::Collider>().shape = engine::ColliderShape::Capsule;
    root.AddComponent<net::LagCompensatedHitbox>();
  });
  // Five columns by four rows, 12 apart: i = 7 gives x = 2 * 12 - 24 = 0 and z = 1 * 12 - 18 = -6.
  for (int i = 0; i < 20; ++i) {
    engine::SceneObject& wall = p->world->CreateObject("wall");
    wall.transform.SetPosition({float(i % 5) * 12.0f - 24.0f, 1.5f, float(i / 5) * 12.0f - 18.0f});
    wall.AddComponent<engine::Collider>().size = {4, 3, 0.5f};
  }
  p->runner = &bench_net::StartRunner(*p->world, mode, std::shared_ptr<net::Transport>(network.CreateTransport(name)),
                                      {}, [&](net::SessionRunner& r) {
                                        if (mode != net::SessionMode::Client) return;
                                        r.SetProvideInput(true);
                                        r.AddCallbackTarget(&p->joystick);
                                      });
  return p;
}

// One host and client, made once for both benchmarks.
struct Scene {
  std::shared_ptr<engine::ManualClock> netClock = std::make_shared<engine::ManualClock>();
  std::unique_ptr<net::LoopbackNetwork> network;
  // Declared after the network, so both peers are destroyed before it.
  std::unique_ptr<Peer> host, client;

  Scene() {
    network = std::make_unique<net::LoopbackNetwork>(42, [c = netClock] { return c->Now(); });
    // 50 ms is three frames of 1/60 s in each direction.
    network->SetLinkSettings({.latency = 0.05});
    host = MakePeer("host", *network, net::SessionMode::Host);
    client = MakePeer("client", *network, net::SessionMode::Client);
    Steps(60);
    {
      // The scope closes before Steps runs, because Steps also steps the client's world.
      engine::WorldScope scope(*host->world);
      for (int i = 0; i < 60; ++i)
        host->runner->Spawn("Monster", {float(i % 10) * 4.0f - 20.0f, 0.0f, float(i / 10) * 4.0f - 12.0f});
    }
    Steps(120);  // a full second of history
  }
  void Steps(int n) {
    const double dt = 1.0 / 60.0;
    for (int i = 0; i < n; ++i) {
      // Network time moves first, so a message falling due in this frame can be delivered to
      // either world's step.
      netClock->Advance(dt);
      host->world->Step(dt);
      client->world->Step(dt);
    }
  }
  static Scene& Get() {
    // Built by the first benchmark that asks, ahead of its timed loop, and kept until the program
    // exits.
    static Scene scene;
    return scene;
  }
};

// Rays across the crowd from its edge, turning a little each time.
engine::Vector3 Direction(int i) {
  // The angle runs from 0 to 63 * 0.02 = 1.26 and then starts over. Its cosine stays above 0.3, so
  // the vector is never zero and can be normalized.
  const float a = float(i % 64) * 0.02f;
  return glm::normalize(engine::Vector3{std::cos(a), 0, std::sin(a) - 0.6f});
}

void BM_PhysicsRaycast(benchmark::State& state) {
  Scene& scene = Scene::Get();
  engine::WorldScope scope(*scene.host->world);
  int hits = 0, i = 0;
  for (auto _ : state) {
    engine::RaycastHit hit;
    hits += scene.host->world->Physics().Raycast({-30, 1, 0}, Direction(i++), 80.0f, hit);
    benchmark::DoNotOptimize(hit);
  }
  // The max avoids dividing by zero if the loop never ran.
  state.counters["hit share"] = double(hits) / double(std::max(1, i));
  state.SetLabel("the same rays against the colliders as they are");
}
BENCHMARK(BM_PhysicsRaycast)->Unit(benchmark::kMicrosecond);

void BM_LagCompensatedRaycast(benchmark::State& state) {
  Scene& scene = Scene::Get();
  engine::WorldScope scope(*scene.host->world);
  net::SessionRunner& runner = *scene.host->runner;
  const net::PlayerSlot shooter(1);
  int hits = 0, i = 0;
  for (auto _ : state) {
    net::LagCompensatedHit hit;
    hits += runner.LagCompensatedRaycast({-30, 1, 0}, Direction(i++), 80.0f, shooter, hit);
    benchmark::DoNotOptimize(hit);
  }
  state.counters["hit share"] = double(hits) / double(std::max(1, i));
  // Read once after the loop; it holds for all the casts because no tick passes between them.
  state.counters["view ticks back"] = double(runner.Tick()) - runner.ViewTickOf(shooter);
  state.SetLabel("60 hitboxes, 20 walls; target <= the physics ray cast + 5 us");
}
BENCHMARK(BM_LagCompensatedRaycast)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
