/*
 * Spawns waves of monsters on the state authority and turns their deaths into experience. A
 * spawner idles until its replicated Active flag is set; from then on, while the session is in
 * game, each elapsed interval spawns a batch and uses up one wave. Deaths return through the
 * monster's onDeath event and are passed to the ExperienceSystem. SpawnerController listens to
 * that same system's OnLevelUp event and activates the group of spawners listed for the new level.
 */
#include "game/monsters/enemy_spawner.h"

#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/monsters/monster_controller.h"
#include "game/session/game_manager.h"
#include "game/session/session_manager.h"
#include "game/skills/experience_system.h"
#include "net/runner.h"

namespace Sources::Monster {

void EnemySpawner::OnCreate() {
  // Data on the object replaces the fields unconditionally, whereas SpawnerController keeps a
  // table that is already filled.
  if (const auto* data = Get<EnemySpawnerData>()) {
    type = data->type;
    maximumSpawnCount = data->maximumSpawnCount;
    spawnInterval = data->spawnInterval;
    batch = data->batch;
  }
}

void EnemySpawner::OnStart() {
  _experienceSystem = GetWorld().FindFirst<ExperienceSystem>();
  // Stays empty when there are no settings or the kind matches no case; OnTick then logs an error
  // instead of spawning.
  _prefab.clear();
  if (const GameSettings* settings = GameManager::SettingsOrNull()) {
    switch (type) {
      case EnemyType::Mele:
        _prefab = settings->monster.mele.prefab;
        break;
      case EnemyType::Range:
        _prefab = settings->monster.range.prefab;
        break;
      case EnemyType::Jumper:
        _prefab = settings->monster.jumper.prefab;
        break;
    }
  }
  _repeater = Repeater{};
}

void EnemySpawner::SetActive(bool active) {
  // Calls on a peer without authority are ignored; the flag reaches it by replication.
  if (HasStateAuthority()) Active = active;
}

void EnemySpawner::OnTick() {
  if (Network::SessionManager::State() != Network::PlayState::INGAME) return;
  if (!HasStateAuthority()) return;
  if (!Active.Get()) return;
  if (maximumSpawnCount == 0) return;
  // Asked last, so the repeater is not consulted while the spawner is inactive, out of waves or
  // outside a running game.
  if (!_repeater.Set(spawnInterval)) return;
  net::SessionRunner* runner = Runner();
  if (!runner) return;
  if (_prefab.empty()) {
    GetWorld().Log().Error("EnemySpawner {}: no monster template for its kind", Owner().Name());
  } else {
    const engine::Vector3 at = GetTransform().Position();
    for (int i = 0; i < batch; ++i) {
      net::NetObject* spawned = runner->Spawn(_prefab, at, engine::IdentityRotation(), net::PlayerSlot::None(),
                                              [this](net::SessionRunner&, net::NetObject& object) {
                                                // An object without a MonsterController still counts
                                                // as spawned, but its death grants nothing.
                                                MonsterController* monster = object.Owner().Get<MonsterController>();
                                                if (!monster) return;
                                                monster->Init();
                                                monster->onDeath.Add(this, &EnemySpawner::OnDeathEnemy);
                                              });
      if (spawned) ++_spawned;
      // A spawn hook may end the session.
      if (!runner->IsRunning()) return;
    }
  }
  // The count is in waves, not monsters: 5 with a batch of 3 makes up to 15. A wave is used up
  // even without a template, which also bounds how often that error is logged.
  maximumSpawnCount -= 1;
}

void EnemySpawner::OnDeathEnemy(MonsterController* /*monster*/) {
  if (_experienceSystem) _experienceSystem->AddExperience(kKillExperience);
}

void SpawnerController::OnCreate() {
  const auto* data = Get<SpawnerControllerData>();
  if (!data || !levelSpawners.empty()) return;
  for (const SpawnerControllerData::LevelSpawner& entry : data->levelSpawners) {
    LevelSpawner group;
    group.level = entry.level;
    // Empty references and points without an EnemySpawner are dropped, but the level's entry is
    // added even if no spawner remains.
    for (const auto& point : entry.spawners)
      if (point)
        if (auto* spawner = point->Get<EnemySpawner>()) group.spawners.emplace_back(spawner);
    levelSpawners.push_back(std::move(group));
  }
}

void SpawnerController::OnStart() {
  _experienceSystem = GetWorld().FindFirst<ExperienceSystem>();
  if (_experienceSystem) _experienceSystem->OnLevelUp.Add(this, &SpawnerController::OnLevelUp);
}

void SpawnerController::OnDestroyed() {
  // The event holds a pointer to this component, so the subscription must end before it is gone.
  // The check covers a system that was never found or was destroyed first.
  if (_experienceSystem) _experienceSystem->OnLevelUp.Remove(this, &SpawnerController::OnLevelUp);
}

void SpawnerController::OnLevelUp(int level) {
  for (const LevelSpawner& entry : levelSpawners) {
    // The match is exact: with entries for levels 2 and 5, reaching 3 or 4 switches nothing on.
    if (entry.level != level) continue;
    for (const auto& spawner : entry.spawners)
      if (spawner) spawner->SetActive(true);
    return;
  }
}

}  // namespace Sources::Monster
