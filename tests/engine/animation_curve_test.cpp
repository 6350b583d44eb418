/*
 * Checks that a curve sorts its keys, interpolates linearly between them and holds the end values
 * outside, and that one sampled from an ease meets both ends exactly.
 */
#include "engine/animation_curve.h"

#include <gtest/gtest.h>

namespace {

using engine::AnimationCurve;

TEST(AnimationCurve, InterpolatesBetweenKeysAndHoldsOutside) {
  const AnimationCurve curve{{1.0f, 2.0f}, {0.0f, 0.0f}, {2.0f, 2.0f}};  // out of order on purpose
  struct Case {
    float t, expected;
  } cases[] = {{-1.0f, 0.0f}, {0.0f, 0.0f}, {0.25f, 0.5f}, {1.0f, 2.0f}, {1.5f, 2.0f}, {3.0f, 2.0f}};
  // At 0.25, between (0, 0) and (1, 2), the value is 0.5.
  for (const Case& c : cases) EXPECT_FLOAT_EQ(curve.Evaluate(c.t), c.expected) << c.t;
  EXPECT_EQ(AnimationCurve().Evaluate(0.5f), 0.0f);
  EXPECT_EQ(AnimationCurve::Constant(3.0f).Evaluate(9.0f), 3.0f);
}

TEST(AnimationCurve, EaseCurvesEndAtTheirEnds) {
  const AnimationCurve curve = AnimationCurve::FromEase(engine::Ease::OutQuad, 8);
  // Eight segments need nine keys.
  EXPECT_EQ(curve.Keys().size(), 9u);
  EXPECT_EQ(curve.Evaluate(0.0f), 0.0f);
  EXPECT_EQ(curve.Evaluate(1.0f), 1.0f);
  EXPECT_GT(curve.Evaluate(0.5f), 0.5f);
}

}  // namespace
