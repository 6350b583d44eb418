/*
 * Pulses a screen image until an alarm ends the flash. PlayDamage shows the image, restarts the
 * alarm and begins a chain of tweens that keeps renewing itself; OnUpdate cuts it off when the
 * alarm fires.
 */
#include "game/combat/damage_effect_controller.h"

#include <algorithm>

#include "engine/tweens.h"
#include "engine/world.h"

namespace Sources {

void DamageEffectController::OnCreate() {
  if (damageEffect) damageEffect->Owner().SetActive(false);
}

void DamageEffectController::PlayDamage(float totalDuration, float fadeDuration) {
  Owner().SetActive(true);
  if (damageEffect && !damageEffect->Owner().ActiveSelf()) damageEffect->Owner().SetActive(true);
  _alarm.Start(std::max(totalDuration, 0.0f));
  Pulse(fadeDuration);
}

void DamageEffectController::Pulse(float fadeDuration) {
  if (!damageEffect) return;
  engine::Image* image = damageEffect.Get();
  engine::Tweens& tweens = GetWorld().Tweens();
  const auto setAlpha = [image](float a) { image->color.a = a; };
  // The chain ends with the image: tweens of a destroyed or killed target run no callbacks.
  engine::Ref<DamageEffectController> self = this;
  // Rises from the current alpha, so a new hit does not jump. With a fade of 0.2 s a pulse takes
  // 0.4 s, and a 1 s flash is cut near its third peak.
  tweens.Value(image, image->color.a, 0.3f, fadeDuration, setAlpha).OnComplete([self, image, fadeDuration, setAlpha] {
    if (!self) return;
    self->GetWorld().Tweens().Value(image, 0.3f, 0.0f, fadeDuration, setAlpha).OnComplete([self, fadeDuration] {
      if (self) self->Pulse(fadeDuration);
    });
  });
}

void DamageEffectController::Kill() {
  if (damageEffect) GetWorld().Tweens().KillTweensOf(damageEffect.Get());
}

void DamageEffectController::OnUpdate() {
  if (!_alarm.Check()) return;
  if (!damageEffect) return;
  // The tweens go first, or a running one would write its alpha over the zero.
  Kill();
  damageEffect->color.a = 0.0f;
  damageEffect->Owner().SetActive(false);
}

}  // namespace Sources
