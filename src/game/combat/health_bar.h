#pragma once
// The bar above a player, inside its HUD, that shows its health pool.

#include "engine/component.h"
#include "engine/object.h"
#include "engine/tweens.h"
#include "engine/ui.h"

namespace Sources {

class Health;

class HealthBar : public engine::Component {
 public:
  engine::Ref<engine::Slider> sliderBar;  // editor
  engine::Ref<engine::CanvasGroup> view;  // editor

  // Binds the bar to `health`: full and visible, following its changes.
  void Init(Health* health);
  void OnHealthChange(int baseHealth, int currentHealth);

  void OnDestroyed() override;

 private:
  engine::Ref<Health> _health;
  engine::Tween _sliderTween, _fadeTween;
};

}  // namespace Sources
