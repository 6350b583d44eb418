/*
 * Holds the state of one level's match on this peer and carries out its end. OnCreate fills in
 * missing editor values, registers the component as the world's instance and reports the start.
 * Deaths and rebirths move a count of living players, and the death that brings it to zero calls
 * EndMatch. EndMatch then passes one result to the page, analytics, session and listeners, in that
 * order.
 */
#include "game/session/game_manager.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/instance_slot.h"
#include "engine/prefs.h"
#include "engine/world.h"
#include "game/backend/analytics.h"
#include "game/mining/ore_vein.h"
#include "game/monsters/monster_controller.h"
#include "game/monsters/monster_target.h"
#include "game/session/level_records.h"
#include "game/session/player.h"
#include "game/session/player_manager.h"
#include "game/session/session_manager.h"
#include "game/ui/page_manager.h"
#include "game/ui/result_page.h"

namespace Sources {

namespace {
constexpr const char* kLevelsPlayed = "LevelsPlayed";

// Kept in the world's statics and not in the manager, so a listener can subscribe with just a
// world, before any match manager exists.
struct MatchEvents {
  engine::Event<const MatchOutcome&> ended;
  engine::Event<nlohmann::json&> report;
};
}  // namespace

engine::Event<const MatchOutcome&>& GameManager::MatchEnded(engine::World& world) {
  return world.Statics<MatchEvents>().ended;
}

engine::Event<nlohmann::json&>& GameManager::MatchReport(engine::World& world) {
  return world.Statics<MatchEvents>().report;
}

GameManager* GameManager::Instance() { return engine::InstanceSlot<GameManager>::Get(); }

const GameSettings& GameManager::Settings() {
  GameManager* gm = Instance();
  if (!gm || !gm->settings) {
    // Only level scenes carry a match manager; reading the tuning elsewhere is a programming error.
    std::fputs("GameManager::Settings: no match manager with settings in this world\n", stderr);
    // The log needs a current world, while the stderr line above goes out with or without one.
    if (engine::World* world = engine::World::CurrentOrNull())
      world->Log().Error("GameManager::Settings read without a match manager");
    std::abort();
  }
  return *gm->settings;
}

// The manager's shared_ptr owns the result, so the bare pointer should not be kept beyond the
// manager's life.
const GameSettings* GameManager::SettingsOrNull() {
  GameManager* gm = Instance();
  return gm ? gm->settings.get() : nullptr;
}

const std::vector<std::string>& GameManager::SkillPool() {
  static const std::vector<std::string> pool{
      "Stun",  "Poison",   "MultipleShoot", "Hurling",          "HealPoolIncrease", "HealIncrease",
      "Flame", "Diagonal", "DeathBomb",     "AttackSpeedBoost", "AttackDamageBoost"};
  return pool;
}

void GameManager::OnCreate() {
  // The level builder may leave the editor values on a data component next to this one.
  if (auto* data = Get<GameManagerData>()) {
    // Values already set on this component win; the data component fills only the gaps, and a
    // playerCount of 0 counts as unset.
    if (!settings) settings = data->settings;
    if (playerCount == 0) playerCount = data->playerCount;
  }
  engine::InstanceSlot<GameManager>::Set(GetWorld(), this);
  // Must follow the fill above: a count started at 0 would go to -1 on the first death and miss
  // the test for zero.
  _alivePlayerCount = playerCount;
  navMesh = Monster::NavMeshUtility(GetWorld(), nullptr, engine::Vector3(0.0f));
  _monsterTargetPlayers.clear();
  _monsterTargetMiners.clear();
  _monsters.clear();
  _mines.clear();
  IsPlaying = true;
  // The default of 1 makes the first match number 1. EndMatch uses the same default, so both
  // reports of a match carry the same number.
  const int levelsPlayed = GetWorld().Prefs().GetInt(kLevelsPlayed, 1);
  Analytics::Of(GetWorld()).GameStarted(std::to_string(levelsPlayed));
}

bool GameManager::MissionEnded() const { return PlayerManager::IngotTotal() >= MissionGoal; }

void GameManager::AddMine(OreVein* vein) { _mines.emplace_back(vein); }

void GameManager::EndMatch() {
  // The goal and the oxygen can both end one match; the result and "LevelsPlayed" count it once.
  if (_ended) {
    GetWorld().Log().Warning("EndMatch ignored: the match has already ended");
    return;
  }
  // Set before the calls below, so one that leads back into EndMatch returns early.
  _ended = true;
  IsPlaying = false;
  const int stoneCount = PlayerManager::IngotTotal();
  const bool complete = MissionEnded();
  if (auto* result = Game::UI::PageManager::GetPage<Game::UI::ResultPage>("Result")) result->Show(complete, stoneCount);
  auto& prefs = GetWorld().Prefs();
  const int levelsPlayed = prefs.GetInt(kLevelsPlayed, 1);
  Analytics::Of(GetWorld()).GameFinished(complete, stoneCount, std::to_string(levelsPlayed));
  // Raised after the report: match 4 is reported as 4, then 5 is stored.
  prefs.SetInt(kLevelsPlayed, levelsPlayed + 1);
  if (auto* session = Network::SessionManager::instance()) session->OnMatchEnded();
  // Comes last, so listeners find the session informed and "LevelsPlayed" already raised.
  MatchEnded(GetWorld()).Raise(MatchOutcome{complete, stoneCount, MissionGoal});
}

void GameManager::OnPlayerDeath() {
  // With two players the first death leaves 1 and play goes on; the second leaves 0 and ends the
  // match.
  _alivePlayerCount -= 1;
  if (_alivePlayerCount == 0) EndMatch();
}

void GameManager::OnPlayerReborn(Player* /*player*/) {
  // Zero stays zero, because the death that led there has already ended the match.
  if (_alivePlayerCount != 0) _alivePlayerCount += 1;
}

}  // namespace Sources
