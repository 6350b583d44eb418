#include "game/session/session_manager.h"

#include <string>
#include <vector>

#include "engine/instance_slot.h"
#include "engine/prefs.h"
#include "engine/world.h"
#include "game/backend/account_manager.h"
#include "game/backend/lobby_manager.h"
#include "game/session/level_controller.h"
#include "game/session/level_manager.h"
#include "game/session/multiplayer_manager.h"
#include "game/session/player.h"
#include "game/session/player_manager.h"
#include "game/session/scene_load_manager.h"
#include "game/skills/experience_system.h"
#include "game/ui/loading_canvas.h"
#include "game/ui/matchmaking_page.h"
#include "game/ui/page_manager.h"
#include "net/runner.h"

namespace Sources::Network {

namespace {

bool Usable(const SessionManager* s) {
  if (!s) return false;
  const net::NetObject* object = s->GetNetObject();
  return object && object->IsValid();
}
}  // namespace

std::string_view PlayStateName(PlayState s) {
  switch (s) {
    case PlayState::LOBBY:
      return "LOBBY";
    case PlayState::MATCHMAKING:
      return "MATCHMAKING";
    case PlayState::BACKENDREGISTER:
      return "BACKENDREGISTER";
    case PlayState::TRANSITION:
      return "TRANSITION";
    case PlayState::INGAME:
      return "INGAME";
  }
  return "UNKNOWN";
}

SessionManager* SessionManager::instance() { return engine::InstanceSlot<SessionManager>::Get(); }

PlayState SessionManager::State() {
  SessionManager* s = instance();
  return Usable(s) ? s->networkedPlayState.Get() : PlayState::MATCHMAKING;
}

void SessionManager::SetState(PlayState state) {
  SessionManager* s = instance();
  if (Usable(s)) s->networkedPlayState = state;
}

void SessionManager::OnSpawn() {
  engine::InstanceSlot<SessionManager>::Set(GetWorld(), this);
  if (HasStateAuthority()) {
    net::SessionRunner* runner = Runner();
    runner->AddCallbackTarget(this);
    if (LevelController* levels = LevelController::Instance())
      LoadLevel(levels->CurrentLevelBuildIndex());
    else
      GetWorld().Log().Error("SessionManager: no level controller, no level to load");
    _nextBotTime = runner->SimulationTime() + 3.0;
  } else if (State() != PlayState::MATCHMAKING) {
    GetWorld().Log().Info("Rejecting Player, game is already running!");
  }
}

void SessionManager::OnDespawn() {
  if (net::SessionRunner* runner = Runner()) runner->RemoveCallbackTarget(this);
}

void SessionManager::LoadLevel(int nextLevelIndex) {
  if (!HasStateAuthority()) return;
  if (auto* loader = GetWorld().FindFirst<SceneLoadManager>(true))
    loader->LoadLevel(nextLevelIndex);
  else
    GetWorld().Log().Error("SessionManager: no scene load manager to load level {}", nextLevelIndex);
}

void SessionManager::OnTick() {
  if (!HasStateAuthority() || State() != PlayState::MATCHMAKING || !IsSpawnBot) return;
  if (Runner()->SimulationTime() <= _nextBotTime) return;
  if (MultiplayerManager* mm = MultiplayerManager::Instance()) mm->SpawnPlayerBot();
}

void SessionManager::StartSession() {
  if (!HasStateAuthority()) return;
  // The last spawn calls this once; a second call must not register the match twice.
  if (_sessionStarted) {
    GetWorld().Log().Warning("StartSession ignored: the session has already started");
    return;
  }
  _sessionStarted = true;
  StartRoutine(StartSessionRoutine());
}

engine::Routine SessionManager::StartSessionRoutine() {
  net::SessionRunner* runner = Runner();
  runner->SetSessionOpen(false);
  runner->SetSessionVisible(false);
  SetState(PlayState::BACKENDREGISTER);

  co_await WaitForDefineAllUserIDs();

  std::vector<LobbyInfo> lobby;
  for (const auto& p : PlayerManager::AllPlayers())
    if (p) lobby.push_back(LobbyInfo{p->UserID});

  engine::World& world = GetWorld();
  auto* matches = world.FindFirst<LobbyManager>(true);
  AccountManager* account = AccountManager::Instance();
  if (!matches || !account || !account->model.data || !account->model.data->UserID) {
    world.Log().Error("StartSession: no match service or signed-in account; the match cannot be registered");
    co_return;
  }
  engine::Ref<SessionManager> self(this);
  matches->RegisterMatch(
      *account->model.data->UserID, lobby,
      [self](const MatchInfo& match) {
        if (!self) return;
        SetState(PlayState::INGAME);
        const std::string id = match.ID.value_or("");
        self->GetWorld().Prefs().SetString("CurrentMatchID", id);
        self->GetWorld().Log().Info("Start Session matchID {}", id);
      },
      [self](const APIError& error) {
        // The session stays in BACKENDREGISTER; the failure is at least on record.
        if (self)
          self->GetWorld().Log().Error("Match registration failed: {} ({})", error.Detail.value_or(""), error.Code);
      });
}

engine::Task<void> SessionManager::WaitForDefineAllUserIDs() {
  for (;;) {
    bool all = true;
    for (const auto& p : PlayerManager::AllPlayers())
      if (p && !p->UserID) all = false;
    if (all) co_return;
    co_await engine::RealSeconds{1.0};
  }
}

void SessionManager::OnPlayStateChanged() {
  if (State() != PlayState::INGAME) return;
  engine::World& world = GetWorld();
  world.Log().Info("Start Game");
  if (auto* matchmaking = world.FindFirst<Lobby::MatchmakingPage>(true)) matchmaking->Done();
  if (auto* loading = Game::UI::LoadingCanvas::Instance()) loading->Hide();
  Game::UI::PageManager::HideAllPages();
  if (auto* level = world.FindFirst<LevelManager>(true)) level->Activate();
  // StartSession may send remote calls that run at once; iterate over a copy.
  const auto players = PlayerManager::AllPlayers();
  for (const auto& p : players)
    if (p) p->StartSession();
  CallLater(&SessionManager::AddFirstExperience, 5.0f);
}

void SessionManager::AddFirstExperience() {
  if (!HasStateAuthority()) return;
  if (auto* experience = GetWorld().FindFirst<ExperienceSystem>(true))
    experience->AddExperience(experience->Level.Get() * experience->experienceFactor);
}

void SessionManager::OnConnectRequest(net::SessionRunner& runner, net::ConnectRequest& request,
                                      std::span<const uint8_t> /*token*/) {
  if (runner.Session().isOpen) return;
  GetWorld().Log().Error("Reject user");
  request.Refuse();
}

}  // namespace Sources::Network
