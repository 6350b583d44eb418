/*
 * Carries a session runner from a start request through to shutdown, and routes the transport
 * events that come in between. A start either goes through the session service or straight to a
 * transport; hosts and single players end up in BeginHosting, while a client stays in Starting and
 * says hello once its connection opens. On the host, an incoming connection becomes an unjoined
 * peer, and HandleHello turns it into a player or refuses it. The _state field decides which calls
 * and events still count, and ShutdownNow postpones a shutdown requested during an update.
 * Callbacks may destroy or stop the runner, so several paths hold a Ref to it and check the state
 * again afterwards.
 */
#include "net/runner.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "engine/random.h"
#include "engine/scene_object.h"
#include "net/config_hash.h"
#include "net/relay_wire.h"
#include "net/scene_manager.h"
#include "net/service_transport.h"
#include "net/runner_detail.h"

namespace net {

using namespace runner_detail;

// --- Start and shutdown -----------------------------------------------------------------------

engine::Task<StartResult> SessionRunner::Start(SessionArgs args) {
  // The task is taken before anything can fail, so the caller gets the outcome through it in each
  // case. Only an Idle runner accepts a start. A start that fails further down goes through
  // FailStart and leaves Idle behind, so another attempt needs a fresh runner.
  auto source = std::make_shared<engine::TaskSource<StartResult>>(&GetWorld());
  auto task = source->GetTask();
  if (_state != State::Idle) {
    source->SetResult(StartResult{false, ShutdownReason::InvalidArguments, "the runner was already started"});
    return task;
  }
  // Stored before the first check below because FailStart reports through _link.startDone.
  _link.startDone = source;
  TakeStartArgs(args);
  if (const std::string_view fault = SessionArgsFault(); !fault.empty()) {
    FailStart(ShutdownReason::InvalidArguments, ConnectFailReason::None, std::string(fault));
    return task;
  }
  _sceneManager = args.sceneManager;
  // This back pointer is cleared again in CarryOutShutdown, which FailStart also leads to.
  if (_sceneManager) _sceneManager->_runner = this;
  if (args.connectionToken.size() > wire::kMaxTokenBytes) {
    FailStart(ShutdownReason::InvalidArguments, ConnectFailReason::None, "the connection token is too long");
    return task;
  }
  if (args.replay) {
    if (_mode != SessionMode::Host && _mode != SessionMode::SinglePlayer) {
      FailStart(ShutdownReason::InvalidArguments, ConnectFailReason::None, "only a host or a single player replays");
      return task;
    }
    // No transport: every player, input and call comes from the stream, the host's own join too.
    _transport = nullptr;
    _link.viaService = false;
    _replay = std::make_unique<Replay>();
    _replay->record = std::move(args.replay);
    _replay->beforeOwnCall = std::move(args.beforeOwnCall);
    _replay->onDiverged = std::move(args.onDiverged);
    // A record without a play marker counts as in play from the start.
    _replay->inPlay = !_replay->record->MarksPlay();
    BeginStarting();
    BeginHosting();
    // Must come after BeginHosting, which sets this flag; left set, the host's join would happen a
    // second time beside the one in the stream.
    _link.pendingHostJoin = false;
    _replay->endOfFrameHook = GetWorld().AddFrameHook(engine::FramePhase::EndOfFrame, [this] { ReplayOwnCalls(); });
    return task;
  }
  _link.token = args.connectionToken;
  BeginStarting();
  if (_link.viaService) {
    StartThroughService();
  } else {
    StartDirect(!args.address.empty() ? args.address : _session.name);
  }
  return task;
}

// Copies the arguments into the runner without judging them; SessionArgsFault reads the result, so
// this has to run first.
void SessionRunner::TakeStartArgs(const SessionArgs& args) {
  _mode = args.mode;
  _session = {};
  _session.properties = args.properties;
  // The host counts as a player, so the limit is at least 1. A requested count of 0 becomes 1, and
  // a host with that limit refuses each client because its own player already fills the session.
  _session.maxPlayers = std::max(1, args.playerCount);
  _session.name = args.sessionName.value_or("");
  _transport = args.transport;
  // Outside single player, passing no transport means using the service, so a direct host or
  // client start can rely on _transport being set.
  _link.viaService = _mode != SessionMode::SinglePlayer &&
                     (std::dynamic_pointer_cast<::net::ServiceTransport>(_transport) != nullptr || !_transport);
  // Through the service, the service makes up a name for an unnamed session.
  if (_session.name.empty() && _mode != SessionMode::Client && !_link.viaService) {
    // The number is padded to eight hex digits: a draw of 255 gives "session-000000ff". The draw
    // comes before BeginHosting reseeds the generator, so it is not part of the seeded sequence.
    _session.name = fmt::format("session-{:08x}", static_cast<uint32_t>(GetWorld().Random().Range(0, 0x7FFFFFFF)));
  }
}

// Returns an empty view when the arguments are acceptable. The messages are string literals, so
// the view stays valid after the call. An unnamed session passes here; the start paths decide
// whether their mode needs a name.
std::string_view SessionRunner::SessionArgsFault() const {
  if (_link.viaService && !_session.name.empty() && !relay_wire::ValidSessionName(_session.name))
    return "the session name is not valid";
  if (_link.viaService && _session.maxPlayers > relay_wire::kMaxPlayerLimit) return "the player count is too high";
  if (_session.name.size() > wire::kMaxSessionName || _session.properties.size() > wire::kMaxProperties)
    return "the session name or properties are too long";
  for (const auto& [name, value] : _session.properties) {
    // Peers refuse a name with a NUL in it.
    if (name.empty() || name.size() > wire::kMaxPropertyName || name.find('\0') != std::string::npos)
      return "a session property name is empty, too long or holds a NUL";
  }
  return {};
}

// Shared by live and replayed starts. The hooks capture this, so they must be removed before the
// runner goes away; CarryOutShutdown and OnDestroyed both do so, with 0 standing for no hook.
void SessionRunner::BeginStarting() {
  _state = State::Starting;
  _link.startedAt = GetWorld().Time().RealTime();
  GetWorld().Statics<RunnerStatics>().current = this;
  _updateHook = GetWorld().AddFrameHook(engine::FramePhase::RunnerUpdate, [this] { Update(); });
  _renderHook = GetWorld().AddFrameHook(engine::FramePhase::Render, [this] { RenderUpdate(); });
}

void SessionRunner::StartThroughService() {
  // With no transport given, this picks up the service connection a lobby join may already have
  // opened.
  if (!_transport) _transport = ServiceForUse();
  if (!_transport) {
    return FailStart(ShutdownReason::InvalidArguments, ConnectFailReason::None, "no session service transport");
  }
  // The static cast holds because this path is taken only when the given transport passed the
  // dynamic cast, or when ServiceForUse just supplied it.
  _link.service = std::static_pointer_cast<::net::ServiceTransport>(_transport);
  const std::optional<std::string> name =
      _session.name.empty() ? std::nullopt : std::optional<std::string>(_session.name);
  switch (_mode) {
    case SessionMode::Host:
      _link.service->Host(name, _session.properties, _session.maxPlayers, _session.isOpen, _session.isVisible);
      break;
    case SessionMode::Client:
      if (!name) {
        return FailStart(ShutdownReason::InvalidArguments, ConnectFailReason::None, "joining needs a session name");
      }
      _link.service->Join(*name);
      break;
    default:
      // Host-or-client leaves the choice to the service. The mode stays undecided until a Hosting
      // or Joined event reaches HandleServiceEvent.
      _link.service->HostOrJoin(name, _session.properties, _session.maxPlayers);
      break;
  }
  GetWorld().Log().Info("Asking the session service for session {}", name.value_or("(any)"));
}

// Host and single player leave the switch and begin at once. A client returns early and remains in
// Starting, since its start depends on the host's answer.
void SessionRunner::StartDirect(const std::string& address) {
  switch (_mode) {
    case SessionMode::SinglePlayer:
      break;
    case SessionMode::Host:
      if (!_transport->Listen(address)) {
        return FailStart(ShutdownReason::ServerInRoom, ConnectFailReason::None,
                         "a session of that name is already hosted");
      }
      break;
    case SessionMode::Client:
      if (address.empty()) {
        return FailStart(ShutdownReason::InvalidArguments, ConnectFailReason::None, "joining needs a session name");
      }
      // HandleEventFromHost compares each event with this id and ignores other connections.
      _link.host = _transport->Connect(address);
      GetWorld().Log().Info("Connecting to session {}", address);
      return;
    case SessionMode::HostOrClient:
      return FailStart(ShutdownReason::InvalidArguments, ConnectFailReason::None,
                       "host-or-client needs the session service to find a session");
  }
  BeginHosting();
}

// Requires the mode to be settled as host or single player. The state, player list and seed are in
// place before the start task completes, so whoever waits on it finds a running session.
void SessionRunner::BeginHosting() {
  // Single player and host run at once; the host's own player joins in the first update.
  _state = State::Running;
  _localPlayer = PlayerSlot::Host();
  _session.playerCount = 1;
  _players = {PlayerSlot::Host()};
  _playEntered = false;
  // A replay takes the recorded seed so that the world's random draws repeat; a live session draws
  // a new one and hands it to the recorder. A replay is not recorded again.
  _sessionSeed = _replay ? _replay->record->seed : GetWorld().Random().Next();
  GetWorld().Random().Seed(_sessionSeed);
  if (_recorder && !_replay) _recorder->Begin(_sessionSeed);
  GetWorld().Log().Info("Session {} started as {}", _session.name,
                        _mode == SessionMode::Host ? "host" : "single player");
  _link.pendingHostJoin = true;
  // Moving the source out leaves _link.startDone null, so a later shutdown cannot complete the
  // same start twice.
  if (auto done = std::move(_link.startDone)) done->SetResult(StartResult{true, ShutdownReason::Ok, ""});
}

// Reports a failed start and then shuts the runner down. OnConnectFailed goes out just for clients
// and service starts, and only with a concrete reason; argument faults pass None and show up in
// the result alone.
void SessionRunner::FailStart(ShutdownReason reason, ConnectFailReason fail, std::string message) {
  GetWorld().Log().Warning("Session start failed ({}): {}", ShutdownReasonName(reason), message);
  if ((_mode == SessionMode::Client || _link.viaService) && fail != ConnectFailReason::None) {
    ForEachTarget([&](SessionCallbacks& t) { t.OnConnectFailed(*this, fail); });
  }
  // Completed before ShutdownNow so the caller receives the full message. Otherwise
  // CarryOutShutdown would find the source still pending and answer with the bare reason name.
  if (auto done = std::move(_link.startDone)) done->SetResult(StartResult{false, reason, std::move(message)});
  ShutdownNow(reason, false);
}

engine::Task<void> SessionRunner::Shutdown(ShutdownReason reason, bool destroyRunnerObject) {
  auto source = std::make_shared<engine::TaskSource<void>>(&GetWorld());
  auto task = source->GetTask();
  // Inside an update the teardown is postponed, so the task is queued and completes when
  // CarryOutShutdown runs. Outside one, the work is finished before this method returns.
  if (_state == State::Ending || (_updateDepth > 0 && Live())) {
    ShutdownNow(reason, destroyRunnerObject);
    _link.shutdownDone.push_back(source);
    return task;
  }
  if (_state == State::Shutdown || _state == State::Idle) {
    // A runner that never started can still hold a lobby connection, so its joins, hook and
    // service are wound up here without the full teardown. If it is already shut down, the task
    // simply completes.
    if (_state == State::Idle) {
      _state = State::Shutdown;
      FinishLobbyJoins(false);
      if (_link.lobbyHook) GetWorld().RemoveFrameHook(_link.lobbyHook);
      _link.lobbyHook = 0;
      if (_link.service) {
        _link.service->Close();
        Linger(GetWorld(), _link.service);
      }
      ForEachTarget([&](SessionCallbacks& t) { t.OnShutdown(*this, reason); });
      if (destroyRunnerObject && !Owner().IsDestroying()) GetWorld().Destroy(&Owner());
    }
    source->SetResult();
    return task;
  }
  ShutdownNow(reason, destroyRunnerObject);
  source->SetResult();
  return task;
}

// The entry point for ending a session from any state. It may return with the session merely
// marked as Ending, so callers must not assume the teardown has happened.
void SessionRunner::ShutdownNow(ShutdownReason reason, bool destroyRunnerObject) {
  if (_state == State::Shutdown) return;
  if (_state == State::Ending) {
    // The first reason stands, while the destroy requests add up: a first call with false and a
    // second with true destroys the object.
    _endingDestroys = _endingDestroys || destroyRunnerObject;
    return;
  }
  // Tearing down here would pull objects and peers out from under the update that is still on the
  // stack, so the request is only noted.
  if (_updateDepth > 0 && Live()) {
    _state = State::Ending;
    _endingReason = reason;
    _endingDestroys = destroyRunnerObject;
    return;
  }
  CarryOutShutdown(reason, destroyRunnerObject);
}

void SessionRunner::CarryOutShutdown(ShutdownReason reason, bool destroyRunnerObject) {
  if (_state == State::Shutdown) return;
  const bool wasIdle = _state == State::Idle;
  // Set before any callback or completion runs, so a nested shutdown request returns early instead
  // of repeating the teardown.
  _state = State::Shutdown;
  // A shutdown asked for inside a tick or a re-simulation leaves them unfinished.
  _inTick = false;
  _resimulating = false;
  auto& world = GetWorld();
  if (!wasIdle) world.Log().Info("Session {} shut down: {}", _session.name, ShutdownReasonName(reason));
  if (_transport) {
    std::vector<uint8_t> bytes;
    // A departing client reports an ordinary leave, while a host tells its peers that the host has
    // left.
    const int32_t peerReason = static_cast<int32_t>(_mode == SessionMode::Client ? ShutdownReason::Ok : ShutdownReason::HostLeft);
    wire::Encode(wire::Bye{peerReason}, bytes);
    if (_mode == SessionMode::Client) {
      if (_link.host) _transport->Send(_link.host, Channel::Control, bytes);
    } else {
      for (auto& p : _peers) _transport->Send(p->connection, Channel::Control, bytes);
    }
    // The goodbye was just handed to Send, so it gets one service pass before the transport
    // closes.
    _transport->Service();
    _transport->Close();
    Linger(world, _transport);
  }
  FinishLobbyJoins(false);
  // Every network object goes, in reverse attach order.
  std::vector<NetObject*> objects = Objects();
  // Walks a separate vector, so the runner's own list can change during Detach.
  for (auto it = objects.rbegin(); it != objects.rend(); ++it) Detach(**it, true);
  _objects.clear();
  _orderDirty = true;
  if (_sceneManager) {
    // The scene manager is shut down while its runner pointer is still set; only then is the link
    // cut.
    _sceneManager->Shutdown(*this);
    _sceneManager->_runner = nullptr;
  }
  if (_updateHook) world.RemoveFrameHook(_updateHook);
  if (_renderHook) world.RemoveFrameHook(_renderHook);
  // Zeroed so that OnDestroyed does not remove the same hooks again.
  _updateHook = _renderHook = 0;
  if (_replay && _replay->endOfFrameHook) world.RemoveFrameHook(_replay->endOfFrameHook);
  if (_replay) _replay->endOfFrameHook = 0;
  // Another runner may have started since and become current, so the entry is cleared only if it
  // still points here.
  if (world.Statics<RunnerStatics>().current == this) world.Statics<RunnerStatics>().current = nullptr;
  // Reached with a source only if the session is shut down while its start is still pending.
  if (auto done = std::move(_link.startDone)) done->SetResult(StartResult{false, reason, ShutdownReasonName(reason)});
  ForEachTarget([&](SessionCallbacks& t) { t.OnShutdown(*this, reason); });
  _peers.clear();
  _frames.DropFrames();
  _held.Clear();
  // The list is emptied before the tasks complete, so code resumed by one of them cannot disturb
  // the loop.
  auto waiting = std::move(_link.shutdownDone);
  _link.shutdownDone.clear();
  for (auto& done : waiting) done->SetResult();
  if (destroyRunnerObject && !Owner().IsDestroying()) world.Destroy(&Owner());
}

// Finishes a postponed shutdown with its stored reason, or ends a live session with Ok. Both pass
// false because the object is already going. The hooks are handled again below for a runner that
// was idle and had only its lobby hook.
void SessionRunner::OnDestroyed() {
  if (_state == State::Ending) {
    CarryOutShutdown(_endingReason, false);
  } else if (Live()) {
    CarryOutShutdown(ShutdownReason::Ok, false);
  }
  auto& world = GetWorld();
  if (_link.lobbyHook) world.RemoveFrameHook(_link.lobbyHook);
  _link.lobbyHook = 0;
  if (_updateHook) world.RemoveFrameHook(_updateHook);
  if (_renderHook) world.RemoveFrameHook(_renderHook);
  _updateHook = _renderHook = 0;
  if (world.Statics<RunnerStatics>().current == this) world.Statics<RunnerStatics>().current = nullptr;
}

// --- Session header -------------------------------------------------------------------------

wire::SessionHeader SessionRunner::HeaderOfSession() const {
  // Used for the welcome and for later broadcasts, so a joining player and the existing ones get
  // the same fields.
  wire::SessionHeader h;
  h.name = _session.name;
  for (const auto& [name, value] : _session.properties) h.properties.push_back({name, value});
  h.playerCount = _session.playerCount;
  h.maxPlayers = _session.maxPlayers;
  h.open = _session.isOpen;
  h.visible = _session.isVisible;
  return h;
}

void SessionRunner::BroadcastSessionHeader() {
  // Only a host with a transport has anyone to tell; a replaying host has none. Unjoined peers are
  // skipped, as their first header comes inside the welcome.
  if (!_transport || _mode != SessionMode::Host) return;
  std::vector<uint8_t> bytes;
  wire::Encode(HeaderOfSession(), bytes);
  for (auto& p : _peers)
    if (p->joined) _transport->Send(p->connection, Channel::Control, bytes);
}

void SessionRunner::SetSessionOpen(bool open) {
  if (!IsServer()) return;
  _session.isOpen = open;
  // The service takes both flags together, so the unchanged one is sent along.
  if (_link.viaService) _link.service->UpdateSession(_session.isOpen, _session.isVisible);
  BroadcastSessionHeader();
}

void SessionRunner::SetSessionVisible(bool visible) {
  if (!IsServer()) return;
  _session.isVisible = visible;
  if (_link.viaService) _link.service->UpdateSession(_session.isOpen, _session.isVisible);
  BroadcastSessionHeader();
}

// --- Session service ------------------------------------------------------------------------

void SessionRunner::SetServiceTransport(std::shared_ptr<::net::ServiceTransport> service) {
  // Ignored once the runner has left Idle, so a session in progress keeps its service.
  if (_state == State::Idle) _link.service = std::move(service);
}

std::shared_ptr<::net::ServiceTransport> SessionRunner::ServiceForUse() {
  // A service is reused until it is lost, which lets a lobby join and a later start share one
  // connection. A lost one is replaced, so callers should use the returned pointer or read
  // _link.service afresh.
  if (_link.service && !_link.service->IsLost()) return _link.service;
  _link.service = MakeUdpServiceTransport(_settings.serviceAddress, _settings.netConditions);
  return _link.service;
}

engine::Task<bool> SessionRunner::JoinLobby() {
  auto source = std::make_shared<engine::TaskSource<bool>>(&GetWorld());
  auto task = source->GetTask();
  if (_state == State::Shutdown || !ServiceForUse()) {
    source->SetResult(false);
    return task;
  }
  // The time of the request is kept for ExpireLobbyJoins. Several joins may wait together, and the
  // next session list answers them all.
  _link.lobbyJoins.push_back({source, GetWorld().Time().RealTime()});
  _link.service->JoinLobby();
  // Before a start, the lobby has a loop of its own; afterwards the runner's update serves it.
  if (_state == State::Idle && !_link.lobbyHook)
    _link.lobbyHook = GetWorld().AddFrameHook(engine::FramePhase::RunnerUpdate, [this] { LobbyUpdate(); });
  return task;
}

void SessionRunner::FinishLobbyJoins(bool joined) {
  // Completing a join may lead to another JoinLobby call; that entry lands in the emptied member
  // list, not in the one being walked.
  auto joins = std::move(_link.lobbyJoins);
  _link.lobbyJoins.clear();
  for (auto& j : joins) j.done->SetResult(joined);
}

void SessionRunner::LobbyUpdate() {
  // Once the runner leaves Idle, the lobby loop removes its own hook and the runner's update takes
  // over.
  if (_state != State::Idle || !_link.service) {
    GetWorld().RemoveFrameHook(_link.lobbyHook);
    _link.lobbyHook = 0;
    return;
  }
  // A session list callback may destroy the runner or start it, so both conditions are tested
  // before each poll and again after the loop.
  engine::Ref<SessionRunner> self(this);
  _link.service->Service();
  TransportEvent ev;
  while (self && _state == State::Idle && _link.service->Poll(ev)) {
    if (ev.kind == TransportEvent::Kind::Session) HandleServiceEvent(_link.service->TakeSessionEvent());
  }
  if (!self || _state != State::Idle) return;
  ExpireLobbyJoins();
  _link.service->Service();
}

void SessionRunner::ExpireLobbyJoins() {
  const double now = GetWorld().Time().RealTime();
  // Joins are appended in time order, so the front one has waited longest, and its time-out fails
  // the whole list. With a limit of 10 and joins at 0 and 8, both fail just after 10.
  if (!_link.lobbyJoins.empty() && now - _link.lobbyJoins.front().since > _settings.connectTimeout) {
    GetWorld().Log().Warning("The session service did not answer the lobby join");
    FinishLobbyJoins(false);
  }
}

// Applies the service's answers to the current state. Answers to a start count only while
// Starting, so a late one cannot restart or redirect a session that has moved on.
void SessionRunner::HandleServiceEvent(ServiceEvent&& e) {
  auto& log = GetWorld().Log();
  engine::Ref<SessionRunner> self(this);
  switch (e.kind) {
    case ServiceEvent::Kind::SessionList:
      ForEachTarget([&](SessionCallbacks& t) { t.OnSessionListUpdated(*this, e.sessions); });
      if (self) FinishLobbyJoins(true);
      return;
    case ServiceEvent::Kind::Hosting:
      if (_state != State::Starting || _mode == SessionMode::Client) return;
      // Settles a host-or-client start as host, and must precede BeginHosting, which logs by mode.
      // The Joined case below settles the other way.
      _mode = SessionMode::Host;
      // The flags stay this peer's: the relay's answer predates an update sent after the request.
      _session.name = e.session.name;
      _session.maxPlayers = e.session.maxPlayers;
      return BeginHosting();
    case ServiceEvent::Kind::Joined:
      if (_state != State::Starting || _mode == SessionMode::Host) return;
      _mode = SessionMode::Client;
      _link.host = e.host;
      _session.name = e.session.name;
      log.Info("Connecting to session {} through the session service", _session.name);
      return;  // the host's connection follows, and the handshake with it
    case ServiceEvent::Kind::Failed:
      if (_state == State::Starting) FailStart(e.reason, ConnectFailFor(e.reason), e.text);
      return;
    case ServiceEvent::Kind::Ended:
    case ServiceEvent::Kind::Lost:
      // Losing the service means no session list will come, so waiting joins fail now. A session
      // that merely ended leaves them waiting.
      if (e.kind == ServiceEvent::Kind::Lost) FinishLobbyJoins(false);
      if (_state == State::Starting) {
        FailStart(e.reason, ConnectFailFor(e.reason),
                  e.text.empty() ? fmt::format("the session ended: {}", ShutdownReasonName(e.reason)) : e.text);
      } else if (_state == State::Running) {
        if (_mode == SessionMode::Client) ForEachTarget([&](SessionCallbacks& t) { t.OnDisconnectedFromServer(*this); });
        // The callbacks above may have destroyed the runner or shut it down already, so both are
        // checked before ending it here.
        if (self && _state == State::Running) ShutdownNow(e.reason, false);
      }
      return;
  }
}

// --- Transport ----------------------------------------------------------------------------------

SessionRunner::Peer* SessionRunner::PeerBySlot(PlayerSlot slot) const {
  // Peers that have not joined are skipped, because their slot has not been assigned yet.
  for (auto& p : _peers)
    if (p->joined && p->slot == slot) return p.get();
  return nullptr;
}

SessionRunner::Peer* SessionRunner::PeerByConnection(ConnectionId connection) {
  for (auto& p : _peers)
    if (p->connection == connection) return p.get();
  return nullptr;
}

void SessionRunner::Malformed(std::string_view what, wire::DecodeError error) {
  // Only counts and logs; whether the sender is also disconnected is up to the caller, as in
  // HandleHello.
  ++_stats.malformedDropped;
  GetWorld().Log().Warning("Dropped a malformed {} ({}); {} dropped so far", what, wire::DecodeErrorName(error),
                           _stats.malformedDropped);
}

void SessionRunner::ServiceTransport() {
  if (!_transport) return;
  _transport->Service();
  engine::Ref<SessionRunner> self(this);
  TransportEvent ev;
  // Handling one event can destroy the runner or end the session, so the remaining events are
  // polled only while it is still starting or running.
  while (self && (_state == State::Running || _state == State::Starting) && _transport->Poll(ev)) {
    if (ev.kind == TransportEvent::Kind::Session) {
      if (_link.viaService) HandleServiceEvent(_link.service->TakeSessionEvent());
      continue;
    }
    if (_mode == SessionMode::HostOrClient) continue;  // nothing but the service's answer yet
    if (_mode == SessionMode::Client) {
      HandleEventFromHost(ev);
    } else {
      HandleEventFromClient(ev);
    }
  }
  if (!self || _mode != SessionMode::Host || _state != State::Running) return;
  CloseUnjoinedConnections();
}

void SessionRunner::HandleEventFromHost(const TransportEvent& ev) {
  if (ev.connection != _link.host) return;
  switch (ev.kind) {
    case TransportEvent::Kind::Connected:
      return SendHello();
    case TransportEvent::Kind::Disconnected:
      // Losing the connection before the welcome is a failed start; after it, the host has left a
      // session in progress, and the callbacks hear of it before the shutdown.
      if (!_link.welcomed) {
        FailStart(ShutdownReason::GameNotFound, ConnectFailReason::NoHost, "no host answered at that address");
      } else {
        engine::Ref<SessionRunner> self(this);
        ForEachTarget([&](SessionCallbacks& t) { t.OnDisconnectedFromServer(*this); });
        if (self) ShutdownNow(ShutdownReason::HostLeft, false);
      }
      return;
    case TransportEvent::Kind::Data:
      return HandleClientMessage(ev.channel, ev.data);
    case TransportEvent::Kind::Session:
      return;
  }
}

void SessionRunner::SendHello() {
  wire::Hello hello;
  // The host computes the same hash from its own world and tick rate and refuses a client whose
  // value differs.
  hello.configHash = ComputeConfigHash(GetWorld(), _settings.tickRate);
  hello.token = _link.token;
  std::vector<uint8_t> bytes;
  wire::Encode(hello, bytes);
  _transport->Send(_link.host, Channel::Control, bytes);
}

void SessionRunner::HandleEventFromClient(const TransportEvent& ev) {
  switch (ev.kind) {
    case TransportEvent::Kind::Connected: {
      // A new connection is not yet a player: it has no slot and counts towards no limit until its
      // hello is accepted. The time noted here starts the clock for CloseUnjoinedConnections.
      auto p = std::make_unique<Peer>();
      p->connection = ev.connection;
      p->connectedAt = GetWorld().Time().RealTime();
      _peers.push_back(std::move(p));
      return;
    }
    case TransportEvent::Kind::Disconnected: {
      Peer* p = PeerByConnection(ev.connection);
      if (!p) return;
      // Copied out first, because erasing the peer destroys the object p points to. A peer that
      // never joined disappears without a leave event.
      const bool joined = p->joined;
      const PlayerSlot slot = p->slot;
      std::erase_if(_peers, [&](const auto& q) { return q->connection == ev.connection; });
      if (joined) PlayerLeft(slot);
      return;
    }
    case TransportEvent::Kind::Data:
      if (Peer* p = PeerByConnection(ev.connection)) HandleHostMessage(*p, ev.channel, ev.data);
      return;
    case TransportEvent::Kind::Session:
      return;
  }
}

// Connections that never said hello, or were refused, are closed after the time-out.
void SessionRunner::CloseUnjoinedConnections() {
  const double now = GetWorld().Time().RealTime();
  // Ids are collected first, since erasing from _peers inside the loop over it would invalidate
  // the iteration. With a time-out of 10, a peer connected at 100 and still unjoined is closed on
  // the first pass after 110.
  std::vector<ConnectionId> stale;
  for (auto& p : _peers)
    if (!p->joined && now - p->connectedAt > _settings.connectTimeout) stale.push_back(p->connection);
  for (ConnectionId c : stale) {
    _transport->Disconnect(c);
    std::erase_if(_peers, [&](const auto& q) { return q->connection == c; });
  }
}

void SessionRunner::PlayerJoined(PlayerSlot slot) {
  // Recorded before the callbacks run, so whatever they record comes after the join itself.
  Record({.kind = RecordedEvent::Kind::Join, .slot = slot.id});
  GetWorld().Log().Info("Player {} joined session {}", slot.id, _session.name);
  ForEachTarget([&](SessionCallbacks& t) { t.OnPlayerJoined(*this, slot); });
}

void SessionRunner::PlayerLeft(PlayerSlot slot) {
  Record({.kind = RecordedEvent::Kind::Leave, .slot = slot.id});
  // The list and the count change before the broadcast, so the remaining players receive the new
  // number. The departed peer was already erased by the caller and is not sent to.
  std::erase(_players, slot);
  _session.playerCount = static_cast<int32_t>(_players.size());
  GetWorld().Log().Info("Player {} left session {}", slot.id, _session.name);
  BroadcastSessionHeader();
  ForEachTarget([&](SessionCallbacks& t) { t.OnPlayerLeft(*this, slot); });
}

// Decides whether a connection becomes a player: protocol, configuration and room first, then the
// game's callbacks, then the open flag. A peer that fails to decode is erased, so the reference
// must not be used after that branch.
void SessionRunner::HandleHello(Peer& peer, std::span<const uint8_t> data) {
  wire::Hello hello;
  if (auto e = wire::Decode(data, hello); e != wire::DecodeError::None) {
    Malformed("hello", e);
    _transport->Disconnect(peer.connection);
    std::erase_if(_peers, [&](const auto& q) { return q.get() == &peer; });
    return;
  }
  // A refused peer stays in the list without joining, so the refusal can reach it before the
  // time-out closes the connection.
  auto refuse = [&](ShutdownReason reason, std::string_view why) {
    GetWorld().Log().Warning("Refused a connection to session {}: {}", _session.name, why);
    std::vector<uint8_t> bytes;
    wire::Encode(wire::Refuse{static_cast<int32_t>(reason)}, bytes);
    _transport->Send(peer.connection, Channel::Control, bytes);
    peer.refused = true;
    // Through the service the refused peer's membership ends at once (it hears why after the refusal).
    if (_link.viaService) _link.service->Kick(peer.connection, reason);
  };
  if (hello.protocol != wire::kProtocolVersion) return refuse(ShutdownReason::ProtocolMismatch, "another protocol version");
  if (hello.configHash != ComputeConfigHash(GetWorld(), _settings.tickRate))
    return refuse(ShutdownReason::IncompatibleConfiguration,
                  "another configuration (tick rate, tick input record or network template layout)");
  // The count includes the host: with a limit of 4, the host and three clients fill the session
  // and a fourth client is refused.
  if (_session.playerCount >= _session.maxPlayers) return refuse(ShutdownReason::GameIsFull, "the session is full");
  // The callbacks see every request, a closed session's too (the game logs its refusals).
  ConnectRequest request{PlayerSlot(_nextSlot)};
  // The request shows the slot the peer would get. The number is used up only on acceptance, so
  // after a refusal the next request is offered the same one.
  ForEachTarget([&](SessionCallbacks& t) { t.OnConnectRequest(*this, request, hello.token); });
  // A callback may have ended the session, in which case nothing more is sent from here.
  if (_state != State::Running) return;
  if (request.Refused()) return refuse(ShutdownReason::ConnectionRefused, "refused by the host");
  if (!_session.isOpen) return refuse(ShutdownReason::GameClosed, "the session is closed");
  peer.slot = PlayerSlot(_nextSlot++);
  peer.joined = true;
  // Added before the welcome is built, so the header inside it already counts the new player.
  _players.push_back(peer.slot);
  _session.playerCount = static_cast<int32_t>(_players.size());
  wire::Welcome welcome;
  welcome.slot = peer.slot.id;
  welcome.tick = _tick;
  welcome.session = HeaderOfSession();
  std::vector<uint8_t> bytes;
  wire::Encode(welcome, bytes);
  _transport->Send(peer.connection, Channel::Control, bytes);
  // The peer is marked as joined by now, so it receives this broadcast too, after its welcome.
  BroadcastSessionHeader();
  PlayerJoined(peer.slot);
}

}  // namespace net
