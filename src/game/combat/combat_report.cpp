/*
 * Gathers per-player counts during a match and turns them into rows of the match report. Damage,
 * deaths and rebirths are added to entries as they happen, while shots, kills, skills and mining
 * counts stay in the player's own components and are copied when it leaves or when the report is
 * written. The entries live in the world's statics and belong to one match manager, so each access
 * goes through Entries, which clears them when the manager has changed.
 */
#include "game/combat/combat_report.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/object.h"
#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/combat/combat_stats.h"
#include "game/mining/mining_stats.h"
#include "game/session/game_manager.h"
#include "game/session/player.h"
#include "game/session/player_manager.h"
#include "game/skills/skill_manager.h"

namespace Sources {
namespace {

struct Entry {
  engine::Ref<Player> player;
  // Kept for a player that leaves before the report is written.
  std::string name;
  bool bot = false;
  int deaths = 0;
  int reborns = 0;
  int damageTaken = 0;
  // The player's own counts, copied when it leaves; read live while it is there.
  int shots = 0;
  int hits = 0;
  int kills = 0;
  std::vector<std::string> skills;
  int minersPlanted = 0;
  int ingotsMined = 0;
  int ingotsCollected = 0;
};

// One per world; attached is not reset with the entries, because the report listener outlives a
// single match.
struct ReportStatics {
  bool attached = false;
  engine::Ref<GameManager> match;
  std::vector<Entry> entries;
};

// The counts of the current match manager; those of an earlier one are dropped.
std::vector<Entry>& Entries(engine::World& world) {
  ReportStatics& s = world.Statics<ReportStatics>();
  GameManager* current = GameManager::Instance();
  if (s.match.Get() != current) {
    s.match = current;
    s.entries.clear();
  }
  return s.entries;
}

// Finds the player's entry or adds one, refreshing name and bot flag each time so that they are
// current when the player leaves. The pointer is good only until another entry is added, since the
// vector may then move its elements.
Entry* EntryOf(engine::World& world, Player* player) {
  if (!player) return nullptr;
  std::vector<Entry>& entries = Entries(world);
  auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.player.Get() == player; });
  if (it == entries.end()) {
    Entry added;
    added.player = player;
    entries.push_back(std::move(added));
    it = entries.end() - 1;
  }
  it->name = player->UserName.value_or("");
  it->bot = player->IsBot();
  return &*it;
}

// Overwrites rather than adds, so copying twice counts nothing double; a missing component leaves
// its fields as they were.
void CopyOwnCounts(const Player& player, Entry& e) {
  if (const CombatStats* stats = player.Owner().Get<CombatStats>()) {
    e.shots = stats->shots;
    e.hits = stats->hits;
    e.kills = stats->kills;
  }
  if (const Skill::SkillManager* skills = player.Owner().GetInChildren<Skill::SkillManager>(true))
    e.skills = skills->CurrentSkills;
  if (const MiningStats* mining = player.Owner().Get<MiningStats>()) {
    e.minersPlanted = mining->minersPlanted;
    e.ingotsMined = mining->ingotsMined;
    e.ingotsCollected = mining->ingotsCollected;
  }
}

nlohmann::json Row(const std::string& name, bool bot, bool left, const Entry& e) {
  return {{"name", name},
          {"bot", bot},
          {"left", left},
          {"deaths", e.deaths},
          {"reborns", e.reborns},
          {"damageTaken", e.damageTaken},
          {"shots", e.shots},
          {"hits", e.hits},
          {"kills", e.kills},
          {"skills", e.skills},
          {"minersPlanted", e.minersPlanted},
          {"ingotsMined", e.ingotsMined},
          {"ingotsCollected", e.ingotsCollected}};
}

}  // namespace

void CombatReport::DamageTaken(engine::World& world, engine::SceneObject& player, int amount) {
  // Health passes the health actually lost, so a hit of 25 on a player with 10 left arrives here
  // as 10.
  if (amount <= 0) return;
  if (Entry* e = EntryOf(world, player.Get<Player>())) e->damageTaken += amount;
}

void CombatReport::Death(engine::World& world, engine::SceneObject& player) {
  if (Entry* e = EntryOf(world, player.Get<Player>())) ++e->deaths;
}

void CombatReport::Reborn(engine::World& world, engine::SceneObject& player) {
  if (Entry* e = EntryOf(world, player.Get<Player>())) ++e->reborns;
}

void CombatReport::Left(engine::World& world, Player& player) {
  // Creates the entry if needed, so a player that was never hit still appears in the report after
  // leaving.
  if (Entry* e = EntryOf(world, &player)) CopyOwnCounts(player, *e);
}

void CombatReport::Attach(engine::World& world) {
  ReportStatics& s = world.Statics<ReportStatics>();
  if (s.attached) return;
  s.attached = true;
  engine::World* w = &world;
  GameManager::MatchReport(world).Add([w](nlohmann::json& record) { Write(*w, record); });
}

void CombatReport::Write(engine::World& world, nlohmann::json& record) {
  std::vector<Entry>& entries = Entries(world);
  nlohmann::json players = nlohmann::json::array();
  // Pointers into entries stay valid here because nothing in this function adds to that vector.
  std::vector<const Entry*> written;
  for (const engine::Ref<Player>& ref : PlayerManager::AllPlayers()) {
    Player* p = ref.Get();
    if (!p) continue;
    auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.player.Get() == p; });
    // Works on a copy, with zeros for a player that has no entry yet, so writing the report does
    // not alter the stored counts.
    Entry row = it == entries.end() ? Entry{} : *it;
    if (it != entries.end()) written.push_back(&*it);
    CopyOwnCounts(*p, row);
    players.push_back(Row(p->UserName.value_or(""), p->IsBot(), false, row));
  }
  // Entries not matched to a registered player count as left. They follow in the order the entries
  // were first made, which need not be the order of leaving.
  for (const Entry& e : entries)
    if (std::find(written.begin(), written.end(), &e) == written.end()) players.push_back(Row(e.name, e.bot, true, e));
  record["players"] = std::move(players);
}

}  // namespace Sources
