#include "game/combat/camera_shake.h"

#include <algorithm>
#include <utility>

#include "engine/random.h"
#include "engine/tweens.h"
#include "engine/world.h"

namespace Sources {

void CameraShake::ShakeCaller(float amount, float duration) {
  ++_shakes;
  // A shake that starts during another jitters about the same rest: taking the displaced position
  // as its rest would let the camera wander off with every overlapping shot.
  std::erase_if(_shaking, [](const engine::RoutineHandle& h) { return !h.Running(); });
  if (_shaking.empty()) _rest = GetTransform().LocalPosition();
  engine::RoutineHandle handle = StartRoutine(Shake(amount, duration));
  if (handle.Running()) _shaking.push_back(std::move(handle));
}

engine::Routine CameraShake::Shake(float amount, float duration) {
  engine::Transform& transform = GetTransform();
  float remaining = duration;
  for (int n = 1; remaining > 0.01f; ++n) {
    const float rx = GetWorld().Random().Range(-1.0f, 1.0f);
    const float ry = GetWorld().Random().Range(-1.0f, 1.0f);
    const engine::Vector3 target{_rest.x + rx * amount / static_cast<float>(n),
                                 _rest.y + ry * amount / static_cast<float>(n), _rest.z};
    transform.SetLocalPosition(transform.LocalPosition() + (target - transform.LocalPosition()) * 0.5f);
    remaining -= GetWorld().Time().DeltaTime();
    co_await engine::Seconds{0.1};
  }
  // The last one running (this one still counts itself) puts the camera back.
  const auto running = std::count_if(_shaking.begin(), _shaking.end(), [](const auto& h) { return h.Running(); });
  if (running <= 1) transform.SetLocalPosition(_rest);
}

void CameraShake::OnDisabled() {
  // Deactivation stops the shakes wherever they are.
  if (!_shaking.empty()) GetTransform().SetLocalPosition(_rest);
  _shaking.clear();
}

void CameraShake::ShakeDo(float duration, float shakeStrength) {
  ++_shakes;
  GetWorld().Tweens().ShakeRotation(GetTransform(), duration, shakeStrength, 10, 90.0f);
}

}  // namespace Sources
