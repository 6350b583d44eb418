#pragma once
// A player's skill points and chosen skills: spending a point, and activating the chosen skill on
// every peer.

#include <cstdint>
#include <string>
#include <vector>

#include "net/net_object.h"
#include "net/replicated.h"
#include "net/rpc.h"

namespace Sources {
class Player;
}

namespace Sources::Skill {

class SkillManager : public net::NetComponent {
 public:
  // Keys held by this player, in the order chosen; each peer keeps its own.
  std::vector<std::string> CurrentSkills;
  // The host's value is the one that lasts.
  net::Replicated<int32_t> SkillPoint{this};
  // From the player's input authority to every peer; the host accepts it from a client only while
  // CanChoose holds on the host.
  net::Rpc<SkillManager, std::string> RPC_OnChooseASkill{this,
                                                         &SkillManager::OnChooseASkill,
                                                         "RPC_OnChooseASkill",
                                                         net::RpcSources::InputAuthority,
                                                         net::RpcTargets::All,
                                                         &SkillManager::CanChoose};

  void AddSkillPoint();
  // Up to three pool keys the player does not have, in random order.
  std::vector<std::string> GetRandomSkills() const;
  // Spends a point on `key`: through the remote call on the controlling peer, on the host alone for a
  // bot; nothing without points.
  void AddSkill(const std::string& key);
  // Records `key` and activates the first skill component (on this object or an active child, in
  // hierarchy order) whose key matches; a held key or one outside the pool is ignored. Reopens the
  // choice while the local player has points left.
  void SaveSkill(const std::string& key);
  // A bot's choice, on the host: one random key it does not have, while more than two are left.
  void AddRandomSkill();
  // Whether a player may choose `key` now: a pool key it does not hold, with a point to spend.
  bool CanChoose(net::PlayerSlot sender, const std::string& key) const;
  Player* GetPlayer() const;

  void OnSpawn() override;

 private:
  void OnChooseASkill(std::string key);
  std::vector<std::string> ShuffledCandidates() const;
  bool Holds(const std::string& key) const;
};

}  // namespace Sources::Skill
