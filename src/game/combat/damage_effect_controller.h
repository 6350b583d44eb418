#pragma once
// The local player's screen flash when it is hit.

#include "engine/component.h"
#include "engine/object.h"
#include "engine/ui.h"
#include "game/utility/timers.h"

namespace Sources {

class DamageEffectController : public engine::Component {
 public:
  engine::Ref<engine::Image> damageEffect;  // editor

  // Flashes for `totalDuration` seconds from the last call, pulsing 0 → 0.3 → 0 with `fadeDuration`
  // per half. Every call adds a pulse chain; all of them end when the flash does.
  void PlayDamage(float totalDuration, float fadeDuration);
  // Stops the pulses where they are; the flash still ends on time.
  void Kill();
  bool IsFlashing() const { return _alarm.IsStart; }

  void OnCreate() override;
  void OnUpdate() override;

 private:
  void Pulse(float fadeDuration);
  Alarm _alarm;
};

}  // namespace Sources
