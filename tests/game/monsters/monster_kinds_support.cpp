/*
 * Supplies the tuning, spawning and hit recording that the ranged and jumper tests share.
 * KindSettings feeds both KindWorld and the loopback fixture, so single-world and network tests
 * expect the same numbers. Monsters are initialised while they spawn, and damage is observed
 * through the target's own event.
 */
#include "monster_kinds_support.h"

#include "game/monsters/monster_kind_templates.h"

namespace monster_kinds_testing {

// Tests repeat these values as literals, such as 40 health or 15 and 20 damage, so a change here
// has to be made there too.
std::shared_ptr<Sources::GameSettings> KindSettings() {
  auto s = core_testing::TestSettings();
  s->monster.detectOnlyPlayerDistance = 8.0f;
  auto& range = s->monster.range;
  range.prefab = Sources::Monster::kRangeMonsterTemplate;
  range.explosionPrefab = Sources::Monster::kExplosionZoneTemplate;
  range.speed = 3.0f;
  range.detectionInterval = 0.5f;
  range.attackDistance = 9.0f;
  range.attackInterval = 3.0f;
  range.baseHealth = 40;
  range.damage = 15;
  range.explosionDuration = 1.5f;
  range.explosionRadius = 2.0f;
  auto& jumper = s->monster.jumper;
  jumper.prefab = Sources::Monster::kJumperMonsterTemplate;
  jumper.jumpIndicatorPrefab = Sources::Monster::kJumpIndicatorTemplate;
  jumper.damage = 20;
  jumper.speed = 3.5f;
  jumper.detectionInterval = 0.5f;
  jumper.attackInterval = 3.0f;
  jumper.attackDistance = 7.0f;
  jumper.baseHealth = 80;
  return s;
}

// Init is handed to Spawn as a callback instead of being called on the result. A failed spawn
// gives null.
Sources::Monster::MonsterController* SpawnMonster(net::SessionRunner& runner, const char* templateName,
                                                  engine::Vector3 position) {
  net::NetObject* o = runner.Spawn(templateName, position, engine::IdentityRotation(), net::PlayerSlot::None(),
                                   [](net::SessionRunner&, net::NetObject& object) {
                                     object.Owner().Get<Sources::Monster::MonsterController>()->Init();
                                   });
  return o ? o->Owner().Get<Sources::Monster::MonsterController>() : nullptr;
}

void Hit(Sources::Monster::MonsterController& monster, int damage) { monster.ReceiveDamage(nullptr, damage, 0.0f); }

// Time is read when the hit lands, so `world` must be the one the target lives in.
void Record(engine::World& world, Sources::MonsterTarget& target, DamageLog& log) {
  target.onReceiveDamage.Add([&world, &log](int damage) { log.entries.push_back({damage, world.Time().GameTime()}); });
}

KindWorld::KindWorld() : CoreWorld(KindSettings()) {}

// Each call advances the world by one frame, which also moves on any monster spawned earlier.
// Gives null when the player could not be spawned.
Sources::MonsterTarget* KindWorld::Target(engine::Vector3 position) {
  Sources::Player* player = Spawn(net::PlayerSlot::None(), position);
  if (!player) return nullptr;
  Step();
  return player->Owner().Get<Sources::MonsterTarget>();
}

}  // namespace monster_kinds_testing
