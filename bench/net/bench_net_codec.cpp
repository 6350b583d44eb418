// Costs and sizes of the snapshot codec.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "net/wire.h"

namespace {

using net::wire::ObjectState;
using net::wire::SnapshotFrame;

constexpr int kObjects = 200;
constexpr size_t kWords = 16;
constexpr size_t kChangedWords = 8;

// 200 moving monsters of 16 words; in `current` 8 words of each moved by 10..400 thousandths.
struct Frames {
  SnapshotFrame baseline;
  SnapshotFrame current;
};

Frames MakeFrames() {
  std::mt19937 random(7);
  std::uniform_int_distribution<int32_t> position(-200000, 200000);
  std::uniform_int_distribution<int32_t> step(10, 400);
  Frames f;
  f.baseline.tick = 1000;
  f.baseline.activeScene = 1;
  f.baseline.sceneSequence = 1;
  f.baseline.playerCount = 4;
  for (int i = 0; i < kObjects; ++i) {
    ObjectState o;
    o.id = static_cast<net::NetId>(i + 1);
    o.templateName = "Monster";
    for (size_t w = 0; w < kWords; ++w) o.words.push_back(position(random));
    f.baseline.objects.push_back(std::move(o));
  }
  f.current = f.baseline;
  f.current.tick = 1003;
  for (ObjectState& o : f.current.objects) {
    for (size_t w = 0; w < kChangedWords; ++w) o.words[w * 2] += (random() & 1) ? step(random) : -step(random);
  }
  return f;
}

void BM_EncodeSnapshotDelta(benchmark::State& state) {
  const Frames f = MakeFrames();
  std::vector<uint8_t> out;
  for (auto _ : state) {
    out.clear();
    net::wire::EncodeSnapshot(f.current, &f.baseline, 1004, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
  state.SetLabel("200 objects x 8 changed words; target <= 50 us");
}
BENCHMARK(BM_EncodeSnapshotDelta)->Unit(benchmark::kMicrosecond);

void BM_DecodeSnapshotDelta(benchmark::State& state) {
  const Frames f = MakeFrames();
  std::vector<uint8_t> data;
  net::wire::EncodeSnapshot(f.current, &f.baseline, 1004, data);
  SnapshotFrame out;
  net::Tick ack = 0;
  for (auto _ : state) {
    if (net::wire::DecodeSnapshot(data, &f.baseline, out, ack) != net::wire::DecodeError::None) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(out.objects.data());
  }
  state.counters["bytes"] = static_cast<double>(data.size());
}
BENCHMARK(BM_DecodeSnapshotDelta)->Unit(benchmark::kMicrosecond);

void BM_EncodeSnapshotFull(benchmark::State& state) {
  const Frames f = MakeFrames();
  std::vector<uint8_t> out;
  for (auto _ : state) {
    out.clear();
    net::wire::EncodeSnapshot(f.current, nullptr, 1004, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_EncodeSnapshotFull)->Unit(benchmark::kMicrosecond);

void BM_EncodeSnapshotIdle(benchmark::State& state) {
  const Frames f = MakeFrames();
  SnapshotFrame idle = f.baseline;
  idle.tick = f.baseline.tick + 3;
  std::vector<uint8_t> out;
  for (auto _ : state) {
    out.clear();
    net::wire::EncodeSnapshot(idle, &f.baseline, idle.tick + 1, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_EncodeSnapshotIdle)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
