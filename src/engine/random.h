#pragma once
// A world's random source: xoshiro256** seeded through splitmix64, so one seed gives the same
// sequence on every platform and standard library.

#include <cstdint>
#include <iterator>
#include <utility>

#include "engine/math.h"

namespace engine {

class Random {
 public:
  // Seeded from the system's entropy source.
  Random();
  explicit Random(uint64_t seed) { Seed(seed); }

  void Seed(uint64_t seed);

  // The next 64 raw bits.
  uint64_t Next();
  // Uniform in [0, bound); 0 when bound is 0.
  uint64_t Below(uint64_t bound);

  // Uniform in [min, maxExclusive); min when maxExclusive <= min.
  int Range(int min, int maxExclusive);
  // Uniform in [min, maxInclusive], both ends reachable; min when maxInclusive <= min.
  float Range(float min, float maxInclusive);
  // Uniform in [0, 1], both ends reachable (steps of 2^-24).
  float Value();
  // True with probability p: never for p <= 0, always for p >= 1.
  bool Chance(float p);

  // Uniform in the disc of radius 1 (edge included).
  Vector2 InsideUnitCircle();
  // Uniform on the sphere of radius 1.
  Vector3 OnUnitSphere();

  // Fisher-Yates over a random-access range.
  template <class It>
  void Shuffle(It first, It last) {
    const auto n = std::distance(first, last);
    for (auto i = n - 1; i > 0; --i) {
      const auto j = static_cast<decltype(i)>(Below(static_cast<uint64_t>(i) + 1));
      std::iter_swap(std::next(first, i), std::next(first, j));
    }
  }

 private:
  uint64_t _s[4];
};

}  // namespace engine
