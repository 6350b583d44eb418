#include "apps/autopilot.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/joystick.h"
#include "engine/ui.h"
#include "engine/world.h"
#include "game/mining/ore_vein.h"
#include "game/session/game_manager.h"
#include "game/session/player.h"
#include "game/session/session_manager.h"
#include "game/skills/skill_choose_panel.h"
#include "game/ui/lobby_page.h"
#include "game/ui/matchmaking_page.h"
#include "game/ui/page_manager.h"
#include "game/ui/result_page.h"

namespace orebound_app {

namespace {

namespace SN = Sources::Network;

// Pauses of the autopilot, game seconds: before pressing start in the lobby, before claiming the
// result, before picking a skill, and between changes of the wandering direction.
constexpr double kLobbyPause = 1.0;
constexpr double kClaimPause = 2.0;
constexpr double kSkillPause = 0.5;
constexpr double kWanderPeriod = 1.5;
// The autopilot's own random source when the run names no seed.
constexpr uint64_t kDefaultSeed = 0x5eed;

}  // namespace

Autopilot::Autopilot(const AppOptions& options, RunState& state, Narrator& narrator)
    : _options(options), _state(state), _narrator(narrator), _random(options.seed.value_or(kDefaultSeed)) {}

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

  // The skill choice: after a short look, press one of the offered skills' buttons.
  if (auto* panel = world.FindFirst<Sources::Skill::SkillChoosePanel>(true); panel && panel->IsShown()) {
    if (!_skillPanelAt) {
      _skillPanelAt = now;
      std::string offered;
      for (const auto& key : panel->OfferedSkills()) offered += (offered.empty() ? "" : ", ") + key;
      _narrator.Say("skill choice offered: " + offered);
    } else if (now - *_skillPanelAt >= kSkillPause) {
      _skillPanelAt.reset();
      const auto offered = panel->OfferedSkills();  // a press may reopen the panel with a new draw
      const size_t count = std::min(offered.size(), panel->buttons.size());
      engine::Button* button = nullptr;
      size_t index = 0;
      if (count > 0) {
        index = static_cast<size_t>(_random.Below(count));
        button = panel->buttons[index].Get();
      }
      if (button && button->IsInteractable()) {
        _narrator.Say("autopilot: choose " + offered[index]);
        button->Click();
      } else {
        _narrator.Say("autopilot: close the skill choice");
        panel->Hide();
      }
    }
  } else {
    _skillPanelAt.reset();
  }

  // The result page: claim after a pause (also when the host has already ended the session).
  if (_state.resultSeen && !_state.claimed && now - _state.resultAt >= kClaimPause) {
    if (auto* result = world.FindFirst<Game::UI::ResultPage>(true)) {
      _state.claimed = true;
      _narrator.Say("autopilot: claim");
      result->OnClaimClick();
    }
  }

  Wander(world);
}

void Autopilot::Wander(engine::World& world) {
  auto* game = Sources::GameManager::Instance();
  engine::OnScreenJoystick* stick = game ? game->floatingJoystick.Get() : nullptr;
  if (!stick) return;
  const bool playing =
      SN::SessionManager::instance() && SN::SessionManager::State() == SN::PlayState::INGAME && !game->MatchEndedOnce();
  if (!playing) {
    if (_direction != engine::Vector2{0.0f}) {
      _direction = engine::Vector2{0.0f};
      stick->SetDirection(_direction);
    }
    return;
  }
  const double now = _narrator.Now();
  if (now < _nextWander) return;
  _nextWander = now + kWanderPeriod;
  auto& random = world.Random();
  // Mostly toward a vein that still has ore (where the stones are), sometimes anywhere.
  engine::Vector2 direction{0.0f};
  Sources::Player* me = Sources::Player::local();
  if (me && me->body && random.Range(0, 4) != 0) {
    const auto from = me->body->transform.Position();
    std::vector<engine::Vector3> veins;
    for (const auto& vein : game->Mines())
      if (vein && vein->CurrentOreAmount.Get() > 0) veins.push_back(vein->Owner().transform.Position());
    if (!veins.empty()) {
      const auto to = veins[static_cast<size_t>(random.Range(0, static_cast<int>(veins.size())))];
      direction = engine::Vector2{to.x - from.x, to.z - from.z};
    }
  }
  if (glm::length(direction) < 0.5f) {
    const float angle = random.Range(0.0f, 6.2831853f);
    direction = {std::cos(angle), std::sin(angle)};
  }
  _direction = glm::normalize(direction);
  stick->SetDirection(_direction);
}

}  // namespace orebound_app
