// Costs and sizes of the snapshot codec.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "net/wire.h"

namespace {

using net::wire::ObjectState;
using net::wire::SnapshotFrame;

// Builds snapshot frames in memory from fixed seeds and times encoding and decoding them, with no
// world or transport involved. One set of frames has random words and serves the delta, full and
// idle cases; the other follows walking monsters, whose steady motion gives a previous frame
// something to predict from. Frames are made before the timed loop, and the encoded size is
// reported as "bytes" beside the time. A decode must be given the same baseline and previous frame
// as the encode that produced its data.
constexpr int kObjects = 200;
constexpr size_t kWords = 16;
// At most half of kWords, since MakeFrames changes word w * 2: the last index is 7 * 2 = 14 of 16.
constexpr size_t kChangedWords = 8;

// 200 moving monsters of 16 words; in `current` 8 words of each moved by 10..400 thousandths.
struct Frames {
  SnapshotFrame baseline;
  SnapshotFrame current;
};

Frames MakeFrames() {
  // The fixed seed gives each benchmark that calls this the same frames, so their sizes can be
  // compared.
  std::mt19937 random(7);
  std::uniform_int_distribution<int32_t> position(-200000, 200000);
  // The lower bound is above zero, so a word picked for change always differs from the baseline.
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
  // Copied whole, so ids, template names and the odd-numbered words stay equal to the baseline.
  f.current = f.baseline;
  f.current.tick = 1003;
  for (ObjectState& o : f.current.objects) {
    // Changes words 0, 2, ... 14, so changed and unchanged words alternate instead of forming one
    // run. A random bit picks the sign.
    for (size_t w = 0; w < kChangedWords; ++w) o.words[w * 2] += (random() & 1) ? step(random) : -step(random);
  }
  return f;
}

void BM_EncodeSnapshotDelta(benchmark::State& state) {
  const Frames f = MakeFrames();
  std::vector<uint8_t> out;
  for (auto _ : state) {
    // clear() keeps the capacity, so later iterations can reuse the buffer without growing it
    // again.
    out.clear();
    net::wire::EncodeSnapshot(f.current, &f.baseline, nullptr, 1004, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
  state.SetLabel("200 objects x 8 changed words; target <= 50 us");
}
BENCHMARK(BM_EncodeSnapshotDelta)->Unit(benchmark::kMicrosecond);

void BM_DecodeSnapshotDelta(benchmark::State& state) {
  const Frames f = MakeFrames();
  std::vector<uint8_t> data;
  // Encoded once outside the timed loop, which then measures decoding alone.
  net::wire::EncodeSnapshot(f.current, &f.baseline, nullptr, 1004, data);
  SnapshotFrame out;
  net::Tick ack = 0;
  for (auto _ : state) {
    if (net::wire::DecodeSnapshot(data, &f.baseline, nullptr, out, ack) != net::wire::DecodeError::None) {
      state.SkipWithError("decode failed");
      // SkipWithError does not leave the loop by itself, so the break is needed.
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
    // With no baseline there is nothing to take differences from; the size shows what
    // BM_EncodeSnapshotDelta saves on the same frame.
    net::wire::EncodeSnapshot(f.current, nullptr, nullptr, 1004, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_EncodeSnapshotFull)->Unit(benchmark::kMicrosecond);

void BM_EncodeSnapshotIdle(benchmark::State& state) {
  const Frames f = MakeFrames();
  SnapshotFrame idle = f.baseline;
  // Only the tick differs from the baseline, so the bytes are the cost of a frame in which no
  // object changed.
  idle.tick = f.baseline.tick + 3;
  std::vector<uint8_t> out;
  for (auto _ : state) {
    out.clear();
    net::wire::EncodeSnapshot(idle, &f.baseline, nullptr, idle.tick + 1, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_EncodeSnapshotIdle)->Unit(benchmark::kMicrosecond);

// 60 monsters of 10 words (position in thousandths, rotation as 4 words in ten-thousandths, state,
// health, a timer) walking at 3.5 m/s and turning at up to 0.3 rad/s, stepped at 60 Hz. Snapshots every
// 2 ticks; the baseline is `ahead` ticks behind the current frame (6 for a 100 ms round trip, 14 for
// 100 ms one way), the previous frame 2 ticks before the baseline.
struct MovingFrames {
  SnapshotFrame previous;
  SnapshotFrame baseline;
  SnapshotFrame current;
};

MovingFrames MakeMovingFrames(int ahead) {
  constexpr int kMonsters = 60;
  constexpr net::Tick kStart = 1000;
  const double dt = 1.0 / 60.0;
  std::mt19937 random(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  struct Walker {
    double x, z, heading, turn;
  };
  std::vector<Walker> walkers;
  for (int i = 0; i < kMonsters; ++i)
    walkers.push_back({unit(random) * 80 - 40, unit(random) * 80 - 40, unit(random) * 6.28, unit(random) * 0.6 - 0.3});
  // Captures the walkers where they stand now; the tick is only a label. Calls to step must
  // therefore advance them by the same number of ticks between captures.
  auto frameAt = [&](net::Tick tick) {
    SnapshotFrame f;
    f.tick = tick;
    f.activeScene = 1;
    f.sceneSequence = 1;
    f.playerCount = 2;
    for (int i = 0; i < kMonsters; ++i) {
      const Walker& w = walkers[static_cast<size_t>(i)];
      // A turn about the vertical axis as a quaternion uses the half angle: heading 1.0 gives sin
      // 0.5 and cos 0.5, stored as 4794 and 8776.
      const double half = w.heading / 2;
      ObjectState o;
      o.id = static_cast<net::NetId>(i + 1);
      o.templateName = "Monster";
      o.words = {static_cast<int32_t>(std::lround(w.x * 1000)),
                 0,
                 static_cast<int32_t>(std::lround(w.z * 1000)),
                 0,
                 static_cast<int32_t>(std::lround(std::sin(half) * 10000)),
                 0,
                 static_cast<int32_t>(std::lround(std::cos(half) * 10000)),
                 1,
                 100,
                 0};
      f.objects.push_back(std::move(o));
    }
    return f;
  };
  auto step = [&](int ticks) {
    for (; ticks > 0; --ticks) {
      for (Walker& w : walkers) {
        // The heading turns before the move, so each tick walks along its new direction.
        w.heading += w.turn * dt;
        w.x += std::cos(w.heading) * 3.5 * dt;
        w.z += std::sin(w.heading) * 3.5 * dt;
      }
    }
  };
  // With ahead = 6 the ticks are 1000, 1002 and 1008. A monster walking nearly straight covers
  // about 117 thousandths between the first two and about 350 in the next six ticks, three times
  // as far, so the first step foretells the second.
  MovingFrames f;
  f.previous = frameAt(kStart);
  step(2);
  f.baseline = frameAt(kStart + 2);
  step(ahead);
  f.current = frameAt(kStart + 2 + static_cast<net::Tick>(ahead));
  return f;
}

void BM_EncodeMovingMonsters(benchmark::State& state) {
  const MovingFrames f = MakeMovingFrames(static_cast<int>(state.range(1)));
  // A null previous frame leaves the encoder only the baseline, for comparison on identical
  // movement.
  const SnapshotFrame* previous = state.range(0) != 0 ? &f.previous : nullptr;
  std::vector<uint8_t> out;
  for (auto _ : state) {
    out.clear();
    net::wire::EncodeSnapshot(f.current, &f.baseline, previous, 1010, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
  state.SetLabel(previous != nullptr ? "extrapolated from a previous frame" : "baseline only");
}
// Each pair is {previous, ahead} and must keep that order, as the benchmark reads them by position
// through range(0) and range(1).
BENCHMARK(BM_EncodeMovingMonsters)
    ->ArgNames({"previous", "ahead"})
    ->Args({0, 6})
    ->Args({1, 6})
    ->Args({0, 14})
    ->Args({1, 14})
    ->Unit(benchmark::kMicrosecond);

void BM_DecodeMovingMonsters(benchmark::State& state) {
  // Here range(0) is the distance ahead; the previous frame is always used.
  const MovingFrames f = MakeMovingFrames(static_cast<int>(state.range(0)));
  std::vector<uint8_t> data;
  net::wire::EncodeSnapshot(f.current, &f.baseline, &f.previous, 1010, data);
  SnapshotFrame out;
  net::Tick ack = 0;
  for (auto _ : state) {
    // Also checks that the decoded frame equals the original exactly. The comparison is inside the
    // timed loop, so the reported time includes it, unlike in BM_DecodeSnapshotDelta.
    if (net::wire::DecodeSnapshot(data, &f.baseline, &f.previous, out, ack) != net::wire::DecodeError::None ||
        out != f.current) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(out.objects.data());
  }
  state.counters["bytes"] = static_cast<double>(data.size());
}
BENCHMARK(BM_DecodeMovingMonsters)->ArgName("ahead")->Arg(6)->Arg(14)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
