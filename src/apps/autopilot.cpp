#include "apps/autopilot.h"

#include <string>

#include "engine/world.h"
#include "game/session/game_manager.h"
#include "game/session/session_manager.h"
#include "game/skills/skill_choose_panel.h"
#include "game/ui/lobby_page.h"
#include "game/ui/matchmaking_page.h"
#include "game/ui/page_manager.h"
#include "game/ui/result_page.h"

namespace orebound_app {

namespace {

namespace SN = Sources::Network;

// Pauses of the autopilot, game seconds: before pressing start in the lobby and before claiming the
// result.
constexpr double kLobbyPause = 1.0;
constexpr double kClaimPause = 2.0;
// The autopilot's seed when the run names none.
constexpr uint64_t kDefaultSeed = 0x5eed;

}  // namespace

Autopilot::Autopilot(const AppOptions& options, RunState& state, Narrator& narrator)
    : _options(options), _state(state), _narrator(narrator), _pilot(options.seed.value_or(kDefaultSeed)) {
  _pilot.onSkillChosen.Add([this](const std::string& key) {
    _narrator.Say(key.empty() ? std::string("autopilot: close the skill choice") : "autopilot: choose " + key);
  });
}

void Autopilot::Frame(engine::World& world) {
  if (!_state.started) return;
  if (_state.inMatch && !_wasInMatch) _lobbyShownAt.reset();
  _wasInMatch = _state.inMatch;
  const double now = _narrator.Now();

  // The lobby menu: start matchmaking after a short look at it.
  auto* lobby = Sources::Lobby::LobbyPage::Instance();
  const bool wantMore = _options.matches == 0 || _state.matchesDone < _options.matches;
  auto* matchmaking = Game::UI::PageManager::GetPage<Sources::Lobby::MatchmakingPage>("Matchmaking");
  // A visible matchmaking page relaunches by itself after a failed connection.
  const bool relaunching = matchmaking && matchmaking->IsVisible();
  if (lobby && !_state.inMatch && !CurrentRunner() && !relaunching && wantMore &&
      !Sources::Lobby::LobbyPage::IsTutorial()) {
    if (!_lobbyShownAt) {
      _lobbyShownAt = now;
      _narrator.Say("lobby menu shown");
    } else if (now - *_lobbyShownAt >= kLobbyPause) {
      _narrator.Say("autopilot: start matchmaking");
      lobby->ButtonStartMatchmaking();
      _lobbyShownAt.reset();
    }
  }

  // The skill choice: the game's autopilot presses one of the offered skills' buttons.
  if (auto* panel = world.FindFirst<Sources::Skill::SkillChoosePanel>(true); panel && panel->IsShown()) {
    if (!_skillPanelShown) {
      _skillPanelShown = true;
      std::string offered;
      for (const auto& key : panel->OfferedSkills()) offered += (offered.empty() ? "" : ", ") + key;
      _narrator.Say("skill choice offered: " + offered);
    }
  } else {
    _skillPanelShown = false;
  }

  // The result page: claim after a pause (also when the host has already ended the session).
  if (_state.resultSeen && !_state.claimed && now - _state.resultAt >= kClaimPause) {
    if (auto* result = world.FindFirst<Game::UI::ResultPage>(true)) {
      _state.claimed = true;
      _narrator.Say("autopilot: claim");
      result->OnClaimClick();
    }
  }

  _pilot.Frame(world);
}

}  // namespace orebound_app
