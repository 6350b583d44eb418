#pragma once
// The gun's effect component on a player: the muzzle flash and shot sound of every shot, and the fire
// event the bullet controller and the shot skills listen to.

#include "engine/component.h"
#include "engine/event.h"
#include "engine/math.h"
#include "engine/object.h"

namespace engine {
class SceneObject;
}

namespace Sources {

class Player;

// The template of the muzzle flash.
inline constexpr const char* kMuzzleFlashTemplate = "MuzzleFlash";

class WeaponEffect : public engine::Component {
 public:
  engine::Ref<Player> player;                 // editor: the Player on the same object
  engine::Ref<engine::SceneObject> muzzle;    // editor: where the flash appears
  float minPitch = 0.9f, maxPitch = 1.1f;     // editor: bounds of the shot sound's random pitch

  // Raised by Fire with (player, direction).
  engine::Event<Player*, engine::Vector3> OnFireTime;

  // Raises OnFireTime with `player` and `direction`; nothing else.
  void Fire(const engine::Vector3& direction);
  // The muzzle flash at the muzzle point and the shot sound at a random pitch.
  void FireEffect();

  // Muzzle effects played on this peer, and the pitch of the last shot sound.
  int EffectsPlayed() const { return _effects; }
  float LastPitch() const { return _lastPitch; }

 private:
  int _effects = 0;
  float _lastPitch = 1.0f;
};

}  // namespace Sources
