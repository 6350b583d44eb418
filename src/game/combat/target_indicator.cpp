/*
 * Works out where on screen a marker for this object belongs, which way its arrow points and how
 * opaque it is. Each update projects the position, clamps it inside a margin and fades the marker
 * in while the target is off screen or far away.
 */
#include "game/combat/target_indicator.h"

#include <algorithm>
#include <cmath>

#include "engine/camera.h"
#include "engine/world.h"

namespace Sources {

namespace {
constexpr float kFadeSeconds = 0.1f;
}

void TargetIndicator::Stop() {
  // The state is cleared too, so a marker enabled again fades in from nothing.
  SetEnabled(false);
  _show = false;
  _alpha = 0.0f;
}

void TargetIndicator::OnUpdate() {
  // Looked up once: finding the main camera walks the whole hierarchy.
  if (!_camera || !_camera->IsActiveAndEnabled()) _camera = engine::Camera::Main(GetWorld());
  engine::Camera* camera = _camera.Get();
  if (!camera) return;
  const engine::Vector3 position = GetTransform().Position();
  const float width = static_cast<float>(camera->PixelWidth());
  const float height = static_cast<float>(camera->PixelHeight());
  engine::Vector3 screen = camera->WorldToScreenPoint(position);
  // Behind the camera the projection mirrors; flip it so the marker still points the right way.
  if (screen.z < 0.0f) {
    screen.x = width - screen.x;
    screen.y = height - screen.y;
  }
  // Limited to half the shorter side, since std::clamp below needs its lower bound not to exceed
  // the upper.
  const float margin = std::clamp(offset, 0.0f, std::min(width, height) * 0.5f);
  const bool inside = screen.z > 0.0f && screen.x >= margin && screen.x <= width - margin && screen.y >= margin &&
                      screen.y <= height - margin;
  _position = {std::clamp(screen.x, margin, width - margin), std::clamp(screen.y, margin, height - margin)};
  const engine::Vector2 fromCentre = _position - engine::Vector2{width * 0.5f, height * 0.5f};
  // Straight up from the centre gives 0 degrees, left gives 90 and right gives -90.
  _arrowAngle = glm::degrees(std::atan2(-fromCentre.x, fromCentre.y));

  const float distance = engine::Distance(position, camera->GetTransform().Position());
  _show = !inside || distance > cameraDistanceLimit;
  const float step = GetWorld().Time().DeltaTime() / kFadeSeconds;
  // A frame of 0.02 s moves alpha by 0.2, so a full fade takes five.
  _alpha = std::clamp(_alpha + (_show ? step : -step), 0.0f, 1.0f);
}

}  // namespace Sources
