#include "game/combat/range_indicator.h"

#include <cmath>

#include "engine/scene_object.h"
#include "engine/view.h"
#include "game/session/game_manager.h"

namespace Sources {

void RangeIndicator::OnStart() { Build(); }

void RangeIndicator::OnUpdate() {
  // A client can start its players before its level (and so the settings) has loaded.
  if (_waitingForSettings) Build();
}

void RangeIndicator::Build() {
  const GameSettings* settings = isPlayerRange ? GameManager::SettingsOrNull() : nullptr;
  _waitingForSettings = isPlayerRange && !settings;
  if (_waitingForSettings) return;
  _radius = isPlayerRange ? settings->playerSettings.gun.attackDistance : range;
  CreatePoints();
  // The drawn ring follows the same radius.
  if (engine::LineView* line = Get<engine::LineView>()) line->radius = _radius;
}

void RangeIndicator::CreatePoints() {
  _points.clear();
  if (segments + 1 <= 0) return;
  float angle = 20.0f;
  for (int i = 0; i <= segments; ++i) {
    const float a = glm::radians(angle);
    _points.push_back({std::sin(a) * _radius, height, std::cos(a) * _radius});
    angle += 360.0f / static_cast<float>(segments);
  }
}

}  // namespace Sources
