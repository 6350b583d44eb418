#include "game/combat/camera_shake.h"

#include "engine/random.h"
#include "engine/tweens.h"
#include "engine/world.h"

namespace Sources {

void CameraShake::ShakeCaller(float amount, float duration) {
  ++_shakes;
  // A shake that starts during another jitters about the same rest: taking the displaced position
  // as its rest would let the camera wander off with every overlapping shot.
  if (_running == 0) _rest = GetTransform().LocalPosition();
  StartRoutine(Shake(amount, duration));
}

engine::Routine CameraShake::Shake(float amount, float duration) {
  struct Running {
    int& count;
    explicit Running(int& c) : count(c) { ++count; }
    ~Running() { --count; }
  } running(_running);
  engine::Transform& transform = GetTransform();
  float remaining = duration;
  for (int n = 1; remaining > 0.01f; ++n) {
    const float rx = GetWorld().Random().Range(-1.0f, 1.0f);
    const float ry = GetWorld().Random().Range(-1.0f, 1.0f);
    const engine::Vector3 target{_rest.x + rx * amount / n, _rest.y + ry * amount / n, _rest.z};
    transform.SetLocalPosition(transform.LocalPosition() + (target - transform.LocalPosition()) * 0.5f);
    remaining -= GetWorld().Time().DeltaTime();
    co_await engine::Seconds{0.1};
  }
  // The last one running puts the camera back.
  if (_running == 1) transform.SetLocalPosition(_rest);
}

void CameraShake::ShakeDo(float duration, float shakeStrength) {
  ++_shakes;
  GetWorld().Tweens().ShakeRotation(GetTransform(), duration, shakeStrength, 10, 90.0f);
}

}  // namespace Sources
