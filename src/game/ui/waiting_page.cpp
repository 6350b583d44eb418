/*
 * Drives an overlay through its canvas group's alpha and raycast blocking; an alarm polled in
 * OnUpdate turns a delayed request into the immediate Show.
 */
#include "game/ui/waiting_page.h"

#include "engine/instance_slot.h"
#include "engine/scene_object.h"
#include "engine/world.h"

namespace Game::UI {
WaitingPage* WaitingPage::Instance() { return engine::InstanceSlot<WaitingPage>::Get(); }

void WaitingPage::OnCreate() {
  engine::InstanceSlot<WaitingPage>::Set(GetWorld(), this);
  _canvasGroup = Get<engine::CanvasGroup>();
}

engine::CanvasGroup* WaitingPage::Group() {
  // Looks the group up again, or adds one, so Show and Hide can use the result without a null
  // check.
  if (!_canvasGroup) {
    _canvasGroup = Get<engine::CanvasGroup>();
    if (!_canvasGroup) _canvasGroup = &Owner().AddComponent<engine::CanvasGroup>();
  }
  return _canvasGroup.Get();
}

bool WaitingPage::IsVisible() const { return _canvasGroup && _canvasGroup->alpha > 0.0f; }

void WaitingPage::OnUpdate() {
  if (_alarm.Check()) Show();
}

void WaitingPage::Show() {
  engine::CanvasGroup* group = Group();
  group->alpha = 1.0f;
  group->blocksRaycasts = true;
  GetTransform().SetAsLastSibling();
}

void WaitingPage::Show(float delay) {
  _alarm.Start(delay);
  Group()->blocksRaycasts = true;
  GetTransform().SetAsLastSibling();
}

void WaitingPage::Hide() {
  // Otherwise a pending alarm would bring the page back on a later update.
  _alarm.Stop();
  engine::CanvasGroup* group = Group();
  group->alpha = 0.0f;
  group->blocksRaycasts = false;
}

}  // namespace Game::UI
