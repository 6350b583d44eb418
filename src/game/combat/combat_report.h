#pragma once
// Per match, each player's deaths, reborns and damage taken, as this peer saw them, its shots,
// hits, kills (CombatStats, counted by the host), chosen skills and mining counts (MiningStats; 0
// when the player has none), added to the match report as record["players"]. The counts start
// again with every new match manager.

#include <nlohmann/json_fwd.hpp>

namespace engine {
class World;
class SceneObject;
}  // namespace engine

namespace Sources {

class Player;

class CombatReport {
 public:
  // Objects without a Player (miners) are not counted.
  static void DamageTaken(engine::World& world, engine::SceneObject& player, int amount);
  static void Death(engine::World& world, engine::SceneObject& player);
  static void Reborn(engine::World& world, engine::SceneObject& player);
  // Keeps the player's shots, hits, kills, skills and mining counts for the report once it is gone;
  // called while the player is being destroyed.
  static void Left(engine::World& world, Player& player);

  // Listens to the world's match report once (later calls do nothing).
  static void Attach(engine::World& world);
  // record["players"] = [{"name", "bot", "left", "deaths", "reborns", "damageTaken", "shots", "hits",
  // "kills", "skills": [key, ...], "minersPlanted", "ingotsMined", "ingotsCollected"}, ...]: every
  // registered player in id order ("left" false), then the ones that left during the match ("left"
  // true). Skills are in the order chosen.
  static void Write(engine::World& world, nlohmann::json& record);
};

}  // namespace Sources
