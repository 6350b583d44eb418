// Frame costs of the tween step.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/tweens.h"
#include "engine/world.h"

#include "bench_world.h"

namespace {

constexpr int kTweens = 5000;
constexpr double kFrame = 1.0 / 60.0;

// One World::Step with 5,000 running float tweens (each setter writes one float).
void BM_StepFiveThousandFloatTweens(benchmark::State& state) {
  auto world = MakeBenchWorld();
  engine::WorldScope scope(*world);
  std::vector<float> values(kTweens);
  for (int i = 0; i < kTweens; ++i) {
    float* out = &values[static_cast<size_t>(i)];
    world->Tweens()
        .Value(0.0f, 1.0f, 0.5f + 0.001f * static_cast<float>(i), [out](float v) { *out = v; })
        .SetEase(engine::Ease::OutBack)
        .SetLoops(-1, engine::LoopType::Yoyo);
  }
  world->Step(kFrame);
  for (auto _ : state) {
    world->Step(kFrame);
    benchmark::DoNotOptimize(values.data());
  }
  state.SetLabel("target well under 1 ms");
}
BENCHMARK(BM_StepFiveThousandFloatTweens)->Unit(benchmark::kMicrosecond);

// One World::Step with 5,000 objects, each moved by its own world-position tween.
void BM_StepFiveThousandPositionTweens(benchmark::State& state) {
  auto world = MakeBenchWorld();
  engine::WorldScope scope(*world);
  for (int i = 0; i < kTweens; ++i) {
    auto& o = world->CreateObject("o");
    const float x = static_cast<float>(i % 100);
    world->Tweens()
        .Move(o.transform, engine::Vector3(x, 5.0f, static_cast<float>(i / 100)), 1.0f)
        .SetEase(engine::Ease::InOutSine)
        .SetLoops(-1, engine::LoopType::Yoyo);
  }
  world->Step(kFrame);
  for (auto _ : state) world->Step(kFrame);
  state.SetLabel("target well under 1 ms");
}
BENCHMARK(BM_StepFiveThousandPositionTweens)->Unit(benchmark::kMicrosecond);

// The same 5,000 objects without tweens: the frame cost the tweens add to.
void BM_StepFiveThousandObjectsNoTweens(benchmark::State& state) {
  auto world = MakeBenchWorld();
  engine::WorldScope scope(*world);
  for (int i = 0; i < kTweens; ++i) world->CreateObject("o");
  world->Step(kFrame);
  for (auto _ : state) world->Step(kFrame);
}
BENCHMARK(BM_StepFiveThousandObjectsNoTweens)->Unit(benchmark::kMicrosecond);

// Churn: every frame about 500 short tweens finish and 500 new ones start, on reused slots.
void BM_StepWithTweenChurn(benchmark::State& state) {
  auto world = MakeBenchWorld();
  engine::WorldScope scope(*world);
  float sink = 0.0f;
  auto start = [&] {
    world->Tweens().Value(0.0f, 1.0f, 10.0f * static_cast<float>(kFrame), [&sink](float v) { sink = v; });
  };
  for (int i = 0; i < kTweens; ++i) start();
  for (int i = 0; i < 20; ++i) world->Step(kFrame);
  for (auto _ : state) {
    for (int i = 0; i < kTweens / 10; ++i) start();
    world->Step(kFrame);
  }
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_StepWithTweenChurn)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
