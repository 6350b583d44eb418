#include "game/combat/health.h"

#include <algorithm>

#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/combat/combat_report.h"
#include "game/combat/combat_templates.h"
#include "game/session/game_manager.h"
#include "net/runner.h"

namespace Sources {

bool Health::ReadSettings() {
  if (_hasSettings) return true;
  const GameSettings* settings = GameManager::SettingsOrNull();
  if (!settings) return false;
  if (usePlayerSettings) BaseHealth = settings->playerSettings.baseHealth;
  _regenerationDelay = settings->playerSettings.regenerationDelay;
  _hasSettings = true;
  return true;
}

void Health::OnSpawn() {
  // A client can receive players before its own copy of the level has loaded; the host cannot.
  if (HasStateAuthority()) (void)GameManager::Settings();  // fatal without a level: the host loads it first
  ReadSettings();
  // A client keeps the host's values, which may already differ from full.
  if (HasStateAuthority()) {
    CurrentHealth = BaseHealth;
    Active = true;
  }
}

void Health::OnRender() {
  // The level arrived after the player: the bar learns the pool's size now.
  if (!_hasSettings && ReadSettings()) onChange.Raise(BaseHealth, CurrentHealth.Get());
}

void Health::OnTick() {
  const GameManager* game = GameManager::Instance();
  if (!game || !game->IsPlaying || !ReadSettings()) return;
  net::SessionRunner* runner = Runner();
  if (!runner) return;
  if (CurrentHealth.Get() == BaseHealth || !Active.Get()) return;
  if (ReachedSimulationTime(runner->SimulationTime(), NextRegenerationTime.Get())) AddCurrentHealth(BaseHealth);
}

void Health::Hit(int damage) {
  const GameManager* game = GameManager::Instance();
  if (!game || !game->IsPlaying) return;
  if (!Active.Get()) return;
  const int before = CurrentHealth.Get();
  CurrentHealth = std::clamp(before - damage, 0, BaseHealth);
  if (HasStateAuthority()) CombatReport::DamageTaken(GetWorld(), Owner(), before - CurrentHealth.Get());
  if (Runner()) NextRegenerationTime = static_cast<float>(Runner()->SimulationTime() + _regenerationDelay);
  onHit.Raise();
  if (CurrentHealth.Get() == 0) {
    Active = false;
    onDeath.Raise();
  }
}

void Health::AddCurrentHealth(int value) {
  Active = true;
  // On the host, two flips before the change hooks run would cancel out and no peer would see a
  // heal; one pending flip already plays the effect for all heals until then. A client's own writes
  // are predictions that its re-simulation must repeat exactly, so they always flip.
  if (!HasStateAuthority() || Healed.Get() == _healedSeen) Healed = !Healed.Get();
  CurrentHealth = std::clamp(CurrentHealth.Get() + value, 0, BaseHealth);
}

void Health::OnCurrentHealthChanged() { onChange.Raise(BaseHealth, CurrentHealth.Get()); }

void Health::OnHealed() {
  _healedSeen = Healed.Get();
  engine::SceneObject* effect = GetWorld().CreateFrom(kHealOnceLoopTemplate, &Owner());
  if (!effect) return;
  effect->transform.SetPosition(GetTransform().Position() + engine::Vector3{0.0f, 1.5f, 0.0f});
}

}  // namespace Sources
