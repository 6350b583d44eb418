#pragma once
// A burst-and-gather effect: copies of a small object burst out from here to random points of a
// square around it, then fly one by one to a target; the burst ends when the last one arrives.
// Motion is in the x-y plane only (z stays as created). Both phases' curves must end at 1 and the
// target must lie in the component's z plane, or the objects never arrive.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/animation_curve.h"
#include "engine/component.h"
#include "engine/math.h"
#include "engine/object.h"
#include "game/utility/object_pool.h"

namespace engine {
class SceneObject;
class Transform;
}  // namespace engine

namespace Sources {

class FlowObject {
 public:
  enum class State { explosion = 0, flow = 1 };

  engine::Vector3 target{0.0f};
  // The flying copy; `object` tells whether it still exists.
  engine::Transform* transform = nullptr;
  engine::Ref<engine::SceneObject> object;
  engine::Vector3 startPosition{0.0f};
  engine::Vector3 direction{0.0f};
  float startTime = 0.0f;  // progress of the phase: 0 at its start, 1 at its end
  engine::AnimationCurve curveX;
  engine::AnimationCurve curveY;
  float speed = 0.0f;  // seconds the phase lasts
  State state = State::explosion;

  void Init(const engine::AnimationCurve& x, const engine::AnimationCurve& y, const engine::Vector3& start,
            const engine::Vector3& to, float duration);
  void SetActive(bool state);
  bool Exists() const { return object.Get() != nullptr; }
};

class ObjectFlow : public engine::Component {
 public:
  std::string Projectile;  // template of a flying copy
  int ProjectileAmount = 0;
  float MinSpeed = 1.0f;  // gathering, in phases per second
  float MaxSpeed = 1.0f;
  float ExplosionSpeed = 1.0f;
  float SpreadRadius = 0.0f;  // half-size of the burst's square
  engine::AnimationCurve ExplosionCurveX = engine::AnimationCurve::Linear();
  engine::AnimationCurve ExplosionCurveY = engine::AnimationCurve::Linear();
  engine::Ref<engine::SceneObject> Target;  // its transform is where the copies gather
  engine::AnimationCurve FlowCurveX = engine::AnimationCurve::Linear();
  engine::AnimationCurve FlowCurveY = engine::AnimationCurve::Linear();

  std::vector<std::shared_ptr<FlowObject>> projectiles;

  // Starts a burst, ending a running one first (its objects recycled, its callback run).
  void Flow(std::function<void()> onEnd);
  // Ends a running burst at once and runs its callback; nothing when none runs.
  void Stop();
  bool Running() const { return Enabled(); }
  std::shared_ptr<FlowObject> CreateProjectile();

  void OnCreate() override;
  void OnStart() override;
  void OnUpdate() override;

 private:
  engine::Vector3 TargetPosition();
  void Recycle(const std::shared_ptr<FlowObject>& projectile);
  void End();

  std::unique_ptr<ObjectPool<std::shared_ptr<FlowObject>>> pool;
  std::function<void()> _onEnd;
  bool _noTargetLogged = false;
};

}  // namespace Sources
