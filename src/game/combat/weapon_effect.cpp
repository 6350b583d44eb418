#include "game/combat/weapon_effect.h"

#include "engine/random.h"
#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/session/player.h"

namespace Sources {

void WeaponEffect::Fire(const engine::Vector3& direction) { OnFireTime.Raise(player.Get(), direction); }

void WeaponEffect::FireEffect() {
  engine::World& world = GetWorld();
  const engine::Transform& at = muzzle ? muzzle->transform : GetTransform();
  world.CreateFrom(kMuzzleFlashTemplate, at.Position(), at.Rotation());
  // No audio device: the shot sound is its pitch, kept for whoever plays or checks it.
  _lastPitch = world.Random().Range(minPitch, maxPitch);
  ++_effects;
}

}  // namespace Sources
