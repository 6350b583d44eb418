#pragma once
// The local player's screen flash when it is hit.

#include "engine/component.h"
#include "engine/object.h"
#include "engine/ui.h"

namespace Sources {

class DamageEffectController : public engine::Component {
 public:
  engine::Ref<engine::Image> damageEffect;  // editor

  // Flashes for `totalDuration` seconds from the last call, pulsing with `fadeDuration`.
  void PlayDamage(float totalDuration, float fadeDuration);
  bool IsFlashing() const { return _until > 0.0; }

  void OnCreate() override;
  void OnUpdate() override;

 private:
  void Pulse(float fadeDuration);
  double _until = 0.0;
};

}  // namespace Sources
