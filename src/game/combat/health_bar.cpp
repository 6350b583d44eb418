#include "game/combat/health_bar.h"

#include "engine/world.h"
#include "game/combat/health.h"

namespace Sources {

void HealthBar::Init(Health* health) {
  // The HUD is initialised again when the player's name arrives; follow one pool, once.
  if (_health) _health->onChange.Remove(this, &HealthBar::OnHealthChange);
  _health = health;
  _sliderTween.Kill();
  _fadeTween.Kill();
  if (sliderBar) sliderBar->SetValue(1.0f);
  if (view) view->alpha = 1.0f;
  if (health) health->onChange.Add(this, &HealthBar::OnHealthChange);
}

void HealthBar::OnHealthChange(int baseHealth, int currentHealth) {
  engine::Tweens& tweens = GetWorld().Tweens();
  // A pool whose size is not known yet (its level still loading) has no ratio to show.
  if (sliderBar && baseHealth > 0) {
    engine::Ref<engine::Slider> slider = sliderBar;
    _sliderTween.Kill();
    _sliderTween = tweens.Value(slider.Get(), slider->Value(), static_cast<float>(currentHealth) / baseHealth, 0.2f,
                                [slider](float v) {
                                  if (slider) slider->SetValue(v);
                                });
  }
  if (!view) return;
  float to = 1.0f, duration = 0.2f;
  if (currentHealth == baseHealth)
    duration = 0.5f;
  else if (currentHealth == 0)
    to = 0.0f, duration = 0.5f;
  engine::Ref<engine::CanvasGroup> group = view;
  // The newest change decides: an earlier fade still running would otherwise finish over it.
  _fadeTween.Kill();
  _fadeTween = tweens.Value(group.Get(), group->alpha, to, duration, [group](float a) {
    if (group) group->alpha = a;
  });
}

void HealthBar::OnDestroyed() {
  if (_health) _health->onChange.Remove(this, &HealthBar::OnHealthChange);
}

}  // namespace Sources
