#include "game/mining/object_flow.h"

#include <algorithm>
#include <utility>

#include "engine/random.h"
#include "engine/scene_object.h"
#include "engine/transform.h"
#include "engine/world.h"

namespace Sources {

namespace {
constexpr float kArrivalDistance = 0.01f;
}

void FlowObject::Init(const engine::AnimationCurve& x, const engine::AnimationCurve& y, const engine::Vector3& start,
                      const engine::Vector3& to, float duration) {
  curveX = x;
  curveY = y;
  startTime = 0.0f;
  startPosition = start;
  target = to;
  direction = to - start;
  speed = duration;
  if (Exists()) transform->SetPosition(start);
}

void FlowObject::SetActive(bool state) {
  if (engine::SceneObject* o = object.Get()) o->SetActive(state);
}

void ObjectFlow::OnCreate() {
  // Made here rather than on start, so that a burst started before the first frame has its pool.
  pool = std::make_unique<ObjectPool<std::shared_ptr<FlowObject>>>([this] { return CreateProjectile(); });
}

void ObjectFlow::OnStart() {
  // No frame updates until a burst runs; a burst started before this frame keeps running.
  if (projectiles.empty()) SetEnabled(false);
}

std::shared_ptr<FlowObject> ObjectFlow::CreateProjectile() {
  auto projectile = std::make_shared<FlowObject>();
  if (engine::SceneObject* copy = GetWorld().CreateFrom(Projectile, &Owner())) {
    projectile->object = copy;
    projectile->transform = &copy->transform;
  }
  return projectile;
}

engine::Vector3 ObjectFlow::TargetPosition() {
  if (engine::SceneObject* target = Target.Get()) return target->transform.Position();
  if (!_noTargetLogged) {
    _noTargetLogged = true;
    GetWorld().Log().Error("{}: ObjectFlow has no Target; its objects gather back to it", Owner().Name());
  }
  return GetTransform().Position();
}

void ObjectFlow::Recycle(const std::shared_ptr<FlowObject>& projectile) {
  projectile->SetActive(false);
  // A copy destroyed from outside is not handed out again.
  if (projectile->Exists()) pool->Return(projectile);
}

void ObjectFlow::Flow(std::function<void()> onEnd) {
  if (Enabled()) Stop();
  // A burst the old callback started is dropped for this one, its objects recycled.
  for (const auto& p : projectiles) Recycle(p);
  _onEnd = std::move(onEnd);
  projectiles.clear();
  engine::Random& random = GetWorld().Random();
  const engine::Vector3 here = GetTransform().Position();
  for (int i = 0; i < ProjectileAmount; ++i) {
    const float dx = random.Range(-SpreadRadius, SpreadRadius);
    const float dy = random.Range(-SpreadRadius, SpreadRadius);
    std::shared_ptr<FlowObject> projectile = pool->Get();
    if (!projectile || !projectile->Exists()) continue;  // the template is missing (logged)
    projectile->SetActive(true);
    projectile->Init(ExplosionCurveX, ExplosionCurveY, here, {here.x + dx, here.y + dy, here.z}, 1.0f / ExplosionSpeed);
    projectile->state = FlowObject::State::explosion;
    projectiles.push_back(std::move(projectile));
  }
  SetEnabled(true);
}

void ObjectFlow::Stop() {
  if (!Enabled()) return;
  SetEnabled(false);
  std::vector<std::shared_ptr<FlowObject>> ended;
  ended.swap(projectiles);
  for (const auto& p : ended) Recycle(p);
  End();
}

void ObjectFlow::OnUpdate() {
  const float dt = GetWorld().Time().DeltaTime();
  for (size_t i = 0; i < projectiles.size();) {
    FlowObject& p = *projectiles[i];
    if (!p.Exists()) {
      // Destroyed from outside: it can never arrive.
      projectiles.erase(projectiles.begin() + static_cast<std::ptrdiff_t>(i));
      if (projectiles.empty()) return End();
      continue;
    }
    p.startTime += dt / p.speed;
    const float a = std::clamp(p.startTime, 0.0f, 1.0f);
    if (p.state == FlowObject::State::flow) {
      p.target = TargetPosition();
      p.direction = p.target - p.startPosition;
    }
    const engine::Vector3 current = p.transform->Position();
    const engine::Vector3 position{p.startPosition.x + p.curveX.Evaluate(a) * p.direction.x,
                                   p.startPosition.y + p.curveY.Evaluate(a) * p.direction.y, current.z};
    p.transform->SetPosition(position);
    if (engine::Distance(position, p.target) >= kArrivalDistance) {
      ++i;
      continue;
    }
    if (p.state == FlowObject::State::explosion) {
      const float slow = 1.0f / MinSpeed, fast = 1.0f / MaxSpeed;
      p.Init(FlowCurveX, FlowCurveY, position, TargetPosition(),
             GetWorld().Random().Range(std::min(slow, fast), std::max(slow, fast)));
      p.state = FlowObject::State::flow;
      ++i;
      continue;
    }
    std::shared_ptr<FlowObject> arrived = projectiles[i];
    projectiles.erase(projectiles.begin() + static_cast<std::ptrdiff_t>(i));
    Recycle(arrived);
    if (projectiles.empty()) return End();
  }
}

void ObjectFlow::End() {
  SetEnabled(false);
  // A copy, so that a callback that starts a new burst does not replace itself while it runs.
  if (std::function<void()> onEnd = _onEnd) onEnd();
}

}  // namespace Sources
