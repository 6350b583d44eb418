#pragma once
// A curve of keyframes over time, evaluated by straight lines between neighbouring keys and held flat
// before the first and after the last key. Used for authored motion (ingot flights, effect bursts).

#include <initializer_list>
#include <vector>

#include "engine/easing.h"

namespace engine {

struct Keyframe {
  float time = 0.0f;
  float value = 0.0f;
};

class AnimationCurve {
 public:
  AnimationCurve() = default;
  // Keys in any order; they are kept sorted by time.
  AnimationCurve(std::initializer_list<Keyframe> keys);

  // Straight from (0, from) to (1, to).
  static AnimationCurve Linear(float from = 0.0f, float to = 1.0f);
  static AnimationCurve Constant(float value);
  // `ease` sampled at `samples` + 1 evenly spaced times over [0, 1] (at least 2 keys).
  static AnimationCurve FromEase(Ease ease, int samples = 16);

  void AddKey(float time, float value);
  const std::vector<Keyframe>& Keys() const { return _keys; }
  // 0 for a curve without keys.
  float Evaluate(float time) const;

 private:
  std::vector<Keyframe> _keys;
};

}  // namespace engine
