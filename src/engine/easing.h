#pragma once
// Easing curves: progress in [0, 1] mapped to eased progress. The back curves overshoot.

namespace engine {

enum class Ease {
  Linear,
  InQuad,
  OutQuad,
  InOutQuad,
  InCubic,
  OutCubic,
  InOutCubic,
  InSine,
  OutSine,
  InOutSine,
  InBack,
  OutBack,
  InOutBack,
};

// `t` is clamped to [0, 1]; every curve gives exactly 0 at 0 and exactly 1 at 1.
float Evaluate(Ease ease, float t);

}  // namespace engine
