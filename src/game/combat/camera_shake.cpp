#include "game/combat/camera_shake.h"

#include "engine/random.h"
#include "engine/tweens.h"
#include "engine/world.h"

namespace Sources {

void CameraShake::ShakeCaller(float amount, float duration) {
  ++_shakes;
  StartRoutine(Shake(amount, duration));
}

engine::Routine CameraShake::Shake(float amount, float duration) {
  engine::Transform& transform = GetTransform();
  const engine::Vector3 rest = transform.LocalPosition();
  float remaining = duration;
  for (int n = 1; remaining > 0.01f; ++n) {
    const float rx = GetWorld().Random().Range(-1.0f, 1.0f);
    const float ry = GetWorld().Random().Range(-1.0f, 1.0f);
    const engine::Vector3 target{rest.x + rx * amount / n, rest.y + ry * amount / n, rest.z};
    transform.SetLocalPosition(transform.LocalPosition() + (target - transform.LocalPosition()) * 0.5f);
    remaining -= GetWorld().Time().DeltaTime();
    co_await engine::Seconds{0.1};
  }
  transform.SetLocalPosition(rest);
}

void CameraShake::ShakeDo(float duration, float shakeStrength) {
  ++_shakes;
  GetWorld().Tweens().ShakeRotation(GetTransform(), duration, shakeStrength, 10, 90.0f);
}

}  // namespace Sources
