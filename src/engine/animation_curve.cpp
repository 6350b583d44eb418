/*
 * Builds and reads piecewise-linear curves. The constructor and the factories go through AddKey,
 * which keeps the keys sorted by time, and Evaluate relies on that order for its binary search.
 */
#include "engine/animation_curve.h"

#include <algorithm>

namespace engine {

AnimationCurve::AnimationCurve(std::initializer_list<Keyframe> keys) {
  for (const Keyframe& k : keys) AddKey(k.time, k.value);
}

AnimationCurve AnimationCurve::Linear(float from, float to) { return AnimationCurve{{0.0f, from}, {1.0f, to}}; }

AnimationCurve AnimationCurve::Constant(float value) { return AnimationCurve{{0.0f, value}}; }

AnimationCurve AnimationCurve::FromEase(Ease ease, int samples) {
  // At least one step, which avoids a division by zero and gives keys at both 0 and 1.
  samples = std::max(samples, 1);
  AnimationCurve curve;
  for (int i = 0; i <= samples; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(samples);
    curve.AddKey(t, engine::Evaluate(ease, t));
  }
  return curve;
}

void AnimationCurve::AddKey(float time, float value) {
  // A key at a taken time goes after those already there, so (1, 10) then (1, 20) makes a step.
  const auto at =
      std::upper_bound(_keys.begin(), _keys.end(), time, [](float t, const Keyframe& k) { return t < k.time; });
  _keys.insert(at, Keyframe{time, value});
}

float AnimationCurve::Evaluate(float time) const {
  if (_keys.empty()) return 0.0f;
  if (!(time > _keys.front().time)) return _keys.front().value;  // NaN reads as the start
  if (time >= _keys.back().time) return _keys.back().value;
  // The returns above leave a time strictly between the ends, so next has a key before it. Keys
  // (0, 0) and (2, 10) at 0.5 give 10 * 0.25 = 2.5.
  const auto next =
      std::upper_bound(_keys.begin(), _keys.end(), time, [](float t, const Keyframe& k) { return t < k.time; });
  const Keyframe& b = *next;
  const Keyframe& a = *(next - 1);
  const float span = b.time - a.time;
  if (span <= 0.0f) return b.value;
  return a.value + (b.value - a.value) * ((time - a.time) / span);
}

}  // namespace engine
