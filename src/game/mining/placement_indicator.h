#pragma once
// Bobs its object's local y up by `distance` and back down, each way over `duration`, for ever.

#include "engine/component.h"
#include "engine/tweens.h"

namespace Sources {

class PlacementIndicator : public engine::Component {
 public:
  float distance = 0.0f;  // units
  float duration = 1.0f;  // seconds per half cycle

  // Starts (or restarts) the bob from the current local y.
  void Play();

  void OnStart() override;
  void OnDestroyed() override;

 private:
  void Up();
  void Down();
  // Tweens the local y alone, from its current value by `by`.
  engine::Tween MoveY(float by);

  engine::Tween _tween;
};

}  // namespace Sources
