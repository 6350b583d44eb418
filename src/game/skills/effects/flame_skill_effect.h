#pragma once
// Burning on a monster: while shown, the host deals `_damage` once per flame.damageInterval (engine
// time) until flame.effectDuration after the last flaming hit.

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

class FlameSkillEffect : public net::NetComponent {
 public:
  net::Replicated<bool> IsShowEffect{this, &FlameSkillEffect::OnParticleStateChanged};

  // Host, on every hit of a flaming bullet: `owner` is credited with the burn, which lasts
  // flame.effectDuration from now. A burn already running keeps its damage schedule.
  void Init(Player* owner, int damage);

  Player* CreditedPlayer() const;
  int Damage() const { return _damage; }
  float NextDamageTime() const { return _nextDamageTime; }
  float EndTime() const { return _endTime; }

  void OnSpawn() override;
  void OnTick() override;
  void OnDestroyed() override;

 private:
  void OnParticleStateChanged();
  void OnMonsterDeath(Monster::MonsterController* monster);

  engine::Ref<Monster::MonsterController> _monster;
  float _nextDamageTime = 0.0f;
  int32_t _damage = 0;
  engine::Ref<Player> _player;
  float _endTime = 0.0f;
  engine::Ref<engine::ParticleBurst> _particle;
};

}  // namespace Sources::Skill::SkillEffects
