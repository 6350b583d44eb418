#include "engine/random.h"

#include <cmath>
#include <random>

namespace engine {

namespace {

uint64_t SplitMix64(uint64_t& state) {
  uint64_t z = (state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

constexpr uint64_t kUnitSteps = uint64_t{1} << 24;

}  // namespace

Random::Random() {
  std::random_device device;
  Seed((static_cast<uint64_t>(device()) << 32) ^ device());
}

void Random::Seed(uint64_t seed) {
  // Four consecutive splitmix64 outputs are never all zero, the one state xoshiro cannot leave.
  for (uint64_t& s : _s) s = SplitMix64(seed);
}

uint64_t Random::Next() {
  const uint64_t result = Rotl(_s[1] * 5, 7) * 9;
  const uint64_t t = _s[1] << 17;
  _s[2] ^= _s[0];
  _s[3] ^= _s[1];
  _s[1] ^= _s[2];
  _s[0] ^= _s[3];
  _s[2] ^= t;
  _s[3] = Rotl(_s[3], 45);
  return result;
}

uint64_t Random::Below(uint64_t bound) {
  if (bound == 0) return 0;
  // Rejects the few lowest values that would make the modulo favour small results.
  const uint64_t threshold = (0 - bound) % bound;
  for (;;) {
    const uint64_t r = Next();
    if (r >= threshold) return r % bound;
  }
}

int Random::Range(int min, int maxExclusive) {
  if (maxExclusive <= min) return min;
  const auto span = static_cast<uint64_t>(static_cast<int64_t>(maxExclusive) - min);
  return static_cast<int>(min + static_cast<int64_t>(Below(span)));
}

float Random::Value() { return static_cast<float>(Below(kUnitSteps + 1)) / static_cast<float>(kUnitSteps); }

float Random::Range(float min, float maxInclusive) {
  if (!(maxInclusive > min)) return min;
  const float t = Value();
  if (t == 0.0f) return min;
  if (t == 1.0f) return maxInclusive;
  // In double, so that wide ranges such as [-FLT_MAX, FLT_MAX] do not overflow.
  const double v = min + (static_cast<double>(maxInclusive) - min) * t;
  const auto f = static_cast<float>(v);
  return f < min ? min : (f > maxInclusive ? maxInclusive : f);
}

bool Random::Chance(float p) {
  if (!(p > 0.0f)) return false;
  if (p >= 1.0f) return true;
  // A draw in [0, 1), so that the chance is p to within 2^-24.
  return static_cast<float>(Next() >> 40) / static_cast<float>(kUnitSteps) < p;
}

Vector2 Random::InsideUnitCircle() {
  for (;;) {
    const Vector2 v(Range(-1.0f, 1.0f), Range(-1.0f, 1.0f));
    if (v.x * v.x + v.y * v.y <= 1.0f) return v;
  }
}

Vector3 Random::OnUnitSphere() {
  // Rejection from the cube keeps to +, * and sqrt, which give the same bits everywhere.
  for (;;) {
    const Vector3 v(Range(-1.0f, 1.0f), Range(-1.0f, 1.0f), Range(-1.0f, 1.0f));
    const float lengthSquared = v.x * v.x + v.y * v.y + v.z * v.z;
    if (lengthSquared > 1e-6f && lengthSquared <= 1.0f) return v / std::sqrt(lengthSquared);
  }
}

}  // namespace engine
