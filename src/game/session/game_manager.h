#pragma once
// The per-level match manager: registries of the level, the mission goal and the end of the match on
// this peer. A plain component: every peer has its own and decides the end from its own view.

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/event.h"
#include "engine/joystick.h"
#include "engine/object.h"
#include "game/content/game_settings.h"
#include "game/monsters/nav_mesh_utility.h"

namespace Sources {
namespace Monster {
class MonsterController;
}
class OreVein;
class Player;
class MonsterTarget;

// How a match ended on this peer.
struct MatchOutcome {
  bool complete = false;
  int stones = 0;
  int goal = 0;
};

class GameManager : public engine::Component {
 public:
  std::shared_ptr<const GameSettings> settings;            // editor (set by the level builder before OnCreate)
  int playerCount = 0;                                     // editor
  engine::Ref<engine::OnScreenJoystick> floatingJoystick;  // editor (level builder)
  // The level's navigation queries, with no extra navigation data.
  Monster::NavMeshUtility navMesh;
  bool IsPlaying = false;
  int MissionGoal = 0;

  // The current match manager: the last one created, null once it is gone.
  static GameManager* Instance();
  // Instance()->settings; fatal when there is no match manager or it has no settings.
  static const GameSettings& Settings();
  // The same, or null while no match manager with settings exists (a client still loading its level).
  static const GameSettings* SettingsOrNull();
  // The eleven skill keys offered at level-up, in their fixed order.
  static const std::vector<std::string>& SkillPool();

  // Per world: raised once per match manager when its match ends on this peer.
  static engine::Event<const MatchOutcome&>& MatchEnded(engine::World& world);
  // Per world: raised by whoever writes a match report, with its record; each area adds its own
  // fields to the object.
  static engine::Event<nlohmann::json&>& MatchReport(engine::World& world);

  const std::vector<engine::Ref<OreVein>>& Mines() const { return _mines; }
  std::vector<engine::Ref<MonsterTarget>>& MonsterTargetPlayers() { return _monsterTargetPlayers; }
  std::vector<engine::Ref<MonsterTarget>>& MonsterTargetMiners() { return _monsterTargetMiners; }
  std::vector<engine::Ref<Monster::MonsterController>>& Monsters() { return _monsters; }

  // The players' ingots together reach MissionGoal (true while the goal is still 0).
  bool MissionEnded() const;
  void AddMine(OreVein* vein);
  // Ends the match on this peer: result page, analytics, "LevelsPlayed". Runs once per match manager.
  void EndMatch();
  void OnPlayerDeath();
  void OnPlayerReborn(Player* player);
  int AlivePlayerCount() const { return _alivePlayerCount; }
  bool MatchEndedOnce() const { return _ended; }

  void OnCreate() override;

 private:
  std::vector<engine::Ref<OreVein>> _mines;
  std::vector<engine::Ref<MonsterTarget>> _monsterTargetPlayers;
  std::vector<engine::Ref<MonsterTarget>> _monsterTargetMiners;
  std::vector<engine::Ref<Monster::MonsterController>> _monsters;
  int _alivePlayerCount = 0;
  bool _ended = false;
};

}  // namespace Sources
