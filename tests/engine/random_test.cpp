/*
 * Tests Random in three ways: exact outputs for fixed seeds, hard bounds on ranges including empty
 * and extreme ones, and statistical checks on the distributions. The statistical tests use fixed
 * seeds, so their verdict repeats from run to run, with tolerances of several standard deviations.
 * A change to the generator or to how a draw maps its output breaks the pinned numbers first, and
 * would also change the sequences behind the other tests.
 */
#include "engine/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <limits>
#include <map>
#include <ostream>
#include <vector>

using engine::Random;

namespace {

// Reference outputs of xoshiro256** seeded with four splitmix64 outputs, computed independently.
TEST(RandomTest, MatchesTheReferenceGenerator) {
  // Seed 0 matters because xoshiro stays at zero forever from an all-zero state; expanding the
  // seed through splitmix64 avoids that state.
  Random zero(0);
  EXPECT_EQ(zero.Next(), 0x99ec5f36cb75f2b4ull);
  EXPECT_EQ(zero.Next(), 0xbf6e1f784956452aull);
  EXPECT_EQ(zero.Next(), 0x1a5f849d4933e6e0ull);
  EXPECT_EQ(zero.Next(), 0x6aa594f1262d2d2cull);

  Random other(0x0123456789abcdefull);
  EXPECT_EQ(other.Next(), 0xa2c2a42038d4ec3dull);
  EXPECT_EQ(other.Next(), 0x05fc25d0738e7b0full);

  // The integer mapping is pinned too, so a seed replays the same game everywhere.
  Random r(42);
  std::vector<int> got;
  for (int i = 0; i < 10; ++i) got.push_back(r.Range(0, 1000));
  EXPECT_EQ(got, (std::vector<int>{742, 102, 9, 193, 476, 584, 754, 407, 958, 85}));
  // Seeding an object already in use must give the same numbers as a new one.
  r.Seed(7);
  got.clear();
  for (int i = 0; i < 10; ++i) got.push_back(r.Range(-10, 10));
  EXPECT_EQ(got, (std::vector<int>{4, 4, 8, -6, -6, -9, 6, 6, -2, 9}));
}

TEST(RandomTest, SameSeedSameSequenceAcrossEveryDraw) {
  // Mixes the kinds of draw, so state carried over from one kind to the next would show up. Each
  // call gathers 200 rounds of 9 values, 1800 in all.
  const auto draws = [](Random& r) {
    std::vector<float> out;
    for (int i = 0; i < 200; ++i) {
      out.push_back(static_cast<float>(r.Range(-50, 50)));
      out.push_back(r.Range(-1.0f, 1.0f));
      out.push_back(r.Value());
      out.push_back(r.Chance(0.5f) ? 1.0f : 0.0f);
      const auto c = r.InsideUnitCircle();
      const auto s = r.OnUnitSphere();
      out.insert(out.end(), {c.x, c.y, s.x, s.y, s.z});
    }
    return out;
  };
  Random a(99), b(99), c(100);
  const auto first = draws(a);
  EXPECT_EQ(first, draws(b));
  EXPECT_NE(first, draws(c));
  a.Seed(99);
  EXPECT_EQ(draws(a), first) << "Seed restarts the sequence";
}

TEST(RandomTest, UnseededGeneratorsDiffer) {
  Random a, b;
  // Equal first outputs are possible in principle, but for independent 64-bit seeds too rare to
  // matter.
  EXPECT_NE(a.Next(), b.Next());
}

struct IntRange {
  int min, max;
};

void PrintTo(const IntRange& r, std::ostream* os) { *os << "[" << r.min << ", " << r.max << ")"; }

class RandomIntRangeTest : public ::testing::TestWithParam<IntRange> {};

TEST_P(RandomIntRangeTest, StaysInsideAndExcludesTheUpperBound) {
  const auto [min, max] = GetParam();
  Random r(1);
  // Widened first, because INT_MAX - INT_MIN does not fit in an int.
  const int64_t span = static_cast<int64_t>(max) - min;
  std::map<int, int> seen;
  for (int i = 0; i < 20000; ++i) {
    const int v = r.Range(min, max);
    ASSERT_GE(v, min);
    ASSERT_LT(v, max);
    // Only narrow ranges are recorded, since 20000 draws cannot cover a wide one.
    if (span <= 64) ++seen[v];
  }
  if (span <= 64) {
    EXPECT_EQ(seen.size(), static_cast<size_t>(span)) << "every value is reachable";
    // The map is ordered by key, so its first and last entries are the smallest and largest values
    // drawn.
    EXPECT_EQ(seen.begin()->first, min);
    EXPECT_EQ(seen.rbegin()->first, max - 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Random, RandomIntRangeTest,
                         ::testing::Values(IntRange{0, 10}, IntRange{-5, 5}, IntRange{-10, -3},
                                           IntRange{7, 8}, IntRange{INT_MAX - 3, INT_MAX},
                                           IntRange{INT_MIN, INT_MIN + 2}, IntRange{INT_MIN, INT_MAX},
                                           IntRange{-1000000, 1000000}),
                         [](const ::testing::TestParamInfo<IntRange>& info) {
                           const auto name = [](int v) {
                             // Test names cannot contain a minus sign, so -5 becomes Minus5. The
                             // 64-bit abs is needed because the magnitude of INT_MIN does not fit
                             // in an int.
                             return (v < 0 ? "Minus" : "") + std::to_string(std::abs(int64_t{v}));
                           };
                           return "From" + name(info.param.min) + "To" + name(info.param.max);
                         });

TEST(RandomTest, EmptyIntRangeReturnsMin) {
  Random r(3);
  EXPECT_EQ(r.Range(5, 5), 5);
  // An upper bound below min is treated like an empty range and gives min, without swapping the
  // two.
  EXPECT_EQ(r.Range(5, 2), 5);
  EXPECT_EQ(r.Range(-3, -9), -3);
  EXPECT_EQ(r.Range(INT_MAX, INT_MIN), INT_MAX);
}

// Each end has a chance of 2^-24 per draw, so a few tens of millions of draws reach both.
// Range(0, 1) is Value() itself.
TEST(RandomTest, FloatRangesReachBothEndsAndNeverLeave) {
  struct Case {
    float min, max;
  };
  for (const Case c : {Case{0.0f, 1.0f}, Case{-2.5f, 4.0f}}) {
    Random r(5);
    bool low = false, high = false;
    // Stops once both ends have been seen. The limit is about 12 times 2^24 draws, so missing an
    // end by chance is very unlikely.
    for (int i = 0; i < 200'000'000 && !(low && high); ++i) {
      const float v = r.Range(c.min, c.max);
      ASSERT_GE(v, c.min);
      ASSERT_LE(v, c.max);
      low |= v == c.min;
      high |= v == c.max;
    }
    EXPECT_TRUE(low) << c.min;
    EXPECT_TRUE(high) << c.max;
  }
}

TEST(RandomTest, FloatRangeEdgeCases) {
  Random r(8);
  EXPECT_EQ(r.Range(2.0f, 2.0f), 2.0f);
  EXPECT_EQ(r.Range(2.0f, -1.0f), 2.0f);
  // Comparisons with NaN are false, and the result must be min and not NaN.
  EXPECT_EQ(r.Range(1.0f, std::numeric_limits<float>::quiet_NaN()), 1.0f);
  const float big = std::numeric_limits<float>::max();
  for (int i = 0; i < 10000; ++i) {
    // The width of this range is twice the largest float and overflows to infinity in float
    // arithmetic, yet the result must stay finite.
    const float v = r.Range(-big, big);
    ASSERT_TRUE(std::isfinite(v));
  }
}

TEST(RandomTest, IntRangeIsRoughlyUniform) {
  Random r(11);
  constexpr int kDraws = 1'000'000;
  std::array<int, 10> counts{};
  for (int i = 0; i < kDraws; ++i) ++counts[static_cast<size_t>(r.Range(0, 10))];
  // About five standard deviations either side of 100000.
  for (int count : counts) EXPECT_NEAR(count, kDraws / 10, 1500);
}

TEST(RandomTest, ValueIsRoughlyUniform) {
  Random r(12);
  constexpr int kDraws = 1'000'000;
  std::array<int, 10> counts{};
  double sum = 0;
  for (int i = 0; i < kDraws; ++i) {
    const float v = r.Value();
    ASSERT_GE(v, 0.0f);
    ASSERT_LE(v, 1.0f);
    sum += v;
    // Value can return exactly 1, which would give index 10, so it is clamped into the last
    // bucket.
    ++counts[std::min<size_t>(static_cast<size_t>(v * 10), 9)];
  }
  EXPECT_NEAR(sum / kDraws, 0.5, 0.002);
  for (int count : counts) EXPECT_NEAR(count, kDraws / 10, 1500);
}

TEST(RandomTest, ChanceFollowsTheProbability) {
  Random r(13);
  int hits = 0;
  for (int i = 0; i < 100000; ++i) hits += r.Chance(0.25f);
  // The standard deviation is about 137, so 700 allows roughly five of them.
  EXPECT_NEAR(hits, 25000, 700);
  // Probabilities at or beyond the ends, and NaN, must give a fixed answer. Repeating the calls
  // would expose an end that fails only on a rare draw.
  for (int i = 0; i < 100000; ++i) {
    ASSERT_FALSE(r.Chance(0.0f));
    ASSERT_FALSE(r.Chance(-1.0f));
    ASSERT_FALSE(r.Chance(std::numeric_limits<float>::quiet_NaN()));
    ASSERT_TRUE(r.Chance(1.0f));
    ASSERT_TRUE(r.Chance(2.0f));
  }
}

TEST(RandomTest, InsideUnitCircleFillsTheDisc) {
  Random r(14);
  constexpr int kDraws = 200000;
  int inner = 0, left = 0;
  for (int i = 0; i < kDraws; ++i) {
    const auto v = r.InsideUnitCircle();
    const float len2 = v.x * v.x + v.y * v.y;
    ASSERT_LE(len2, 1.0f);
    // Half the radius squared is 0.25. Drawing the radius uniformly would put half of the points
    // in here instead of a quarter.
    inner += len2 <= 0.25f;
    left += v.x < 0;
  }
  // Area share of the half-radius disc, and of the left half.
  EXPECT_NEAR(inner / double(kDraws), 0.25, 0.005);
  EXPECT_NEAR(left / double(kDraws), 0.5, 0.005);
}

TEST(RandomTest, OnUnitSphereCoversTheSphereEvenly) {
  Random r(15);
  constexpr int kDraws = 200000;
  engine::Vector3 sum(0.0f);
  std::array<int, 3> cap{};
  for (int i = 0; i < kDraws; ++i) {
    const auto v = r.OnUnitSphere();
    ASSERT_NEAR(glm::length(v), 1.0f, 1e-5f);
    sum += v;
    // A cap above height 0.5 holds a quarter of the sphere's area, on every axis.
    cap[0] += v.x > 0.5f;
    cap[1] += v.y > 0.5f;
    cap[2] += v.z > 0.5f;
  }
  for (int axis = 0; axis < 3; ++axis) {
    // Opposite directions cancel, so the mean is near zero. A symmetric bias, such as crowding at
    // both poles, would pass this check but not the cap check below.
    EXPECT_NEAR(sum[axis] / kDraws, 0.0f, 0.01f);
    EXPECT_NEAR(cap[static_cast<size_t>(axis)] / double(kDraws), 0.25, 0.005);
  }
}

TEST(RandomTest, ShuffleIsAPermutationWithEveryOrderEquallyLikely) {
  Random r(16);
  // The shuffled array is itself the key, giving one counter for each order. Three elements have 6
  // orders, so each should come up about 10000 times.
  std::map<std::array<int, 3>, int> orders;
  constexpr int kDraws = 60000;
  for (int i = 0; i < kDraws; ++i) {
    std::array<int, 3> a{1, 2, 3};
    r.Shuffle(a.begin(), a.end());
    ++orders[a];
  }
  ASSERT_EQ(orders.size(), 6u);
  for (const auto& [order, count] : orders) EXPECT_NEAR(count, kDraws / 6, 500);

  std::vector<int> big(1000);
  for (int i = 0; i < 1000; ++i) big[static_cast<size_t>(i)] = i;
  auto shuffled = big;
  r.Shuffle(shuffled.begin(), shuffled.end());
  EXPECT_NE(shuffled, big);
  // Sorting must restore 0 to 999 exactly, which shows that no element was lost or duplicated.
  std::sort(shuffled.begin(), shuffled.end());
  EXPECT_EQ(shuffled, big);

  Random a(17), b(17);
  std::vector<int> x = big, y = big;
  a.Shuffle(x.begin(), x.end());
  b.Shuffle(y.begin(), y.end());
  EXPECT_EQ(x, y);

  // Ranges of zero and one element have nothing to swap and must be accepted as they are.
  std::vector<int> empty, one{5};
  r.Shuffle(empty.begin(), empty.end());
  r.Shuffle(one.begin(), one.end());
  EXPECT_EQ(one, std::vector<int>{5});
}

}  // namespace
