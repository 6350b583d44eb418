/*
 * Runs a player's wait between death and return. The pool's death event makes the state authority
 * store the return time and raise Active, and its tick step calls Reborn once that time is
 * reached. The change hook on Active then shows or hides the body and brings targets and reports
 * in line on the other peers.
 */
#include "game/combat/reborn_controller.h"

#include "engine/world.h"
#include "game/combat/combat_report.h"
#include "game/combat/health.h"
#include "game/combat/reborn_page.h"
#include "game/monsters/monster_target.h"
#include "game/session/game_manager.h"
#include "game/session/player.h"
#include "net/runner.h"

namespace Sources {

void RebornController::OnSpawn() {
  _player = Get<Player>();
  _health = Get<Health>();
  if (_health) {
    // Removing first keeps a repeated spawn from subscribing twice.
    _health->onDeath.Remove(this, &RebornController::OnDeath);
    _health->onDeath.Add(this, &RebornController::OnDeath);
  }
}

void RebornController::OnDestroyed() {
  if (_health) _health->onDeath.Remove(this, &RebornController::OnDeath);
}

void RebornController::OnDeath() {
  if (!HasStateAuthority() || !Runner()) return;
  // A death at 30 s with a delay of 5 s gives 35. The time is written before Active because the
  // hook on Active passes it to the countdown page.
  RebornTime = static_cast<float>(Runner()->SimulationTime() + GameManager::Settings().playerSettings.rebornDelay);
  Active = true;
  CombatReport::Death(GetWorld(), Owner());
}

void RebornController::OnTick() {
  if (!HasStateAuthority() || !Active.Get()) return;
  if (ReachedSimulationTime(Runner()->SimulationTime(), RebornTime.Get())) Reborn();
}

void RebornController::Reborn() {
  // Cleared first, so the next tick does not start another return.
  Active = false;
  if (_health) _health->AddCurrentHealth(_health->BaseHealth);
  if (auto* target = Get<MonsterTarget>()) target->Active();
  if (GameManager* game = GameManager::Instance()) game->OnPlayerReborn(_player.Get());
  if (_player) _player->Reborn();
  CombatReport::Reborn(GetWorld(), Owner());
}

void RebornController::OnRebornActive() {
  const bool waiting = Active.Get();
  if (body) body->SetActive(!waiting);
  if (!HasStateAuthority()) {
    // The host counts and re-registers in its own death handling and Reborn; the other peers follow
    // the flag, so their target registries and reports match what the host decided.
    if (auto* target = Get<MonsterTarget>()) waiting ? target->OnDeath() : target->Active();
    waiting ? CombatReport::Death(GetWorld(), Owner()) : CombatReport::Reborn(GetWorld(), Owner());
  }
  if (waiting && _player && _player.Get() == Player::local())
    if (auto* page = GetWorld().FindFirst<RebornPage>(true)) page->Show(RebornTime.Get());
}

}  // namespace Sources
