/*
 * Computes eased progress with one closed formula per curve, after guards have settled both ends.
 * The in-out quad, cubic and back curves join two halves at t = 0.5.
 */
#include "engine/easing.h"

#include <cmath>
#include <numbers>

namespace engine {

namespace {
// Overshoot of the back curves; the in-out form scales it by 1.525.
constexpr float kBack = 1.70158f;
constexpr float kBackInOut = kBack * 1.525f;
constexpr float kHalfPi = std::numbers::pi_v<float> * 0.5f;
}  // namespace

float Evaluate(Ease ease, float t) {
  if (!(t > 0.0f)) return 0.0f;  // also NaN
  // Returning here keeps rounding in the formulas from missing 1 at the end.
  if (t >= 1.0f) return 1.0f;
  switch (ease) {
    case Ease::Linear:
      return t;
    case Ease::InQuad:
      return t * t;
    case Ease::OutQuad:
      return t * (2.0f - t);
    case Ease::InOutQuad: {
      if (t < 0.5f) return 2.0f * t * t;
      const float u = -2.0f * t + 2.0f;
      // At t = 0.75, u is 0.5 and the result 0.875.
      return 1.0f - u * u * 0.5f;
    }
    case Ease::InCubic:
      return t * t * t;
    case Ease::OutCubic: {
      const float u = 1.0f - t;
      return 1.0f - u * u * u;
    }
    case Ease::InOutCubic: {
      if (t < 0.5f) return 4.0f * t * t * t;
      const float u = -2.0f * t + 2.0f;
      return 1.0f - u * u * u * 0.5f;
    }
    case Ease::InSine:
      return 1.0f - std::cos(t * kHalfPi);
    case Ease::OutSine:
      return std::sin(t * kHalfPi);
    case Ease::InOutSine:
      return -(std::cos(std::numbers::pi_v<float> * t) - 1.0f) * 0.5f;
    case Ease::InBack:
      // Dips below zero first: t = 0.5 gives about -0.088.
      return t * t * ((kBack + 1.0f) * t - kBack);
    case Ease::OutBack: {
      const float u = t - 1.0f;
      // InBack turned half a circle, so t = 0.5 gives about 1.088.
      return u * u * ((kBack + 1.0f) * u + kBack) + 1.0f;
    }
    case Ease::InOutBack: {
      const float u = 2.0f * t;
      if (u < 1.0f) return u * u * ((kBackInOut + 1.0f) * u - kBackInOut) * 0.5f;
      const float v = u - 2.0f;
      return (v * v * ((kBackInOut + 1.0f) * v + kBackInOut) + 2.0f) * 0.5f;
    }
  }
  // Reached only by a value outside the enum, which is treated as linear.
  return t;
}

}  // namespace engine
