#pragma once
// Turns a player's shots into bullets: listens to the weapon's fire event and, on the host only,
// spawns a bullet at the muzzle. Skills hook into every new bullet through onBulletSpawn.

#include <string>

#include "engine/component.h"
#include "engine/event.h"
#include "engine/math.h"
#include "engine/object.h"

namespace engine {
class SceneObject;
}

namespace Sources {

class Bullet;
class Player;
class ShootingController;
class WeaponEffect;

class BulletController : public engine::Component {
 public:
  engine::Ref<ShootingController> shootingController;  // editor
  engine::Ref<engine::SceneObject> bulletSpawnPoint;   // editor
  bool isDestroyWhenHit = true;                        // editor; the piercing skill clears it
  engine::Ref<WeaponEffect> weaponEffect;              // editor

  // Raised for every new bullet while it is initialised, before its first tick.
  engine::Event<Bullet*> onBulletSpawn;

  // Listener of the weapon's OnFireTime.
  void OnFire(Player* player, engine::Vector3 direction);
  // Spawns one bullet on the host; null on a peer without state authority.
  Bullet* Fire(Player* player, const engine::Vector3& direction);

  void OnStart() override;

 private:
  std::string _bulletTemplate;
  bool _warnedNoTemplate = false;
};

}  // namespace Sources
