/*
 * Spawns short-lived text popups under one registered manager. The static entry point copies a
 * template, finds the message component on it and opens it; from then on the popup runs its own
 * fade-in, timed close, fade-out and destruction. The manager keeps no record of what it spawned,
 * so popups may overlap, each on its own timer.
 */
#include "game/ui/line_info.h"

#include "engine/instance_slot.h"
#include "engine/tweens.h"
#include "engine/world.h"

namespace Sources::Utility::LineInfo {
LineInfoManager* LineInfoManager::Instance() { return engine::InstanceSlot<LineInfoManager>::Get(); }

void LineInfoManager::OnCreate() { engine::InstanceSlot<LineInfoManager>::Set(GetWorld(), this); }

void LineInfoManager::Show(const std::string& message, float lifeTime) {
  engine::World& world = engine::World::Current();
  LineInfoManager* self = Instance();
  if (!self) {
    world.Log().Error("No line-info manager for the message: {}", message);
    return;
  }
  // Without a spawn position the message hangs under the manager's own object.
  engine::SceneObject* parent = self->spawnPosition ? self->spawnPosition.Get() : &self->Owner();
  engine::SceneObject* copy = world.CreateFrom(kLineInfoMessageTemplate, parent);
  if (!copy) return;
  auto* line = copy->Get<LineInfoMessage>();
  if (!line) {
    world.Log().Error("{} has no LineInfoMessage", kLineInfoMessageTemplate);
    // The copy is already in the world; left alone, it would stay there with nothing to close it.
    world.Destroy(copy);
    return;
  }
  line->Open(message, lifeTime);
}

void LineInfoMessage::Open(const std::string& message, float lifeTime) {
  if (messageText) messageText->text = message;
  engine::Tweens& tweens = GetWorld().Tweens();
  if (auto* group = Get<engine::CanvasGroup>()) {
    group->alpha = 0.0f;
    engine::Ref<engine::CanvasGroup> g(group);
    tweens.Value(group, 0.0f, 1.0f, 0.15f, [g](float a) { g->alpha = a; });
  }
  GetTransform().SetLocalScale(engine::Vector3(3.0f));
  tweens.Scale(GetTransform(), 1.0f, 0.2f).SetEase(engine::Ease::InBack);
  GetTransform().SetAsLastSibling();
  // The delay counts from opening, fade-in included, and the fade-out comes on top: a `lifeTime`
  // of 2 removes the message after about 2.5 s.
  CallLater(&LineInfoMessage::Close, lifeTime);
}

void LineInfoMessage::Close() {
  auto* group = Get<engine::CanvasGroup>();
  if (!group) {
    GetWorld().Destroy(&Owner());
    return;
  }
  engine::Ref<engine::CanvasGroup> g(group);
  engine::Ref<engine::SceneObject> self(&Owner());
  engine::World* world = &GetWorld();
  // The handle reads null if the object went during the fade, so it is not destroyed twice.
  GetWorld().Tweens().Value(group, group->alpha, 0.0f, 0.5f, [g](float a) { g->alpha = a; }).OnComplete([world, self] {
    if (self) world->Destroy(self.Get());
  });
}

}  // namespace Sources::Utility::LineInfo
