#pragma once
// The status-effect skills: once chosen, every bullet the player's gun spawns afterwards puts its
// effect on each monster it hits (on the host, before the hit's damage).

#include <cstdint>
#include <string>

#include "engine/object.h"
#include "game/skills/i_skill.h"
#include "net/net_object.h"

namespace Sources {
class Bullet;
class BulletController;
namespace Monster {
class MonsterController;
}
}  // namespace Sources

namespace Sources::Skill {

// Key() and the bullet wiring the three skills share.
class StatusSkillBase : public net::NetComponent, public ISkill {
 public:
  std::string Key() const override;

  // Listeners: of the bullet controller's onBulletSpawn, and of each new bullet's OnHitMonster.
  void BulletSpawn(Bullet* bullet);
  virtual void OnHitMonster(Bullet* bullet, Monster::MonsterController* monster) = 0;

  void OnDestroyed() override;

 protected:
  // Subscribes BulletSpawn to the BulletController among the parents.
  void WireBullets(const char* who);

  engine::Ref<BulletController> _bulletController;
};

class FlameSkill : public StatusSkillBase {
 public:
  void Active() override { WireBullets("FlameSkill"); }
  void OnHitMonster(Bullet* bullet, Monster::MonsterController* monster) override;

  // Damage per burn tick.
  int32_t _damage = 1;
};

class PoisonSkill : public StatusSkillBase {
 public:
  void Active() override { WireBullets("PoisonSkill"); }
  void OnHitMonster(Bullet* bullet, Monster::MonsterController* monster) override;

  // Damage per poison tick.
  int32_t _damage = 1;
};

class StunSkill : public StatusSkillBase {
 public:
  void Active() override { WireBullets("StunSkill"); }
  // Stuns when stun.effectPercent is greater than a roll of 0..99 from the world's random source.
  void OnHitMonster(Bullet* bullet, Monster::MonsterController* monster) override;
};

}  // namespace Sources::Skill
