#pragma once
// Worlds for the shooting and bullet tests: gun tuning with round numbers, a dummy monster that
// stands (or moves) where the test puts it, walls, and counts of the effects a peer shows.

#include <memory>
#include <string_view>

#include "../core/core_test_support.h"
#include "engine/camera.h"
#include "engine/layers.h"
#include "engine/physics/collider.h"
#include "engine/scene_object.h"
#include "engine/ui.h"
#include "engine/view.h"
#include "game/combat/bullet.h"
#include "game/combat/bullet_controller.h"
#include "game/combat/camera_shake.h"
#include "game/combat/combat_templates.h"
#include "game/combat/shooting_controller.h"
#include "game/combat/weapon_effect.h"
#include "game/content/looks.h"
#include "game/monsters/monster_controller.h"
#include "game/monsters/monster_hitbox.h"
#include "game/session/session_manager.h"
#include "net/lag_compensation.h"
#include "net/movers.h"
#include "net/runner.h"

namespace shoot_testing {

inline constexpr const char* kDummyTemplate = "Test/Dummy";

// Core tuning plus a gun: 20 damage, 25 m/s, a shot every 0.5 s within 10 m, aim delay 0.16 s
// (between the 9th and 10th frame at 60 Hz).
inline std::shared_ptr<Sources::GameSettings> GunSettings() {
  auto s = core_testing::TestSettings();
  s->playerSettings.detectionDistance = 12.0f;
  s->playerSettings.gun = {Sources::kBulletTemplate, 20, 25.0f, 2.0f, 0.5f, 10.0f, 0.16f};
  return s;
}

// Host: moves the dummy at a constant velocity every tick (zero: it stands).
struct DummyDrift : net::NetComponent {
  engine::Vector3 velocity{0.0f};
  void OnTick() override {
    if (HasStateAuthority() && velocity != engine::Vector3(0.0f))
      GetTransform().SetPosition(GetTransform().Position() + velocity * Runner()->DeltaTime());
  }
};

// A monster without a brain: tagged and layered like the real ones, with their hitbox, standing
// where it is put (the host moves it by hand; clients draw it from its synced pose).
inline void RegisterDummy(engine::World& world, int health = 1000) {
  world.RegisterTemplate(kDummyTemplate, [health](engine::SceneObject& root, engine::World& w) {
    root.SetTag("Enemy");
    root.SetLayer(engine::layers::Monster);
    auto& collider = root.AddComponent<engine::Collider>();
    collider.shape = engine::ColliderShape::Capsule;
    collider.radius = 0.5f;
    collider.height = 2.0f;
    collider.center = {0.0f, 1.0f, 0.0f};
    root.AddComponent<net::NetObject>();
    root.AddComponent<net::SyncedTransform>();
    root.AddComponent<DummyDrift>();
    auto& controller = root.AddComponent<Sources::Monster::MonsterController>();
    controller.BaseHealth = health;
    engine::SceneObject& body = w.CreateObject("Body", &root);
    Sources::AddMeshLook(body, "Monsters/Mele");
    controller.visualBody = &body;
    Sources::Monster::AddHitboxLike(root, collider);
  });
}

inline Sources::Monster::MonsterController* SpawnDummy(net::SessionRunner& runner, engine::Vector3 position) {
  net::NetObject* o = runner.Spawn(kDummyTemplate, position);
  return o ? o->Owner().Get<Sources::Monster::MonsterController>() : nullptr;
}

// A wall tagged "Wall": a box of `size` centred at `center`.
inline engine::SceneObject& AddWall(engine::World& world, engine::Vector3 center, engine::Vector3 size) {
  engine::SceneObject& o = world.CreateObject("Wall");
  o.SetTag("Wall");
  o.transform.SetPosition(center);
  auto& c = o.AddComponent<engine::Collider>();
  c.size = size;
  return o;
}

// The level's shaking camera and its in-level canvas, the camera at `eye` looking down at 60 degrees.
inline engine::Canvas& AddLevelCamera(engine::World& world, engine::Vector3 eye) {
  engine::SceneObject& camera = world.CreateObject("LevelCamera");
  camera.transform.SetPosition(eye);
  camera.transform.SetRotation(engine::EulerDegrees(60.0f, 0.0f, 0.0f));
  auto& cam = camera.AddComponent<engine::Camera>();
  camera.AddComponent<Sources::CameraShake>();
  engine::SceneObject& c = world.CreateObject("InLevelCanvas");
  auto& canvas = c.AddComponent<engine::Canvas>();
  canvas.renderMode = engine::RenderMode::ScreenSpaceCamera;
  canvas.worldCamera = &cam;
  canvas.planeDistance = 10.0f;
  canvas.AlignToCamera();
  return canvas;
}

// Live effect objects of the burst look `look` (one per copy of that effect template).
inline int Effects(engine::World& world, std::string_view look) {
  int n = 0;
  for (engine::ParticleBurst* b : world.FindAll<engine::ParticleBurst>(true))
    if (b->look == look) ++n;
  return n;
}

inline int Health(const Sources::Monster::MonsterController* m) { return m ? m->CurrentHealth.Get() : 0; }

}  // namespace shoot_testing
