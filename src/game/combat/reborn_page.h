#pragma once
// The full-screen overlay with the countdown that the local player sees while it waits for its reborn.

#include "engine/component.h"
#include "engine/object.h"
#include "engine/tweens.h"
#include "engine/ui.h"
#include "game/utility/timers.h"

namespace Sources {

class RebornPage : public engine::Component {
 public:
  engine::Ref<engine::Text> timerText;  // editor

  // Counts down to `rebornTime` (simulation time of the session runner), refreshed once a second.
  void Show(float rebornTime);
  // Fades out; input passes once the fade is done.
  void Hide();
  bool IsVisible() const { return _canvasGroup && _canvasGroup->blocksRaycasts; }

  void OnStart() override;
  void OnUpdate() override;

 private:
  engine::CanvasGroup* Group();
  void Fade(float to, bool releaseInputAtEnd);

  engine::Ref<engine::CanvasGroup> _canvasGroup;
  float _rebornTime = 0.0f;
  Repeater _repeater;
  engine::Tween _fade;
};

}  // namespace Sources
