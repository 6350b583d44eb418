/*
 * Keeps a player's points and skills and carries a choice from request to activation. AddSkill
 * sends the key by remote call, and SaveSkill then runs on each receiving peer, which updates its
 * own CurrentSkills and activates its own component. A bot skips the call and goes straight to
 * SaveSkill.
 */
#include "game/skills/skill_manager.h"

#include <algorithm>
#include <utility>

#include "engine/random.h"
#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/session/game_manager.h"
#include "game/session/player.h"
#include "game/skills/i_skill.h"
#include "game/skills/skill_choose_panel.h"

namespace Sources::Skill {

namespace {

bool InPool(const std::string& key) {
  const auto& pool = GameManager::SkillPool();
  return std::find(pool.begin(), pool.end(), key) != pool.end();
}

}  // namespace

void SkillManager::OnSpawn() { CurrentSkills.clear(); }

void SkillManager::AddSkillPoint() { SkillPoint = SkillPoint.Get() + 1; }

Player* SkillManager::GetPlayer() const { return GetInParent<Player>(true); }

bool SkillManager::Holds(const std::string& key) const {
  return std::find(CurrentSkills.begin(), CurrentSkills.end(), key) != CurrentSkills.end();
}

std::vector<std::string> SkillManager::ShuffledCandidates() const {
  // Each candidate gets a fresh random key and the candidates are ordered by it.
  std::vector<std::pair<uint64_t, std::string>> keyed;
  for (const auto& key : GameManager::SkillPool())
    if (!Holds(key)) keyed.emplace_back(GetWorld().Random().Next(), key);
  // Pairs compare by the random number first; the key decides only between equal numbers.
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::string> out;
  out.reserve(keyed.size());
  for (auto& [_, key] : keyed) out.push_back(std::move(key));
  return out;
}

std::vector<std::string> SkillManager::GetRandomSkills() const {
  auto out = ShuffledCandidates();
  if (out.size() > 3) out.resize(3);
  return out;
}

void SkillManager::AddSkill(const std::string& key) {
  if (SkillPoint.Get() <= 0) return;
  if (HasInputAuthority()) {
    RPC_OnChooseASkill(key);
  } else if (Player* player = GetPlayer(); player && player->IsBot()) {
    SaveSkill(key);
  }
}

void SkillManager::OnChooseASkill(std::string key) { SaveSkill(key); }

void SkillManager::SaveSkill(const std::string& key) {
  // Comes before any change, so a repeated key costs no second point.
  if (Holds(key)) return;
  if (!InPool(key)) {
    GetWorld().Log().Warning("Skill {} is not one of the pool's keys; ignored", key);
    return;
  }
  CurrentSkills.push_back(key);
  for (ISkill* skill : Owner().GetAllInChildren<ISkill>(false)) {
    if (skill->Key() == key) {
      skill->Active();
      break;
    }
  }
  // Lowered on each peer's own copy, so the test below sees the new value at once: 2 points leave
  // 1 and reopen the panel, 1 leaves 0.
  SkillPoint = SkillPoint.Get() - 1;
  Player* player = GetPlayer();
  if (SkillPoint.Get() > 0 && player && player->isLocalPlayer)
    if (auto* panel = GetWorld().FindFirst<SkillChoosePanel>(true)) panel->Show();
}

void SkillManager::AddRandomSkill() {
  // With 11 keys in the pool, a bot holding 8 still chooses and one holding 9 stops.
  if (GameManager::SkillPool().size() <= CurrentSkills.size() + 2) return;
  const auto candidates = ShuffledCandidates();
  if (!candidates.empty()) AddSkill(candidates.front());
}

// Repeats AddSkill's point test against the host's values, as the caller tested only its own copy.
bool SkillManager::CanChoose(net::PlayerSlot, const std::string& key) const {
  return SkillPoint.Get() > 0 && InPool(key) && !Holds(key);
}

}  // namespace Sources::Skill
