/*
 * Carries a networked session from its spawn to the start of play. On the state authority, OnSpawn
 * asks for the level and OnTick brings in bots while matchmaking; StartSession then closes the
 * session and runs a coroutine that waits for user ids and registers the match. The coroutine ends
 * either by writing INGAME or through AbandonRegistration, which goes back to matchmaking. The
 * play state is replicated, and its change hook, not the coroutine, opens the level and starts the
 * players. Static access to the state goes through the instance slot that OnSpawn fills.
 */
#include "game/session/session_manager.h"

#include <memory>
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
#include "game/ui/line_info.h"
#include "game/ui/loading_canvas.h"
#include "game/ui/matchmaking_page.h"
#include "game/ui/page_manager.h"
#include "net/runner.h"

namespace Sources::Network {

namespace {

struct SessionStatics {
  double botWaitSeconds = 3.0;
};

// A manager can be in the slot while its network object is missing or not valid, so State and
// SetState touch the replicated field only after this test.
bool Usable(const SessionManager* s) {
  if (!s) return false;
  const net::NetObject* object = s->GetNetObject();
  return object && object->IsValid();
}
}  // namespace

// The switch has no default: a number outside the enum, such as 7 cast to PlayState, drops out of
// it and yields "UNKNOWN".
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

void SessionManager::SetBotWaitSeconds(engine::World& world, double seconds) {
  world.Statics<SessionStatics>().botWaitSeconds = seconds;
}

double SessionManager::BotWaitSeconds(engine::World& world) { return world.Statics<SessionStatics>().botWaitSeconds; }

SessionManager* SessionManager::instance() { return engine::InstanceSlot<SessionManager>::Get(); }

PlayState SessionManager::State() {
  SessionManager* s = instance();
  return Usable(s) ? s->networkedPlayState.Get() : PlayState::MATCHMAKING;
}

void SessionManager::SetState(PlayState state) {
  SessionManager* s = instance();
  if (Usable(s)) s->networkedPlayState = state;
}

// The slot is filled first because State() further down reads the play state through it.
void SessionManager::OnSpawn() {
  engine::InstanceSlot<SessionManager>::Set(GetWorld(), this);
  if (HasStateAuthority()) {
    net::SessionRunner* runner = Runner();
    runner->AddCallbackTarget(this);
    if (LevelController* levels = LevelController::Instance())
      LoadLevel(levels->CurrentLevelBuildIndex());
    else
      GetWorld().Log().Error("SessionManager: no level controller, no level to load");
    // With the default wait of 3 and a spawn at simulation time 10, OnTick lets the first bot in
    // on the first tick later than 13.
    _nextBotTime = runner->SimulationTime() + BotWaitSeconds(GetWorld());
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

// Nothing here moves _nextBotTime on, so once the wait is over SpawnPlayerBot is called on each
// further tick until the state leaves MATCHMAKING.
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
  // Set before the routine starts and not reset in this class, so one manager object registers at
  // most one match.
  _sessionStarted = true;
  StartRoutine(StartSessionRoutine());
}

// Runs in stages: close the session, collect user ids, then either follow a replay into play or
// register the match. The id wait, the replay wait and the registration wait have a full
// registerTimeoutSeconds each.
engine::Routine SessionManager::StartSessionRoutine() {
  net::SessionRunner* runner = Runner();
  // Closing comes before the first wait, so that OnConnectRequest turns newcomers away while the
  // ids are collected and the player list is sent.
  runner->SetSessionOpen(false);
  runner->SetSessionVisible(false);
  SetState(PlayState::BACKENDREGISTER);
  engine::World& world = GetWorld();
  const auto now = [this] { return GetWorld().Time().RealTime(); };
  double deadline = now() + registerTimeoutSeconds;

  // Null entries are passed over, and an empty player list counts as identified.
  const auto allIdentified = [] {
    for (const auto& p : PlayerManager::AllPlayers())
      if (p && !p->UserID) return false;
    return true;
  };
  // Polled every second, like WaitForDefineAllUserIDs, but not for ever.
  while (!allIdentified()) {
    // The deadline is tested between one-second sleeps, so giving up can come up to about a second
    // after it has passed.
    if (now() >= deadline) {
      AbandonRegistration("a player's user id did not arrive");
      co_return;
    }
    co_await engine::RealSeconds{1.0};
  }

  // A replayed match was registered when it was recorded (the players' accounts need not exist on
  // the backend the replay runs with); it enters play where the recording did, after the same
  // set-up ticks.
  if (runner->IsReplaying()) {
    // The deadline starts afresh: if the ids took 20 of 30 seconds, the replay still gets 30. The
    // loop fetches the runner again on each pass because it may be gone after a wait.
    deadline = now() + registerTimeoutSeconds;
    // (A stream that marks no entry into play is in play from its start.)
    for (net::SessionRunner* r = Runner(); !r || !(r->ReplayAtPlay() || r->ReplayInPlay()); r = Runner()) {
      if (!r || r->ReplayFinished() || now() >= deadline) {
        AbandonRegistration("the replayed stream does not enter play");
        co_return;
      }
      co_await engine::NextFrame{};
    }
    world.Log().Info("Start Session: a replay registers no match");
    world.Prefs().SetString("CurrentMatchID", "");
    SetState(PlayState::INGAME);
    co_return;
  }

  // No suspension lies between the last allIdentified() check and this copy, so the ids are all
  // present. A new co_await in between would need the check repeated.
  std::vector<LobbyInfo> lobby;
  for (const auto& p : PlayerManager::AllPlayers())
    if (p) lobby.push_back(LobbyInfo{p->UserID});

  auto* matches = world.FindFirst<LobbyManager>(true);
  AccountManager* account = AccountManager::Instance();
  if (!matches || !account || !account->model.data || !account->model.data->UserID) {
    world.Log().Error("StartSession: no match service or signed-in account; the match cannot be registered");
    AbandonRegistration("no match service or signed-in account");
    co_return;
  }
  // The answer can arrive after this routine has timed out and ended, so the callbacks share
  // ownership of the flags and hold an engine reference instead of pointing at the routine's
  // locals.
  engine::Ref<SessionManager> self(this);
  auto answered = std::make_shared<bool>(false);
  auto failure = std::make_shared<std::string>();
  matches->RegisterMatch(
      *account->model.data->UserID, lobby,
      [self, answered](const MatchInfo& match) {
        *answered = true;
        // Drops a late success: with a 30 second limit, an answer after 31 seconds finds
        // _abandoned set and must not put a session that is being left into play.
        if (!self || self->_abandoned) return;
        SetState(PlayState::INGAME);
        const std::string id = match.ID.value_or("");
        self->GetWorld().Prefs().SetString("CurrentMatchID", id);
        self->GetWorld().Log().Info("Start Session matchID {}", id);
      },
      [self, answered, failure](const APIError& error) {
        *answered = true;
        *failure = error.Detail.value_or("") + " (" + std::to_string(error.Code) + ")";
        if (self)
          self->GetWorld().Log().Error("Match registration failed: {} ({})", error.Detail.value_or(""), error.Code);
      });
  deadline = now() + registerTimeoutSeconds;
  while (!*answered && now() < deadline) co_await engine::NextFrame{};
  // An empty failure string means success here. The error callback writes at least the code, so an
  // error 500 without detail still gives " (500)".
  if (!*answered) {
    AbandonRegistration("the match service did not answer the registration");
  } else if (!failure->empty()) {
    AbandonRegistration("the match registration failed: " + *failure);
  }
}

// The latch is set before the relaunch, so a second call does nothing and a registration answer
// that comes in later is ignored.
void SessionManager::AbandonRegistration(const std::string& why) {
  if (_abandoned) return;
  _abandoned = true;
  engine::World& world = GetWorld();
  world.Log().Warning("Match registration abandoned: {}; matchmaking again", why);
  Utility::LineInfo::LineInfoManager::Show("Could not start the match; looking for another one",
                                           MultiplayerManager::kSessionEndedMessageSeconds);
  if (MultiplayerManager* manager = MultiplayerManager::Instance())
    manager->ReLaunch(Runner() && Runner()->IsSinglePlayer());
  else
    world.Log().Error("No multiplayer manager to matchmake again");
}

// The call targets all peers, so the flag is set on the host's own multiplayer manager as well.
void SessionManager::OnHostMatchEnded() {
  if (MultiplayerManager* manager = MultiplayerManager::Instance()) manager->HostMatchEnded = true;
}

// The latch keeps the remote call to one per manager, however often the match end is reported.
void SessionManager::OnMatchEnded() {
  if (HasStateAuthority() && GetNetObject() && GetNetObject()->IsValid() && !_hostMatchEndSent) {
    _hostMatchEndSent = true;
    RPC_HostMatchEnded();
  }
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

// Acts on the entry into INGAME and ignores other changes. The level is activated before the
// players' StartSession runs.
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

// Scheduled by the change hook without regard to authority, so the check here is what keeps
// clients from granting it too. The amount is level times factor: level 2 with a factor of 50
// gives 100.
void SessionManager::AddFirstExperience() {
  if (!HasStateAuthority()) return;
  if (auto* experience = GetWorld().FindFirst<ExperienceSystem>(true))
    experience->AddExperience(experience->Level.Get() * experience->experienceFactor);
}

// OnSpawn registers these callbacks for the state authority alone. While the session is open the
// request is left untouched; once StartSessionRoutine has closed it, the request is refused.
void SessionManager::OnConnectRequest(net::SessionRunner& runner, net::ConnectRequest& request,
                                      std::span<const uint8_t> /*token*/) {
  if (runner.Session().isOpen) return;
  GetWorld().Log().Error("Reject user");
  request.Refuse();
}

}  // namespace Sources::Network
