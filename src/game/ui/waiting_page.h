#pragma once
// The waiting overlay: blocks input at once and becomes visible after a delay, drawn above its siblings.

#include <string>

#include "engine/component.h"
#include "engine/object.h"
#include "engine/ui.h"
#include "game/ui/i_page.h"
#include "game/utility/timers.h"

namespace Game::UI {

class WaitingPage : public engine::Component, public IPage {
 public:
  static WaitingPage* Instance();

  std::string Name() const override { return "Waiting"; }
  // While the panel group's alpha is above 0.
  bool IsVisible() const override;
  // Visible at once, input blocked, moved to the last sibling.
  void Show() override;
  // Input blocked at once and moved to the last sibling; visible once `delay` seconds have passed.
  void Show(float delay);
  // Stops a pending delay; invisible, input passes.
  void Hide() override;

  // Whether the delay is running (blocked but not yet visible).
  bool IsPending() const { return _alarm.IsStart; }

  void OnCreate() override;
  void OnUpdate() override;

 private:
  engine::CanvasGroup* Group();

  engine::Ref<engine::CanvasGroup> _canvasGroup;
  Alarm _alarm;
};

}  // namespace Game::UI
