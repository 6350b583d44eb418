/*
 * Spawns a gun's bullets for the host and hands back the new one, or null when nothing usable was
 * made. OnFire forwards the weapon's event to Fire, which checks authority, finds the template,
 * and sets the bullet up inside the runner's spawn callback, so that listeners of onBulletSpawn
 * get a configured bullet.
 */
#include "game/combat/bullet_controller.h"

#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/combat/bullet.h"
#include "game/combat/shooting_controller.h"
#include "game/session/game_manager.h"
#include "net/runner.h"

namespace Sources {

void BulletController::OnStart() {
  if (const GameSettings* settings = GameManager::SettingsOrNull())
    _bulletTemplate = settings->playerSettings.gun.bulletPrefab;
}

void BulletController::OnFire(Player* player, engine::Vector3 direction) { Fire(player, direction); }

Bullet* BulletController::Fire(Player* player, const engine::Vector3& direction) {
  // Only the host makes bullets; a client's shots are effects only.
  if (!shootingController || !shootingController->HasStateAuthority()) return nullptr;
  net::NetObject* shooter = shootingController->GetNetObject();
  net::SessionRunner* runner = shootingController->Runner();
  if (!shooter || !runner) return nullptr;
  // The name is cached once found, so a later change to the gun's prefab setting does not reach
  // this controller.
  if (_bulletTemplate.empty()) {
    // A client may not have had its settings when it started; the host reads them late too.
    if (const GameSettings* settings = GameManager::SettingsOrNull())
      _bulletTemplate = settings->playerSettings.gun.bulletPrefab;
    if (_bulletTemplate.empty()) {
      // Logged once per controller, otherwise every shot would repeat it.
      if (!_warnedNoTemplate) GetWorld().Log().Warning("BulletController: the gun has no bullet template");
      _warnedNoTemplate = true;
      return nullptr;
    }
  }
  const engine::Vector3 at = bulletSpawnPoint ? bulletSpawnPoint->transform.Position() : GetTransform().Position();
  Bullet* bullet = nullptr;
  // The lambda captures locals by reference, so it has to run before Spawn returns; the check of
  // bullet below relies on that too.
  net::NetObject* spawned = runner->Spawn(_bulletTemplate, at, engine::IdentityRotation(), shooter->InputAuthority(),
                                          [&](net::SessionRunner&, net::NetObject& object) {
                                            bullet = object.Owner().Get<Bullet>();
                                            if (!bullet) return;
                                            bullet->LoadSettings();
                                            bullet->IsDestroyWhenHit = isDestroyWhenHit;
                                            bullet->Fire(player, direction);
                                            // Raised last, so the steps above cannot overwrite
                                            // what a listener changes on the bullet.
                                            onBulletSpawn.Raise(bullet);
                                          });
  if (!spawned) return nullptr;
  if (!bullet) {
    GetWorld().Log().Error("BulletController: template {} has no Bullet", _bulletTemplate);
    // The network object already exists at this point, so it is removed rather than left behind
    // without a Bullet.
    runner->Despawn(spawned);
    return nullptr;
  }
  return bullet;
}

}  // namespace Sources
