#pragma once
// A single-player match world with the ranged and jumping monsters registered, and small helpers to
// spawn monsters and players and to record the damage targets take.

#include <cmath>
#include <memory>
#include <vector>

#include "../core/core_test_support.h"
#include "game/combat/health.h"
#include "game/monsters/monster_controller.h"
#include "game/monsters/monster_target.h"
#include "game/session/player.h"

namespace monster_kinds_testing {

// Player tuning from the core tests plus monster tuning with round numbers.
std::shared_ptr<Sources::GameSettings> KindSettings();

// Spawns a monster template on the host runner, started in Run like the spawner does.
Sources::Monster::MonsterController* SpawnMonster(net::SessionRunner& runner, const char* templateName,
                                                  engine::Vector3 position);

// A damaging hit on a monster, as a bullet would land it.
void Hit(Sources::Monster::MonsterController& monster, int damage);

// Every ReceiveDamage a target got, with the game time it landed.
struct DamageLog {
  struct Entry {
    int damage;
    double time;
  };
  std::vector<Entry> entries;
  int Total() const {
    int total = 0;
    for (const auto& e : entries) total += e.damage;
    return total;
  }
};
// Records the target's hits into `log` (which must outlive the world's stepping).
void Record(engine::World& world, Sources::MonsterTarget& target, DamageLog& log);

class KindWorld : public core_testing::CoreWorld {
 public:
  KindWorld();
  Sources::Monster::MonsterController* Monster(const char* templateName, engine::Vector3 position) {
    return SpawnMonster(*runner, templateName, position);
  }
  // A player at `position` whose MonsterTarget has started.
  Sources::MonsterTarget* Target(engine::Vector3 position);
  // Steps frames until `done` holds or `seconds` of game time passed; true when it held.
  template <class Pred>
  bool StepUntil(Pred&& done, double seconds) {
    const auto frames = std::lround(seconds * 60.0);
    for (long i = 0; i < frames; ++i) {
      if (done()) return true;
      Step();
    }
    return done();
  }
  double Now() { return world().Time().GameTime(); }
};

}  // namespace monster_kinds_testing
