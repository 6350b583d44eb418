#pragma once
// The camera's shake: a decaying positional jitter and a rotation shake.

#include <vector>

#include "engine/async.h"
#include "engine/component.h"
#include "engine/math.h"

namespace Sources {

class CameraShake : public engine::Component {
 public:
  // Positional jitter of `amount`, decaying as 1/n with one step every 0.1 s; the camera returns to
  // where it was once the last one ends.
  void ShakeCaller(float amount, float duration);
  // A rotation shake of `shakeStrength` degrees over `duration` seconds.
  void ShakeDo(float duration, float shakeStrength);

  int ShakesStarted() const { return _shakes; }

  void OnDisabled() override;

 private:
  engine::Routine Shake(float amount, float duration);
  int _shakes = 0;
  // Positional shakes started, and the position they jitter about.
  std::vector<engine::RoutineHandle> _shaking;
  engine::Vector3 _rest{0.0f};
};

}  // namespace Sources
