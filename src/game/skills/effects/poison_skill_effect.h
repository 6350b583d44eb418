#pragma once
// Poison on a monster: once started, the host deals `_damage` every second (engine time) until the
// monster dies.

#include <cstdint>

#include "engine/object.h"
#include "net/net_object.h"
#include "net/replicated.h"

namespace engine {
class ParticleBurst;
}

namespace Sources {
class Player;
namespace Monster {
class MonsterController;
}
}  // namespace Sources

namespace Sources::Skill::SkillEffects {

class PoisonSkillEffect : public net::NetComponent {
 public:
  static constexpr float kDamageInterval = 1.0f;

  net::Replicated<bool> IsActiveEffect{this, &PoisonSkillEffect::OnStateChanged};

  // Host, on every hit of a poisoned bullet: `owner` is credited with the poison from now on. Poison
  // already working keeps its damage schedule.
  void Init(Player* owner, int damage);

  Player* CreditedPlayer() const;
  int Damage() const { return _damage; }
  float NextDamageTime() const { return _nextDamageTime; }

  void OnSpawn() override;
  void OnTick() override;
  void OnDestroyed() override;

 private:
  void OnStateChanged();
  void OnMonsterDeath(Monster::MonsterController* monster);

  engine::Ref<Monster::MonsterController> _monster;
  float _nextDamageTime = 0.0f;
  int32_t _damage = 0;
  engine::Ref<Player> _player;
  engine::Ref<engine::ParticleBurst> _particle;
};

}  // namespace Sources::Skill::SkillEffects
