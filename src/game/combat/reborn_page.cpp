#include "game/combat/reborn_page.h"

#include <cmath>
#include <string>

#include "engine/world.h"
#include "game/session/multiplayer_manager.h"
#include "game/session/net_launcher.h"
#include "net/runner.h"

namespace Sources {
namespace {

// The session runner the match runs on: the launcher's, or the world's only one (tests, no lobby).
net::SessionRunner* MatchRunner(engine::World& world) {
  if (auto* manager = Network::MultiplayerManager::Instance())
    if (auto* launcher = manager->Launcher.Get())
      if (auto* runner = launcher->Runner.Get()) return runner;
  return world.FindFirst<net::SessionRunner>();
}

}  // namespace

engine::CanvasGroup* RebornPage::Group() {
  if (!_canvasGroup) _canvasGroup = Get<engine::CanvasGroup>();
  return _canvasGroup.Get();
}

void RebornPage::OnStart() { Group(); }

void RebornPage::Show(float rebornTime) {
  _repeater = Repeater();
  _rebornTime = rebornTime;
  engine::CanvasGroup* group = Group();
  if (!group) return;
  group->blocksRaycasts = true;
  Fade(1.0f, false);
}

void RebornPage::Hide() { Fade(0.0f, true); }

void RebornPage::Fade(float to, bool releaseInputAtEnd) {
  engine::CanvasGroup* group = Group();
  if (!group) return;
  // A Show during the fade-out of an earlier Hide must not have its input released by it.
  _fade.Kill();
  engine::Ref<engine::CanvasGroup> g(group);
  _fade = GetWorld().Tweens().Value(group, group->alpha, to, 0.2f, [g](float a) {
    if (g) g->alpha = a;
  });
  if (releaseInputAtEnd)
    _fade.OnComplete([g] {
      if (g) g->blocksRaycasts = false;
    });
}

void RebornPage::OnUpdate() {
  engine::CanvasGroup* group = Group();
  if (!group || !group->blocksRaycasts || !_repeater.Set(1.0f)) return;
  net::SessionRunner* runner = MatchRunner(GetWorld());
  const double now = runner ? runner->SimulationTime() : 0.0;
  const double remaining = _rebornTime - now;
  if (remaining <= 0.0) Hide();
  if (timerText) timerText->text = std::to_string(static_cast<long long>(std::trunc(remaining)));
}

}  // namespace Sources
