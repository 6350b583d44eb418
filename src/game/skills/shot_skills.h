#pragma once
// The six skills that change a player's shots. Each sits on its own child of the player's "Skills"
// object, named with its key, and hooks into the shooting chain: the weapon's fire event, the bullet
// controller's spawn event and each bullet's monster-hit event.

#include <cstdint>
#include <string>

#include "engine/async.h"
#include "engine/math.h"
#include "engine/object.h"
#include "game/skills/i_skill.h"
#include "net/net_object.h"
#include "net/replicated.h"

namespace Sources {
class Bullet;
class BulletController;
class Player;
namespace Monster {
class MonsterController;
}
}  // namespace Sources

namespace Sources::Skill {

inline constexpr const char* kMultipleShootKey = "MultipleShoot";
inline constexpr const char* kDiagonalKey = "Diagonal";
inline constexpr const char* kHurlingKey = "Hurling";
inline constexpr const char* kAttackDamageBoostKey = "AttackDamageBoost";
inline constexpr const char* kAttackSpeedBoostKey = "AttackSpeedBoost";
inline constexpr const char* kDeathBombKey = "DeathBomb";

inline constexpr const char* kAttackUpEffect = "AttackUp";
inline constexpr const char* kAttackSpeedUpEffect = "AttackSpeedUp";
inline constexpr const char* kDeathBombEffect = "NukeVerticalExplosionBlue";

// The key of every skill is the name of the object it sits on.
class ShotSkill : public net::NetComponent, public ISkill {
 public:
  std::string Key() const override;

 protected:
  // The bullet controller among the parents; null (logged) when the player has none.
  BulletController* FindBulletController();

  engine::Ref<BulletController> _bulletController;
};

// One extra bullet 0.1 s (real time) after every regular shot, with a tenth less damage.
class MultipleShootSkill : public ShotSkill {
 public:
  static constexpr double kDelaySeconds = 0.1;

  void Active() override;

 private:
  void OnFire(Player* player, engine::Vector3 direction);
  engine::Routine FireLater(engine::Ref<Player> player, engine::Vector3 direction);
};

// Two side bullets at -30 and +30 degrees about the vertical with every regular shot.
class DiagonalSkill : public ShotSkill {
 public:
  static constexpr float kAngleDegrees = 30.0f;

  void Active() override;

 private:
  void OnFire(Player* owner, engine::Vector3 direction);
};

// Bullets pass through monsters, losing a third of their damage at each one.
class HurlingSkill : public ShotSkill {
 public:
  void Active() override;

 private:
  void OnBulletFire(Bullet* bullet);
  void OnHitMonster(Bullet* bullet, Monster::MonsterController* monster);
};

// +20 % damage on every bullet.
class AttackDamageBoostSkill : public ShotSkill {
 public:
  net::Replicated<bool> Selected{this, &AttackDamageBoostSkill::OnSelected};

  void Active() override;

 private:
  void OnBulletFire(Bullet* bullet);
  void OnSelected();
};

// A 20 % shorter fire interval, from the next shot on.
class AttackSpeedBoostSkill : public ShotSkill {
 public:
  net::Replicated<bool> AttackSpeedSelected{this, &AttackSpeedBoostSkill::OnAttackSpeedSelected};

  void Active() override;

 private:
  void OnAttackSpeedSelected();
};

// Monsters hit by this player's bullets explode when they die, damaging the monsters around them.
class DeathBombSkill : public ShotSkill {
 public:
  static constexpr float kRadius = 3.0f;
  static constexpr int kDamage = 5;
  // Colliders one explosion looks at; more are dropped.
  static constexpr int kMaxColliders = 64;

  net::Replicated<engine::Vector3> ExplosionPosition{this, &DeathBombSkill::OnExplosionVfx};
  // Counts explosions, so one at the same stored position as the last still shows.
  net::Replicated<int32_t> ExplosionCount{this, &DeathBombSkill::OnExplosionVfx};

  void Active() override;

 private:
  void OnBulletFire(Bullet* bullet);
  void OnHitMonster(Bullet* bullet, Monster::MonsterController* monster);
  void OnDeath(Monster::MonsterController* monster);
  void OnExplosionVfx();

  engine::Ref<Player> _player;
  // The explosion count this peer last showed.
  int32_t _shownCount = 0;
};

}  // namespace Sources::Skill
