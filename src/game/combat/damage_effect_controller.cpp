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
  _until = GetWorld().Time().GameTime() + std::max(totalDuration, 0.0f);
  Pulse(fadeDuration);
}

void DamageEffectController::Pulse(float fadeDuration) {
  if (!damageEffect) return;
  engine::Image* image = damageEffect.Get();
  // 0 → 0.3 → 0, again and again, until the flash ends.
  GetWorld()
      .Tweens()
      .Value(image, image->color.a, 0.3f, fadeDuration, [image](float a) { image->color.a = a; })
      .SetLoops(-1, engine::LoopType::Yoyo);
}

void DamageEffectController::OnUpdate() {
  if (_until <= 0.0 || GetWorld().Time().GameTime() < _until) return;
  _until = 0.0;
  if (!damageEffect) return;
  GetWorld().Tweens().KillTweensOf(damageEffect.Get());
  damageEffect->color.a = 0.0f;
  damageEffect->Owner().SetActive(false);
}

}  // namespace Sources
