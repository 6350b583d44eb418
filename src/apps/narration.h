#pragma once
// The lines a run prints on standard output as the game goes: start-up, sessions, play states,
// players, team levels, oxygen, the match's end and its scores. They follow the game's events and
// state, never its log text.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apps/app_options.h"
#include "apps/run_state.h"
#include "apps/watchdog.h"
#include "engine/math.h"
#include "net/runner.h"

namespace engine {
class World;
}
namespace Sources {
struct MatchOutcome;
}
struct PlayerResult;
struct MatchFinishResponse;

namespace orebound_app {

// What the match report's areas counted, as one phrase ("monsters: 12 spawned (Mele 6, Range 3,
// Jumper 3), 4 killed; deaths 2, reborns 1, damage taken 140, kills 4, skills 3", the players'
// counts summed); "" when the record has no counts.
std::string MatchCountsText(const nlohmann::json& record);
// The stones each player collected, from the record's "players" rows ("Hosty 18, bot Player40 12,
// Quitter 3 before leaving"); "" when no row has the count.
std::string StonesPerPlayerText(const nlohmann::json& record);
// The "match over" line: the outcome, the stones per player, the distance walked and the counts.
std::string MatchOverText(const Sources::MatchOutcome& outcome, const nlohmann::json& record, double walked);

// The running session, if any.
net::SessionRunner* CurrentRunner();
const char* ModeName(net::SessionMode mode);

class Narrator {
 public:
  Narrator(const AppOptions& options, RunState& state, Watchdog& watchdog);

  void SetWorld(engine::World* world) { _world = world; }
  // One line, stamped with the game time.
  void Say(const std::string& text) const;
  double Now() const;

  // Every frame: follows the session, the play state, the players, the team level and the oxygen,
  // and keeps the run state's match in step.
  void Frame();

  // The game's events. `record` is the match report as the areas filled it.
  void OnMatchOver(const Sources::MatchOutcome& outcome, const nlohmann::json& record);
  void OnSessionEnded(const std::string& message);
  void OnConnectFailed(net::ConnectFailReason reason);
  void OnResultPosted(const std::vector<PlayerResult>& results, const MatchFinishResponse& response);

  // The network's figures as last seen while the session ran (it may be gone at the match's end).
  void SampleNetwork();
  const nlohmann::json& Network() const { return _network; }
  const std::string& Mode() const { return _mode; }
  // Game time play began in the current match.
  double PlayStart() const { return _playStart; }

 private:
  void NarratePlayers();
  void NarrateOxygen();

  const AppOptions& _options;
  RunState& _state;
  Watchdog& _watchdog;
  engine::World* _world = nullptr;

  std::optional<std::string> _connectFailure;
  bool _sessionAnnounced = false;
  bool _tutorialAnnounced = false;
  std::optional<int> _lastState;
  std::map<const void*, std::pair<int, bool>> _seenPlayers;  // player → (id, name printed)
  std::optional<int> _lastLevel;
  double _playStart = 0.0;
  nlohmann::json _network = nlohmann::json::object();
  std::string _mode;
  int _oxygenQuarter = 4;  // quarters of oxygen left last reported
  std::optional<engine::Vector3> _lastPosition;
  double _walked = 0.0;
};

}  // namespace orebound_app
