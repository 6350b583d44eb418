// Frame costs of the engine core.
#include <benchmark/benchmark.h>

#include <memory>

#include "engine/world.h"

#include "bench_world.h"

namespace {

// Measures two loads on a world with a manual clock: stepping a large standing population, and
// creating and destroying many objects within each frame. Small components supply the load, and
// only Spinner does work per update, turning its object. Setup stays outside the timed loops, and
// the targets are labels that nothing checks.
struct Spinner : engine::Component {
  float angle = 0.0f;
  void OnUpdate() override {
    angle += GetWorld().Time().DeltaTime();
    GetTransform().SetLocalEulerAngles({0.0f, angle, 0.0f});
  }
};

struct Idle : engine::Component {
  int value = 0;
};
struct IdleB : engine::Component {
  float value = 0.0f;
};
struct IdleC : engine::Component {
  void OnCreate() override { ++created; }
  int created = 0;
};

// One frame of 10,000 objects, 1,000 of them with an updating component.
void BM_FrameTenThousandObjects(benchmark::State& state) {
  auto world = MakeBenchWorld();
  engine::WorldScope scope(*world);
  for (int i = 0; i < 10000; ++i) {
    auto& o = world->CreateObject("o");
    o.AddComponent<Idle>();
    if (i % 10 == 0) o.AddComponent<Spinner>();
  }
  // Takes the first frame after creation out of the timing, so the loop measures repeated frames
  // only.
  world->Step(1.0 / 60.0);
  for (auto _ : state) world->Step(1.0 / 60.0);
  state.SetLabel("target <= 150 us");
}
BENCHMARK(BM_FrameTenThousandObjects)->Unit(benchmark::kMicrosecond);

// Instantiating 1,000 three-component objects from a template and destroying them, in one frame.
void BM_CreateAndDestroyThousand(benchmark::State& state) {
  auto world = MakeBenchWorld();
  engine::WorldScope scope(*world);
  world->RegisterTemplate("Thing", [](engine::SceneObject& root, engine::World&) {
    root.AddComponent<Idle>();
    root.AddComponent<IdleB>();
    root.AddComponent<IdleC>();
  });
  // Allocated once and refilled in each iteration; the pointers must not be used after the objects
  // are destroyed.
  std::vector<engine::SceneObject*> made(1000);
  for (auto _ : state) {
    for (auto& m : made) m = world->CreateFrom("Thing");
    for (auto* m : made) world->Destroy(m);
    world->Step(1.0 / 60.0);
  }
  state.SetLabel("target <= 2 ms");
}
BENCHMARK(BM_CreateAndDestroyThousand)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
