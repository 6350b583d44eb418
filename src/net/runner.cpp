#include "net/runner.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "engine/physics/collider.h"
#include "engine/random.h"
#include "engine/scene_object.h"
#include "engine/transform.h"
#include "net/relay_wire.h"
#include "net/rpc.h"
#include "net/scene_manager.h"
#include "net/runner_received.h"
#include "net/runner_stream.h"
#include "net/service_transport.h"
#include "net/wire.h"

namespace net {

static_assert(kMaxInputRecordBytes == wire::kMaxInputBytes);

namespace {

struct RunnerStatics {
  SessionRunner* current = nullptr;
};

// A frame a client acknowledged and the host still keeps has at most kKeptFrames - 1 newer ones, so the
// client still holds it: any such frame can serve as a baseline or a previous frame.
static_assert(ReceivedFrames::kKeptFrames >= ClientStream::kKeptFrames);
// What a client's claimed view lag may exceed the host's measure by: a share of the round trip and
// some ticks, for the jitter the host does not see.
constexpr double kViewLagRttMargin = 0.25;
constexpr double kViewLagMarginTicks = 4.0;

std::string_view MessageName(wire::MessageType t) {
  switch (t) {
    case wire::MessageType::Hello: return "hello";
    case wire::MessageType::Welcome: return "welcome";
    case wire::MessageType::Refuse: return "refuse";
    case wire::MessageType::SessionInfo: return "session info";
    case wire::MessageType::SceneLoaded: return "scene loaded";
    case wire::MessageType::Snapshot: return "snapshot";
    case wire::MessageType::Input: return "input";
    case wire::MessageType::Rpc: return "remote call";
    case wire::MessageType::ReliableData: return "reliable data";
    case wire::MessageType::Bye: return "bye";
  }
  return "message";
}

const wire::ObjectState* FindIn(const wire::SnapshotFrame& frame, NetId id) {
  auto it = std::lower_bound(frame.objects.begin(), frame.objects.end(), id,
                             [](const wire::ObjectState& s, NetId v) { return s.id < v; });
  return it != frame.objects.end() && it->id == id ? &*it : nullptr;
}

bool FrameHas(const wire::SnapshotFrame& frame, NetId id) { return FindIn(frame, id) != nullptr; }

// Whether a peer in the given role may send a call of `sources`, and whether it runs one of `targets`.
bool MaySend(RpcSources sources, bool isHost, bool hasInputAuthority) {
  return sources == RpcSources::All || (sources == RpcSources::StateAuthority && isHost) ||
         (sources == RpcSources::InputAuthority && hasInputAuthority);
}

bool IsTarget(RpcTargets targets, bool isHost, bool hasInputAuthority) {
  const auto has = [&](RpcTargets which) { return (static_cast<uint8_t>(targets) & static_cast<uint8_t>(which)) != 0; };
  return targets == RpcTargets::All || (has(RpcTargets::StateAuthority) && isHost) ||
         (has(RpcTargets::InputAuthority) && hasInputAuthority);
}

std::string_view AuthorityName(RpcSources sources) { return sources == RpcSources::StateAuthority ? "state" : "input"; }

// What a failed connection attempt tells the connect-failed callbacks.
ConnectFailReason ConnectFailFor(ShutdownReason reason) {
  switch (reason) {
    case ShutdownReason::GameNotFound: return ConnectFailReason::NoHost;
    case ShutdownReason::GameIsFull: return ConnectFailReason::ServerFull;
    case ShutdownReason::ProtocolMismatch:
    case ShutdownReason::IncompatibleConfiguration: return ConnectFailReason::IncompatibleVersion;
    case ShutdownReason::ConnectionTimeout: return ConnectFailReason::Timeout;
    case ShutdownReason::ServerInRoom:
    case ShutdownReason::InvalidArguments: return ConnectFailReason::None;
    default: return ConnectFailReason::Refused;
  }
}

// A closed transport keeps moving what is queued (a goodbye) for a moment after its user.
void Linger(engine::World& world, std::shared_ptr<Transport> transport) {
  auto hook = std::make_shared<engine::HookId>(0);
  const double until = world.Time().RealTime() + 1.0;
  *hook = world.AddFrameHook(engine::FramePhase::RunnerUpdate, [transport, hook, &world, until] {
    transport->Service();
    TransportEvent ignored;
    while (transport->Poll(ignored)) {
    }
    if (world.Time().RealTime() >= until) world.RemoveFrameHook(*hook);
  });
}

}  // namespace

// Game code runs inside the runner's update; a shutdown it asks for there is carried out when the
// outermost update step ends, so nothing the update still walks over goes away under it.
class SessionRunner::UpdateScope {
 public:
  explicit UpdateScope(SessionRunner& runner) : _runner(runner), _self(&runner) { ++runner._updateDepth; }
  ~UpdateScope() {
    if (!_self) return;
    if (--_runner._updateDepth == 0 && _runner._state == State::Ending)
      _runner.CarryOutShutdown(_runner._endingReason, _runner._endingDestroys);
  }
  UpdateScope(const UpdateScope&) = delete;
  UpdateScope& operator=(const UpdateScope&) = delete;

 private:
  SessionRunner& _runner;
  engine::Ref<SessionRunner> _self;
};

SessionRunner::SessionRunner() = default;

SessionRunner::~SessionRunner() = default;

SessionRunner* SessionRunner::Current() {
  engine::World* w = engine::World::CurrentOrNull();
  return w ? w->Statics<RunnerStatics>().current : nullptr;
}

std::vector<PlayerSlot> SessionRunner::ActivePlayers() const {
  if (IsServer()) return _players;
  std::vector<PlayerSlot> out;
  if (_link.welcomed) {
    out.push_back(PlayerSlot::Host());
    out.push_back(_localPlayer);
  }
  return out;
}

void SessionRunner::AddCallbackTarget(SessionCallbacks* target) {
  if (!target) return;
  for (const auto& t : _extraTargets)
    if (t.callbacks == target) return;
  // A component target is held through a checked handle, so one destroyed without removing itself
  // is skipped rather than called.
  auto* component = dynamic_cast<engine::Component*>(target);
  _extraTargets.push_back({target, engine::Ref<engine::Component>(component), component != nullptr});
}

void SessionRunner::RemoveCallbackTarget(SessionCallbacks* target) {
  std::erase_if(_extraTargets, [&](const CallbackTarget& t) { return t.callbacks == target; });
}

template <class Fn>
void SessionRunner::ForEachTarget(Fn&& fn) {
  std::vector<CallbackTarget> targets;
  for (const auto& c : Owner().Components()) {
    if (auto* t = dynamic_cast<SessionCallbacks*>(c.get())) targets.push_back({t, engine::Ref<engine::Component>(c.get()), true});
  }
  for (const auto& extra : _extraTargets) {
    bool known = false;
    for (const auto& t : targets) known = known || t.callbacks == extra.callbacks;
    if (!known) targets.push_back(extra);
  }
  // Once the session ends under the loop, the remaining targets hear nothing more of it.
  const bool live = Live();
  engine::Ref<SessionRunner> self(this);
  for (const auto& t : targets) {
    if (!self || (live && !Live())) return;
    if (t.isComponent && (!t.component || t.component->IsDestroying())) continue;
    fn(*t.callbacks);
  }
}

// --- Start and shutdown -----------------------------------------------------------------------

engine::Task<StartResult> SessionRunner::Start(SessionArgs args) {
  auto source = std::make_shared<engine::TaskSource<StartResult>>(&GetWorld());
  auto task = source->GetTask();
  auto& log = GetWorld().Log();
  if (_state != State::Idle) {
    source->SetResult(StartResult{false, ShutdownReason::InvalidArguments, "the runner was already started"});
    return task;
  }
  _link.startDone = source;
  _mode = args.mode;
  _session = {};
  _session.properties = args.properties;
  _session.maxPlayers = std::max(1, args.playerCount);
  _session.name = args.sessionName.value_or("");
  _transport = args.transport;
  _link.viaService = _mode != SessionMode::SinglePlayer &&
                (std::dynamic_pointer_cast<::net::ServiceTransport>(_transport) != nullptr || !_transport);
  if (_link.viaService && !_session.name.empty() && !relay_wire::ValidSessionName(_session.name)) {
    FailStart(ShutdownReason::InvalidArguments, ConnectFailReason::None, "the session name is not valid");
    return task;
  }
  if (_link.viaService && _session.maxPlayers > relay_wire::kMaxPlayerLimit) {
    FailStart(ShutdownReason::InvalidArguments, ConnectFailReason::None, "the player count is too high");
    return task;
  }
  // Through the service, the service makes up a name for an unnamed session.
  if (_session.name.empty() && _mode != SessionMode::Client && !_link.viaService) {
    _session.name = fmt::format("session-{:08x}", static_cast<uint32_t>(GetWorld().Random().Range(0, 0x7FFFFFFF)));
  }
  if (_session.name.size() > wire::kMaxSessionName || _session.properties.size() > wire::kMaxProperties) {
    FailStart(ShutdownReason::InvalidArguments, ConnectFailReason::None, "the session name or properties are too long");
    return task;
  }
  for (const auto& [name, value] : _session.properties) {
    // Peers refuse a name with a NUL in it.
    if (name.empty() || name.size() > wire::kMaxPropertyName || name.find('\0') != std::string::npos) {
      FailStart(ShutdownReason::InvalidArguments, ConnectFailReason::None,
                "a session property name is empty, too long or holds a NUL");
      return task;
    }
  }
  _sceneManager = args.sceneManager;
  if (_sceneManager) _sceneManager->_runner = this;
  if (args.connectionToken.size() > wire::kMaxTokenBytes) {
    FailStart(ShutdownReason::InvalidArguments, ConnectFailReason::None, "the connection token is too long");
    return task;
  }
  _link.token = args.connectionToken;
  _state = State::Starting;
  _link.startedAt = GetWorld().Time().RealTime();
  GetWorld().Statics<RunnerStatics>().current = this;
  _updateHook = GetWorld().AddFrameHook(engine::FramePhase::RunnerUpdate, [this] { Update(); });
  _renderHook = GetWorld().AddFrameHook(engine::FramePhase::Render, [this] { RenderUpdate(); });

  if (_link.viaService) {
    if (!_transport) _transport = ServiceForUse();
    if (!_transport) {
      FailStart(ShutdownReason::InvalidArguments, ConnectFailReason::None, "no session service transport");
      return task;
    }
    _link.service = std::static_pointer_cast<::net::ServiceTransport>(_transport);
    const std::optional<std::string> name =
        _session.name.empty() ? std::nullopt : std::optional<std::string>(_session.name);
    switch (_mode) {
      case SessionMode::Host:
        _link.service->Host(name, _session.properties, _session.maxPlayers, _session.isOpen, _session.isVisible);
        break;
      case SessionMode::Client:
        if (!name) {
          FailStart(ShutdownReason::InvalidArguments, ConnectFailReason::None, "joining needs a session name");
          return task;
        }
        _link.service->Join(*name);
        break;
      default:
        _link.service->HostOrJoin(name, _session.properties, _session.maxPlayers);
        break;
    }
    log.Info("Asking the session service for session {}", name.value_or("(any)"));
    return task;
  }

  const std::string address = !args.address.empty() ? args.address : _session.name;
  switch (_mode) {
    case SessionMode::SinglePlayer:
      break;
    case SessionMode::Host:
      if (!_transport->Listen(address)) {
        FailStart(ShutdownReason::ServerInRoom, ConnectFailReason::None, "a session of that name is already hosted");
        return task;
      }
      break;
    case SessionMode::Client:
      if (address.empty()) {
        FailStart(ShutdownReason::InvalidArguments, ConnectFailReason::None, "joining needs a session name");
        return task;
      }
      _link.host = _transport->Connect(address);
      log.Info("Connecting to session {}", address);
      return task;
    case SessionMode::HostOrClient:
      FailStart(ShutdownReason::InvalidArguments, ConnectFailReason::None,
                "host-or-client needs the session service to find a session");
      return task;
  }
  BeginHosting();
  return task;
}

void SessionRunner::BeginHosting() {
  // Single player and host run at once; the host's own player joins in the first update.
  _state = State::Running;
  _localPlayer = PlayerSlot::Host();
  _session.playerCount = 1;
  _players = {PlayerSlot::Host()};
  GetWorld().Log().Info("Session {} started as {}", _session.name,
                        _mode == SessionMode::Host ? "host" : "single player");
  _link.pendingHostJoin = true;
  if (auto done = std::move(_link.startDone)) done->SetResult(StartResult{true, ShutdownReason::Ok, ""});
}

void SessionRunner::FailStart(ShutdownReason reason, ConnectFailReason fail, std::string message) {
  GetWorld().Log().Warning("Session start failed ({}): {}", ShutdownReasonName(reason), message);
  if ((_mode == SessionMode::Client || _link.viaService) && fail != ConnectFailReason::None) {
    ForEachTarget([&](SessionCallbacks& t) { t.OnConnectFailed(*this, fail); });
  }
  if (auto done = std::move(_link.startDone)) done->SetResult(StartResult{false, reason, std::move(message)});
  ShutdownNow(reason, false);
}

engine::Task<void> SessionRunner::Shutdown(ShutdownReason reason, bool destroyRunnerObject) {
  auto source = std::make_shared<engine::TaskSource<void>>(&GetWorld());
  auto task = source->GetTask();
  if (_state == State::Ending || (_updateDepth > 0 && Live())) {
    ShutdownNow(reason, destroyRunnerObject);
    _link.shutdownDone.push_back(source);
    return task;
  }
  if (_state == State::Shutdown || _state == State::Idle) {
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

void SessionRunner::ShutdownNow(ShutdownReason reason, bool destroyRunnerObject) {
  if (_state == State::Shutdown) return;
  if (_state == State::Ending) {
    _endingDestroys = _endingDestroys || destroyRunnerObject;
    return;
  }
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
  _state = State::Shutdown;
  auto& world = GetWorld();
  if (!wasIdle) world.Log().Info("Session {} shut down: {}", _session.name, ShutdownReasonName(reason));
  if (_transport) {
    std::vector<uint8_t> bytes;
    const int32_t peerReason = static_cast<int32_t>(_mode == SessionMode::Client ? ShutdownReason::Ok : ShutdownReason::HostLeft);
    wire::Encode(wire::Bye{peerReason}, bytes);
    if (_mode == SessionMode::Client) {
      if (_link.host) _transport->Send(_link.host, Channel::Control, bytes);
    } else {
      for (auto& p : _peers) _transport->Send(p->connection, Channel::Control, bytes);
    }
    _transport->Service();
    _transport->Close();
    Linger(world, _transport);
  }
  FinishLobbyJoins(false);
  // Every network object goes, in reverse attach order.
  std::vector<NetObject*> objects = Objects();
  for (auto it = objects.rbegin(); it != objects.rend(); ++it) Detach(**it, true);
  _objects.clear();
  _orderDirty = true;
  if (_sceneManager) {
    _sceneManager->Shutdown(*this);
    _sceneManager->_runner = nullptr;
  }
  if (_updateHook) world.RemoveFrameHook(_updateHook);
  if (_renderHook) world.RemoveFrameHook(_renderHook);
  _updateHook = _renderHook = 0;
  if (world.Statics<RunnerStatics>().current == this) world.Statics<RunnerStatics>().current = nullptr;
  if (auto done = std::move(_link.startDone)) done->SetResult(StartResult{false, reason, ShutdownReasonName(reason)});
  ForEachTarget([&](SessionCallbacks& t) { t.OnShutdown(*this, reason); });
  _peers.clear();
  _frames.DropFrames();
  _held.Clear();
  auto waiting = std::move(_link.shutdownDone);
  _link.shutdownDone.clear();
  for (auto& done : waiting) done->SetResult();
  if (destroyRunnerObject && !Owner().IsDestroying()) world.Destroy(&Owner());
}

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
  if (!_transport || _mode != SessionMode::Host) return;
  std::vector<uint8_t> bytes;
  wire::Encode(HeaderOfSession(), bytes);
  for (auto& p : _peers)
    if (p->joined) _transport->Send(p->connection, Channel::Control, bytes);
}

void SessionRunner::SetSessionOpen(bool open) {
  if (!IsServer()) return;
  _session.isOpen = open;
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
  if (_state == State::Idle) _link.service = std::move(service);
}

std::shared_ptr<::net::ServiceTransport> SessionRunner::ServiceForUse() {
  if (_link.service && !_link.service->IsLost()) return _link.service;
  _link.service = MakeUdpServiceTransport(_settings.serviceAddress);
  return _link.service;
}

engine::Task<bool> SessionRunner::JoinLobby() {
  auto source = std::make_shared<engine::TaskSource<bool>>(&GetWorld());
  auto task = source->GetTask();
  if (_state == State::Shutdown || !ServiceForUse()) {
    source->SetResult(false);
    return task;
  }
  _link.lobbyJoins.push_back({source, GetWorld().Time().RealTime()});
  _link.service->JoinLobby();
  // Before a start, the lobby has a loop of its own; afterwards the runner's update serves it.
  if (_state == State::Idle && !_link.lobbyHook)
    _link.lobbyHook = GetWorld().AddFrameHook(engine::FramePhase::RunnerUpdate, [this] { LobbyUpdate(); });
  return task;
}

void SessionRunner::FinishLobbyJoins(bool joined) {
  auto joins = std::move(_link.lobbyJoins);
  _link.lobbyJoins.clear();
  for (auto& j : joins) j.done->SetResult(joined);
}

void SessionRunner::LobbyUpdate() {
  if (_state != State::Idle || !_link.service) {
    GetWorld().RemoveFrameHook(_link.lobbyHook);
    _link.lobbyHook = 0;
    return;
  }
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
  if (!_link.lobbyJoins.empty() && now - _link.lobbyJoins.front().since > _settings.connectTimeout) {
    GetWorld().Log().Warning("The session service did not answer the lobby join");
    FinishLobbyJoins(false);
  }
}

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
      if (e.kind == ServiceEvent::Kind::Lost) FinishLobbyJoins(false);
      if (_state == State::Starting) {
        FailStart(e.reason, ConnectFailFor(e.reason),
                  e.text.empty() ? fmt::format("the session ended: {}", ShutdownReasonName(e.reason)) : e.text);
      } else if (_state == State::Running) {
        if (_mode == SessionMode::Client) ForEachTarget([&](SessionCallbacks& t) { t.OnDisconnectedFromServer(*this); });
        if (self && _state == State::Running) ShutdownNow(e.reason, false);
      }
      return;
  }
}

// --- Objects ----------------------------------------------------------------------------------

std::vector<NetObject*> SessionRunner::Objects() const {
  if (_orderDirty) {
    _ordered.clear();
    for (const auto& [id, ref] : _objects)
      if (NetObject* o = ref.Get()) _ordered.push_back(o);
    std::sort(_ordered.begin(), _ordered.end(), [](const NetObject* a, const NetObject* b) { return a->_order < b->_order; });
    _orderDirty = false;
  }
  return _ordered;
}

NetObject* SessionRunner::FindObject(NetId id) const {
  auto it = _objects.find(id);
  return it == _objects.end() ? nullptr : it->second.Get();
}

void SessionRunner::Attach(NetObject& object, NetId id, PlayerSlot inputAuthority, std::string templateName) {
  object._id = id;
  object._templateName = std::move(templateName);
  object._inputAuthority = inputAuthority;
  object._runner = this;
  object._despawned = false;
  object._spawned = false;
  object._order = ++_attachCounter;
  object.CollectComponents();
  object.StoreWords(object._defaults);
  object._seen = object._defaults;
  _objects[id] = engine::Ref<NetObject>(object);
  _orderDirty = true;
}

void SessionRunner::Detach(NetObject& object, bool destroy) {
  if (object._despawned) return;
  object._despawned = true;
  if (object._spawned) {
    for (const auto& c : object._componentRefs)
      if (c) c->OnDespawn();
  }
  _objects.erase(object._id);
  _orderDirty = true;
  // Scene ids come back when their scene loads again, so only spawned ones are remembered.
  if (_mode == SessionMode::Client && !IsSceneId(object._id))
    _held.Despawned(object._id, GetWorld().Time().RealTime());
  object._runner = nullptr;
  if (destroy && !object.Owner().IsDestroying()) GetWorld().Destroy(&object.Owner());
}

void SessionRunner::ObjectDestroyed(NetObject& object) { Detach(object, false); }

NetObject* SessionRunner::Spawn(std::string_view templateName, const engine::Vector3& position,
                                const engine::Quaternion& rotation, PlayerSlot inputAuthority,
                                const BeforeSpawn& beforeSpawn) {
  auto& log = GetWorld().Log();
  if (!IsRunning() || !IsServer()) {
    log.Error("Spawn of {} refused: only a running host spawns network objects", templateName);
    return nullptr;
  }
  engine::SceneObject* created = GetWorld().CreateFrom(templateName, position, rotation);
  if (!created) return nullptr;
  NetObject* object = created->Get<NetObject>();
  if (!object) {
    log.Error("Spawn of {} refused: the template is not a network object", templateName);
    GetWorld().Destroy(created);
    return nullptr;
  }
  Attach(*object, _nextId++, inputAuthority, std::string(templateName));
  if (beforeSpawn) beforeSpawn(*this, *object);
  if (!object->IsValid()) return nullptr;  // the before-spawn call despawned it
  object->_spawned = true;
  for (NetComponent* c : object->NetComponents()) {
    if (!object->IsValid()) break;
    c->OnSpawn();
  }
  return object->IsValid() ? object : nullptr;
}

void SessionRunner::Despawn(NetObject* object) {
  if (!object || !object->IsValid() || object->Runner() != this) return;
  if (!IsServer()) {
    GetWorld().Log().Error("Despawn of object {} refused: only the host despawns", object->Id());
    return;
  }
  Detach(*object, true);
}

void SessionRunner::FireChangedHooks(NetObject& object) {
  if (!object.IsValid()) return;
  std::vector<int32_t>& now = _scratchWords;
  object.StoreWords(now);
  if (now == object._seen) return;
  std::vector<detail::FieldBase*> changed;
  int base = 0;
  for (NetComponent* c : object.NetComponents()) {
    for (detail::FieldBase* f : c->Fields()) {
      const int at = base + f->WordOffset();
      if (f->HasHook() && !std::equal(now.begin() + at, now.begin() + at + f->WordCount(), object._seen.begin() + at))
        changed.push_back(f);
    }
    base += c->WordCount();
  }
  object._seen.swap(now);
  engine::Ref<NetObject> alive(object);
  for (detail::FieldBase* f : changed) {
    if (!alive || !alive->IsValid()) break;
    f->FireHook();
  }
}

void SessionRunner::FireAllChangedHooks(bool predictedOnly) {
  for (NetObject* o : Objects()) {
    engine::Ref<NetObject> alive(o);
    if (!alive || !o->IsValid()) continue;
    if (predictedOnly && !o->IsPredicted()) continue;
    FireChangedHooks(*o);
  }
}

// --- Frame ------------------------------------------------------------------------------------

void SessionRunner::DetachBrokenObjects() {
  for (NetObject* o : Objects()) {
    if (o->IsValid() && !o->ComponentsIntact()) {
      GetWorld().Log().Error("Object {} of {} lost a network component while it lived on: it is despawned", o->Id(),
                             o->TemplateName());
      Detach(*o, true);
    }
  }
}

void SessionRunner::Update() {
  if (!Live()) return;
  UpdateScope scope(*this);
  engine::Ref<SessionRunner> self(this);
  _prediction.Restore([this](NetId id) { return FindObject(id); });
  DetachBrokenObjects();
  ServiceTransport();
  if (!self || _state == State::Shutdown) return;
  if (_state == State::Starting && (_mode == SessionMode::Client || _link.viaService) &&
      GetWorld().Time().RealTime() - _link.startedAt > _settings.connectTimeout) {
    FailStart(ShutdownReason::ConnectionTimeout, ConnectFailReason::Timeout,
              _link.viaService && _mode != SessionMode::Client ? "the session service did not answer" : "the host did not answer");
    return;
  }
  if (_state != State::Running) return;
  ExpireLobbyJoins();
  if (_link.pendingHostJoin) {
    _link.pendingHostJoin = false;
    PlayerJoined(PlayerSlot::Host());
    if (!self || _state != State::Running) return;
  }
  RunTicks();
  if (!self || _state != State::Running) return;
  StartSceneSwitchIfNeeded();
  // Remote calls that waited too long for their object.
  const double now = GetWorld().Time().RealTime();
  _held.Expire(now, _settings.pendingRpcSeconds, [this](NetId id) {
    GetWorld().Log().Warning("Remote call for object {} dropped: the object never arrived", id);
    ++_stats.malformedDropped;
  });
  _held.ForgetOldDespawns(now);
  if (_transport) _transport->Service();
}

void SessionRunner::RenderUpdate() {
  if (_state != State::Running) return;
  UpdateScope scope(*this);
  if (_mode == SessionMode::Client)
    _clock.AdvanceRender(GetWorld().Time().UnscaledDeltaTime(), GetWorld().Time().RealTime(), _settings.tickRate);
  engine::Ref<SessionRunner> self(this);
  for (NetObject* o : Objects()) {
    engine::Ref<NetObject> alive(o);
    for (NetComponent* c : o->NetComponents()) {
      if (!alive || !o->IsValid()) break;
      if (c->IsActiveAndEnabled()) c->OnRender();
    }
    if (!self || _state != State::Running) return;
  }
  _prediction.Draw(GetWorld().Time().RealTime(), CorrectionBlend(), [this](NetId id) { return FindObject(id); });
  _clock.NoteDrawn(RenderTick());
}

void SessionRunner::RunTicks() {
  const double dt = DeltaSeconds();
  const double frame = GetWorld().Time().UnscaledDeltaTime();
  if (_mode == SessionMode::Client)
    _clock.Steer(frame, GetWorld().Time().RealTime(), HostRttTicks(), ClockSettings(), _tick, _accumulator);
  else
    _accumulator += frame;
  int due = static_cast<int>(std::floor((_accumulator + 1e-9) / dt));
  if (due > _settings.maxTicksPerFrame) {
    due = _settings.maxTicksPerFrame;
    _accumulator = 0.0;  // the rest of a long frame's backlog is dropped
  } else {
    _accumulator = std::max(0.0, _accumulator - due * dt);
  }
  engine::Ref<SessionRunner> self(this);
  for (int i = 0; i < due; ++i) {
    if (_mode == SessionMode::Client)
      ClientTick();
    else
      HostTick();
    if (!self || _state != State::Running) return;
  }
  if (_mode == SessionMode::Client && _link.welcomed && _transport) {
    wire::Input m;
    m.ackedSnapshot = _frames.Acknowledged();
    m.latestTick = _tick;
    if (double lag = 0.0; _clock.ViewLagOf(_tick, lag))
      m.viewLag = static_cast<uint16_t>(std::clamp(lag * 256.0, 0.0, 65535.0));
    // Every tick of this frame goes out at least once, however few repeats are asked for.
    const size_t redundancy = std::clamp<size_t>(static_cast<size_t>(std::max(_settings.inputRedundancy, due)), 1,
                                                 wire::kMaxInputRedundancy);
    m.inputs = _prediction.Recent(_tick, redundancy);
    std::vector<uint8_t> bytes;
    wire::Encode(m, bytes);
    _transport->Send(_link.host, Channel::State, bytes);
  }
}

void SessionRunner::GatherLocalInput(::net::Tick tick) {
  if (!_provideInput) return;
  NetworkInput input;
  ForEachTarget([&](SessionCallbacks& t) { t.OnInput(*this, input); });
  if (input.IsSet()) {
    if (_mode == SessionMode::Client)
      _prediction.RecordInput(tick, input.Bytes());
    _tickInputs[_localPlayer.id] = input.Bytes();
  }
}

const std::vector<uint8_t>* SessionRunner::InputFor(PlayerSlot player) const {
  if (!_inTick || !player.IsValid()) return nullptr;
  auto it = _tickInputs.find(player.id);
  return it == _tickInputs.end() ? nullptr : &it->second;
}

void SessionRunner::RunTickSteps(bool predictedOnly) {
  for (NetObject* o : Objects()) {
    engine::Ref<NetObject> alive(o);
    if (!o->IsValid() || (predictedOnly && !o->IsPredicted())) continue;
    for (NetComponent* c : o->NetComponents()) {
      if (!alive || !o->IsValid()) break;
      if (c->IsActiveAndEnabled()) c->OnTick();
    }
  }
}

bool SessionRunner::BeginTick() {
  ++_tick;
  _inTick = true;
  _tickInputs.clear();
  engine::Ref<SessionRunner> self(this);
  GatherLocalInput(_tick);
  return self && _state == State::Running;
}

void SessionRunner::HostTick() {
  engine::Ref<SessionRunner> self(this);
  if (!BeginTick()) return;
  // Slots first: a missing-input callback may end the session (and with it the peer list).
  std::vector<PlayerSlot> slots;
  for (auto& p : _peers)
    if (p->joined) slots.push_back(p->slot);
  for (PlayerSlot slot : slots) {
    Peer* peer = PeerBySlot(slot);
    if (!peer) continue;
    if (std::vector<uint8_t> bytes; peer->TakeTickInput(_tick, bytes)) {
      _tickInputs[slot.id] = std::move(bytes);
    } else {
      ++_stats.inputsMissing;
      NetworkInput input;
      ForEachTarget([&](SessionCallbacks& t) { t.OnInputMissing(*this, slot, input); });
      if (!self || _state != State::Running) return;
      if (input.IsSet()) _tickInputs[slot.id] = input.Bytes();
    }
  }
  RunTickSteps(false);
  if (!self || _state != State::Running) return;
  _inTick = false;
  for (NetObject* o : Objects()) {
    engine::Ref<NetObject> alive(o);
    for (NetComponent* c : o->NetComponents()) {
      if (!alive || !o->IsValid()) break;
      c->OnStoreState();
    }
  }
  RecordHitboxes();
  FireAllChangedHooks(false);
  if (!self || _state != State::Running) return;
  if (_settings.snapshotInterval <= 1 || _tick % static_cast<::net::Tick>(_settings.snapshotInterval) == 0) BuildAndSendSnapshots();
}

void SessionRunner::ClientTick() {
  engine::Ref<SessionRunner> self(this);
  if (!BeginTick()) return;
  RunTickSteps(true);
  if (!self || _state != State::Running) return;
  _inTick = false;
  FireAllChangedHooks(true);
  // Inputs older than the host's acknowledgement and the newest snapshot are no longer needed.
  const ::net::Tick keepFrom = std::min(_frames.HostInputAck(), _frames.Latest());
  _prediction.ForgetBefore(keepFrom);
  // And never more than the host would take, whatever its acknowledgements say.
  if (_tick > kInputWindow) _prediction.ForgetBefore(_tick - kInputWindow);
}

// --- Replication: host ---------------------------------------------------------------------------

void SessionRunner::BuildAndSendSnapshots() {
  if (_mode != SessionMode::Host || !_transport) return;
  bool anyone = false;
  for (auto& p : _peers) anyone = anyone || p->joined;
  if (!anyone) return;
  auto frame = std::make_shared<wire::SnapshotFrame>();
  frame->tick = _tick;
  // The scene this host has finished loading: clients switch once the objects here belong to it.
  frame->activeScene = _scenes.Loaded();
  frame->sceneSequence = _scenes.LoadedSequence();
  frame->playerCount = _session.playerCount;
  frame->open = _session.isOpen;
  frame->visible = _session.isVisible;
  frame->objects.reserve(_objects.size());
  for (const auto& [id, ref] : _objects) {
    NetObject* o = ref.Get();
    if (!o || !o->IsValid()) continue;
    wire::ObjectState s;
    s.id = id;
    if (!o->IsSceneObject()) s.templateName = o->TemplateName();
    s.inputAuthority = o->InputAuthority().id;
    o->StoreWords(s.words);
    frame->objects.push_back(std::move(s));
  }
  _newestFrameTick = frame->tick;
  const ClientStream::Budget budget{_settings.maxStateBytesPerSecond, _settings.snapshotInterval * DeltaSeconds(),
                                    static_cast<::net::Tick>(std::max(1, _settings.idleSnapshotInterval))};
  std::vector<uint8_t> bytes;
  for (auto& p : _peers) {
    bool full = false;
    if (!p->joined || !p->Encode(frame, budget, bytes, full)) continue;
    if (full) ++_stats.fullSnapshotsSent;
    _transport->Send(p->connection, Channel::State, bytes);
    ++_stats.snapshotsSent;
    _stats.snapshotBytesSent += bytes.size();
  }
}

// --- Transport ----------------------------------------------------------------------------------

SessionRunner::Peer* SessionRunner::PeerBySlot(PlayerSlot slot) const {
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
  ++_stats.malformedDropped;
  GetWorld().Log().Warning("Dropped a malformed {} ({}); {} dropped so far", what, wire::DecodeErrorName(error),
                           _stats.malformedDropped);
}

void SessionRunner::ServiceTransport() {
  if (!_transport) return;
  _transport->Service();
  engine::Ref<SessionRunner> self(this);
  TransportEvent ev;
  while (self && (_state == State::Running || _state == State::Starting) && _transport->Poll(ev)) {
    if (ev.kind == TransportEvent::Kind::Session) {
      if (_link.viaService) HandleServiceEvent(_link.service->TakeSessionEvent());
      continue;
    }
    if (_mode == SessionMode::HostOrClient) continue;  // nothing but the service's answer yet
    if (_mode == SessionMode::Client) {
      if (ev.connection != _link.host) continue;
      switch (ev.kind) {
        case TransportEvent::Kind::Connected: {
          wire::Hello hello;
          hello.configHash = static_cast<uint32_t>(_settings.tickRate);
          hello.token = _link.token;
          std::vector<uint8_t> bytes;
          wire::Encode(hello, bytes);
          _transport->Send(_link.host, Channel::Control, bytes);
          break;
        }
        case TransportEvent::Kind::Disconnected:
          if (!_link.welcomed) {
            FailStart(ShutdownReason::GameNotFound, ConnectFailReason::NoHost, "no host answered at that address");
          } else {
            ForEachTarget([&](SessionCallbacks& t) { t.OnDisconnectedFromServer(*this); });
            if (self) ShutdownNow(ShutdownReason::HostLeft, false);
          }
          break;
        case TransportEvent::Kind::Data:
          HandleClientMessage(ev.channel, ev.data);
          break;
        case TransportEvent::Kind::Session:
          break;
      }
      continue;
    }
    switch (ev.kind) {
      case TransportEvent::Kind::Connected: {
        auto p = std::make_unique<Peer>();
        p->connection = ev.connection;
        p->connectedAt = GetWorld().Time().RealTime();
        _peers.push_back(std::move(p));
        break;
      }
      case TransportEvent::Kind::Disconnected: {
        Peer* p = PeerByConnection(ev.connection);
        if (!p) break;
        const bool joined = p->joined;
        const PlayerSlot slot = p->slot;
        std::erase_if(_peers, [&](const auto& q) { return q->connection == ev.connection; });
        if (joined) PlayerLeft(slot);
        break;
      }
      case TransportEvent::Kind::Data:
        if (Peer* p = PeerByConnection(ev.connection)) HandleHostMessage(*p, ev.channel, ev.data);
        break;
      case TransportEvent::Kind::Session:
        break;
    }
  }
  if (!self || _mode != SessionMode::Host || _state != State::Running) return;
  // Connections that never said hello, or were refused, are closed after the time-out.
  const double now = GetWorld().Time().RealTime();
  std::vector<ConnectionId> stale;
  for (auto& p : _peers)
    if (!p->joined && now - p->connectedAt > _settings.connectTimeout) stale.push_back(p->connection);
  for (ConnectionId c : stale) {
    _transport->Disconnect(c);
    std::erase_if(_peers, [&](const auto& q) { return q->connection == c; });
  }
}

double SessionRunner::MaxViewBehind(const Peer& peer) const {
  const double rate = _settings.tickRate;
  const double rttTicks = std::min(_transport->Stats(peer.connection).rttSeconds * rate, rate);
  // A client draws remote objects between the snapshots around its view, so up to the widest gap
  // between those sent to it behind the newest.
  const ::net::Tick gap = peer.WidestGap(static_cast<::net::Tick>(std::max(1, _settings.snapshotInterval)));
  return rttTicks * (1.0 + kViewLagRttMargin) + 2.0 * static_cast<double>(gap) + kViewLagMarginTicks;
}

void SessionRunner::PlayerJoined(PlayerSlot slot) {
  GetWorld().Log().Info("Player {} joined session {}", slot.id, _session.name);
  ForEachTarget([&](SessionCallbacks& t) { t.OnPlayerJoined(*this, slot); });
}

void SessionRunner::PlayerLeft(PlayerSlot slot) {
  std::erase(_players, slot);
  _session.playerCount = static_cast<int32_t>(_players.size());
  GetWorld().Log().Info("Player {} left session {}", slot.id, _session.name);
  BroadcastSessionHeader();
  ForEachTarget([&](SessionCallbacks& t) { t.OnPlayerLeft(*this, slot); });
}

void SessionRunner::HandleHello(Peer& peer, std::span<const uint8_t> data) {
  wire::Hello hello;
  if (auto e = wire::Decode(data, hello); e != wire::DecodeError::None) {
    Malformed("hello", e);
    _transport->Disconnect(peer.connection);
    std::erase_if(_peers, [&](const auto& q) { return q.get() == &peer; });
    return;
  }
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
  if (hello.configHash != static_cast<uint32_t>(_settings.tickRate))
    return refuse(ShutdownReason::IncompatibleConfiguration, "another tick rate");
  if (_session.playerCount >= _session.maxPlayers) return refuse(ShutdownReason::GameIsFull, "the session is full");
  // The callbacks see every request, a closed session's too (the game logs its refusals).
  ConnectRequest request{PlayerSlot(_nextSlot)};
  ForEachTarget([&](SessionCallbacks& t) { t.OnConnectRequest(*this, request, hello.token); });
  if (_state != State::Running) return;
  if (request.Refused()) return refuse(ShutdownReason::ConnectionRefused, "refused by the host");
  if (!_session.isOpen) return refuse(ShutdownReason::GameClosed, "the session is closed");
  peer.slot = PlayerSlot(_nextSlot++);
  peer.joined = true;
  _players.push_back(peer.slot);
  _session.playerCount = static_cast<int32_t>(_players.size());
  wire::Welcome welcome;
  welcome.slot = peer.slot.id;
  welcome.tick = _tick;
  welcome.session = HeaderOfSession();
  std::vector<uint8_t> bytes;
  wire::Encode(welcome, bytes);
  _transport->Send(peer.connection, Channel::Control, bytes);
  BroadcastSessionHeader();
  PlayerJoined(peer.slot);
}

void SessionRunner::HandleHostMessage(Peer& peer, Channel channel, std::span<const uint8_t> data) {
  wire::MessageType type;
  if (auto e = wire::PeekType(data, type); e != wire::DecodeError::None) return Malformed("message", e);
  if (peer.refused) return;
  if (!peer.joined) {
    if (type == wire::MessageType::Hello && channel == Channel::Control) return HandleHello(peer, data);
    return Malformed(fmt::format("{} before hello", MessageName(type)), wire::DecodeError::OutOfRange);
  }
  switch (type) {
    case wire::MessageType::Input: {
      wire::Input m;
      if (auto e = wire::Decode(data, m); e != wire::DecodeError::None) return Malformed("input", e);
      // Every field is checked before any of it is taken.
      if (m.ackedSnapshot > _newestFrameTick || m.latestTick > _tick + kInputWindow)
        return Malformed("input", wire::DecodeError::OutOfRange);
      peer.TakeInput(m, _tick, MaxViewBehind(peer));
      return;
    }
    case wire::MessageType::SceneLoaded: {
      wire::SceneLoaded m;
      if (auto e = wire::Decode(data, m); e != wire::DecodeError::None) return Malformed("scene loaded", e);
      peer.loadedSceneSequence = m.sceneSequence;
      return;
    }
    case wire::MessageType::Rpc: {
      wire::Rpc m;
      if (auto e = wire::Decode(data, m); e != wire::DecodeError::None) return Malformed("remote call", e);
      return HandleRpc(&peer, m);
    }
    case wire::MessageType::ReliableData: {
      wire::ReliableData m;
      if (auto e = wire::Decode(data, m); e != wire::DecodeError::None) return Malformed("reliable data", e);
      if (m.target <= 0) {
        const PlayerSlot sender = peer.slot;
        ForEachTarget([&](SessionCallbacks& t) { t.OnReliableDataReceived(*this, sender, m.data); });
      } else if (Peer* to = PeerBySlot(PlayerSlot(m.target))) {
        m.sender = peer.slot.id;
        std::vector<uint8_t> bytes;
        wire::Encode(m, bytes);
        _transport->Send(to->connection, Channel::Rpc, bytes);
      }
      return;
    }
    case wire::MessageType::Bye: {
      const PlayerSlot slot = peer.slot;
      const ConnectionId c = peer.connection;
      std::erase_if(_peers, [&](const auto& q) { return q->connection == c; });
      _transport->Disconnect(c);
      PlayerLeft(slot);
      return;
    }
    default:
      return Malformed(fmt::format("{} from a client", MessageName(type)), wire::DecodeError::UnknownType);
  }
}

// --- Replication: client ---------------------------------------------------------------------

void SessionRunner::HandleClientMessage(Channel /*channel*/, std::span<const uint8_t> data) {
  wire::MessageType type;
  if (auto e = wire::PeekType(data, type); e != wire::DecodeError::None) return Malformed("message", e);
  auto& log = GetWorld().Log();
  switch (type) {
    case wire::MessageType::Welcome: {
      if (_link.welcomed) return Malformed("second welcome", wire::DecodeError::Inconsistent);
      wire::Welcome m;
      if (auto e = wire::Decode(data, m); e != wire::DecodeError::None) return Malformed("welcome", e);
      if (m.slot <= 0) return Malformed("welcome", wire::DecodeError::OutOfRange);
      _link.welcomed = true;
      _state = State::Running;
      _localPlayer = PlayerSlot(m.slot);
      _session.name = m.session.name;
      _session.properties.clear();
      for (const auto& p : m.session.properties) _session.properties[p.name] = p.value;
      _session.playerCount = m.session.playerCount;
      _session.maxPlayers = m.session.maxPlayers;
      _session.isOpen = m.session.open;
      _session.isVisible = m.session.visible;
      const double rttTicks = _transport->Stats(_link.host).rttSeconds / DeltaSeconds();
      _tick = ClientClock::FirstTick(m.tick, rttTicks, ClockSettings());
      _frames.Welcomed(m.tick, GetWorld().Time().RealTime());
      log.Info("Joined session {} as player {}", _session.name, _localPlayer.id);
      engine::Ref<SessionRunner> self(this);
      if (auto done = std::move(_link.startDone)) done->SetResult(StartResult{true, ShutdownReason::Ok, ""});
      ForEachTarget([&](SessionCallbacks& t) { t.OnConnectedToServer(*this); });
      if (self && IsRunning()) PlayerJoined(_localPlayer);
      const auto early = _held.TakeUntilWelcome();
      for (const auto& message : early) {
        if (!self || !IsRunning()) break;
        HandleClientMessage(Channel::Rpc, message);
      }
      return;
    }
    case wire::MessageType::Refuse: {
      wire::Refuse m;
      if (auto e = wire::Decode(data, m); e != wire::DecodeError::None) return Malformed("refusal", e);
      if (_link.welcomed) return Malformed("refusal after welcome", wire::DecodeError::Inconsistent);
      const auto reason = static_cast<ShutdownReason>(m.reason);
      const ConnectFailReason fail = reason == ShutdownReason::GameIsFull ? ConnectFailReason::ServerFull
                                     : reason == ShutdownReason::ProtocolMismatch ||
                                             reason == ShutdownReason::IncompatibleConfiguration
                                         ? ConnectFailReason::IncompatibleVersion
                                         : ConnectFailReason::Refused;
      FailStart(reason, fail, "the host refused the connection");
      return;
    }
    case wire::MessageType::Bye: {
      wire::Bye m;
      if (auto e = wire::Decode(data, m); e != wire::DecodeError::None) return Malformed("bye", e);
      engine::Ref<SessionRunner> self(this);
      ForEachTarget([&](SessionCallbacks& t) { t.OnDisconnectedFromServer(*this); });
      if (self) ShutdownNow(static_cast<ShutdownReason>(m.reason), false);
      return;
    }
    default:
      break;
  }
  if (!_link.welcomed) {
    // Remote calls travel on their own channel and may overtake the welcome: they wait for it.
    if (type == wire::MessageType::Rpc || type == wire::MessageType::ReliableData) {
      if (!_held.HoldUntilWelcome(data)) {
        GetWorld().Log().Warning("A {} before the welcome dropped: too much waits for the welcome", MessageName(type));
        ++_stats.malformedDropped;
      }
      return;
    }
    return Malformed(fmt::format("{} before welcome", MessageName(type)), wire::DecodeError::OutOfRange);
  }
  switch (type) {
    case wire::MessageType::SessionInfo: {
      wire::SessionHeader m;
      if (auto e = wire::Decode(data, m); e != wire::DecodeError::None) return Malformed("session info", e);
      _session.name = m.name;
      _session.properties.clear();
      for (const auto& p : m.properties) _session.properties[p.name] = p.value;
      _session.playerCount = m.playerCount;
      _session.maxPlayers = m.maxPlayers;
      _session.isOpen = m.open;
      _session.isVisible = m.visible;
      return;
    }
    case wire::MessageType::Snapshot:
      return HandleSnapshot(data);
    case wire::MessageType::Rpc: {
      wire::Rpc m;
      if (auto e = wire::Decode(data, m); e != wire::DecodeError::None) return Malformed("remote call", e);
      return HandleRpc(nullptr, m);
    }
    case wire::MessageType::ReliableData: {
      wire::ReliableData m;
      if (auto e = wire::Decode(data, m); e != wire::DecodeError::None) return Malformed("reliable data", e);
      const PlayerSlot sender(m.sender < 0 ? 0 : m.sender);
      ForEachTarget([&](SessionCallbacks& t) { t.OnReliableDataReceived(*this, sender, m.data); });
      return;
    }
    default:
      return Malformed(fmt::format("{} from the host", MessageName(type)), wire::DecodeError::UnknownType);
  }
}

void SessionRunner::HandleSnapshot(std::span<const uint8_t> data) {
  ::net::Tick baselineTick = 0, previousTick = 0, tick = 0;
  if (auto e = wire::PeekSnapshotBaseline(data, baselineTick, previousTick, tick); e != wire::DecodeError::None)
    return Malformed("snapshot", e);
  const double now = GetWorld().Time().RealTime();
  switch (_frames.Check(tick, now, _settings.tickRate)) {
    case ReceivedFrames::Verdict::Old: return;  // older or repeated: snapshots are sequenced
    case ReceivedFrames::Verdict::FromTheFuture:
      return Malformed("snapshot from the future", wire::DecodeError::OutOfRange);
    case ReceivedFrames::Verdict::Take: break;
  }
  const wire::SnapshotFrame* baseline = baselineTick != 0 ? _frames.Held(baselineTick) : nullptr;
  const wire::SnapshotFrame* previous = previousTick != 0 ? _frames.Held(previousTick) : nullptr;
  if ((baselineTick != 0 && !baseline) || (previousTick != 0 && !previous)) {
    GetWorld().Log().Warning("Snapshot {} skipped: its baseline {} or previous frame {} is no longer kept", tick,
                             baselineTick, previousTick);
    return;
  }
  auto frame = std::make_shared<wire::SnapshotFrame>();
  ::net::Tick inputAck = 0;
  if (auto e = wire::DecodeSnapshot(data, baseline, previous, *frame, inputAck); e != wire::DecodeError::None) {
    if (e == wire::DecodeError::BaselineMismatch) {
      // This peer's copy of a baseline is not the host's: forget it and ask for a full snapshot.
      _frames.Mismatched(baseline, previous);
    }
    return Malformed("snapshot", e);
  }
  if (const std::string_view fault = FrameFault(*frame); !fault.empty())
    return Malformed(fmt::format("snapshot {}", fault), wire::DecodeError::Inconsistent);
  ++_stats.snapshotsReceived;
  _clock.AddArrival(frame->tick, now, _settings.tickRate);
  // The host's acknowledgement says how far ahead of its tick this client's input was when the
  // snapshot was made. Input for the next tick not yet there (while this peer had made it) is too
  // close to late: more lead, at most once a round trip so the change can show first.
  if (inputAck != 0 && _prediction.HasInput(frame->tick + 1)) {
    const double spare = static_cast<double>(inputAck) - static_cast<double>(frame->tick);
    _clock.InputNearlyLate(spare, now, _transport->Stats(_link.host).rttSeconds, _settings.tickRate);
  }
  _frames.Add(frame, inputAck, baselineTick == 0);
  ApplyFrame(*frame);
}

std::string_view SessionRunner::FrameFault(const wire::SnapshotFrame& frame) const {
  for (const wire::ObjectState& s : frame.objects) {
    if (const NetObject* local = FindObject(s.id)) {
      if (s.words.size() != static_cast<size_t>(local->WordCount())) return "with an object's state of another size";
    } else if (!IsSceneId(s.id) && s.templateName.empty()) {
      return "with an object without a template";
    }
  }
  return {};
}

void SessionRunner::ApplyFrame(const wire::SnapshotFrame& frame) {
  engine::Ref<SessionRunner> self(this);
  _stateTick = frame.tick;
  auto& log = GetWorld().Log();
  _scenes.Follow(frame.activeScene, frame.sceneSequence);
  _session.playerCount = frame.playerCount;
  _session.isOpen = frame.open;
  _session.isVisible = frame.visible;

  std::vector<NetObject*> spawned;
  std::vector<NetObject*> predicted;
  bool handedOver = false;
  for (const wire::ObjectState& s : frame.objects) {
    NetObject* local = FindObject(s.id);
    if (!local) {
      if (IsSceneId(s.id)) continue;  // applied when this peer attaches its scene
      if (s.templateName.empty()) {
        Malformed("snapshot object without a template", wire::DecodeError::Inconsistent);
        continue;
      }
      if (_refusals.Refused(s)) continue;
      // The host made it in a scene this peer is still switching to: it is made once the switch is
      // done, from the latest frame, since its spawn hooks may need that scene.
      if (_mode == SessionMode::Client && frame.sceneSequence != _scenes.LoadedSequence()) {
        _scenes.DeferSpawns(true);
        continue;
      }
      // Only templates of network objects are made, and an object refused once stays refused.
      auto refuse = [&](std::string_view why) {
        log.Warning("Object {} of {} refused: {}", s.id, s.templateName, why);
        ++_stats.malformedDropped;
        _refusals.Refuse(s);
      };
      // A template once found not to make a network object is not made again.
      if (!GetWorld().HasTemplate(s.templateName)) {
        refuse("no such template");
        continue;
      }
      if (_refusals.NotNetworkTemplate(s.templateName)) {
        refuse("the template is not a network object");
        continue;
      }
      engine::SceneObject* created = GetWorld().CreateFrom(s.templateName);
      if (!created) {
        refuse("no such template");
        continue;
      }
      NetObject* object = created->Get<NetObject>();
      if (!object) {
        refuse("the template is not a network object");
        _refusals.MarkNotNetworkTemplate(s.templateName);
        GetWorld().Destroy(created);
        continue;
      }
      Attach(*object, s.id, PlayerSlot(s.inputAuthority), s.templateName);
      if (s.words.size() != static_cast<size_t>(object->WordCount())) {
        refuse("its state does not match the template");
        Detach(*object, true);
        continue;
      }
      object->LoadWords(s.words);
      for (NetComponent* c : object->NetComponents()) c->OnStateLoaded();
      spawned.push_back(object);
      continue;
    }
    if (s.words.size() != static_cast<size_t>(local->WordCount())) {
      Malformed("snapshot state of another size", wire::DecodeError::Inconsistent);
      continue;
    }
    const bool wasPredicted = local->IsPredicted();
    local->_inputAuthority = PlayerSlot(s.inputAuthority);
    if (local->IsPredicted()) {
      // One handed to this peer just now was drawn from snapshots: it is brought forward, not corrected.
      if (wasPredicted)
        predicted.push_back(local);
      else
        handedOver = true;
      continue;
    }
    local->LoadWords(s.words);
    for (NetComponent* c : local->NetComponents()) c->OnStateLoaded();
  }
  // Objects this peer had from an earlier snapshot and the host no longer has.
  std::vector<NetObject*> gone;
  for (const auto& [id, ref] : _objects) {
    NetObject* o = ref.Get();
    if (!o || !o->_inFrame) continue;
    const bool present = FrameHas(frame, id);
    if (!present) gone.push_back(o);
  }
  for (const wire::ObjectState& s : frame.objects)
    if (NetObject* o = FindObject(s.id)) o->_inFrame = true;
  _refusals.KeepOnly(frame);
  for (NetObject* o : gone) Detach(*o, true);

  for (NetObject* o : spawned) {
    engine::Ref<NetObject> alive(o);
    o->_spawned = true;
    for (NetComponent* c : o->NetComponents()) {
      if (!alive || !o->IsValid()) break;
      c->OnSpawn();
    }
    if (!self || _state != State::Running) return;
    if (alive && o->IsValid()) {
      FireChangedHooks(*o);
      FlushPendingRpcs(o->Id());
    }
  }
  if (!self || _state != State::Running) return;
  // A new predicted object catches up with this peer's ticks at once.
  bool freshPredicted = handedOver;
  for (NetObject* o : spawned) freshPredicted = freshPredicted || (o->IsValid() && o->IsPredicted());
  if (!predicted.empty() || freshPredicted) Resimulate(frame, predicted);
  if (!self || _state != State::Running) return;
  FireAllChangedHooks(false);
}

void SessionRunner::Resimulate(const wire::SnapshotFrame& frame, const std::vector<NetObject*>& held) {
  // What this peer had predicted, to tell a correction from a confirmation.
  struct Predicted {
    engine::Ref<NetObject> object;
    std::vector<int32_t> words;
    engine::Vector3 position;
    engine::Quaternion rotation;
  };
  std::vector<Predicted> predicted;
  _stateTick = frame.tick;
  for (const wire::ObjectState& s : frame.objects) {
    NetObject* o = FindObject(s.id);
    if (!o || !o->IsPredicted() || s.words.size() != static_cast<size_t>(o->WordCount())) continue;
    // Only objects this peer already predicted can be corrected; new ones are just brought forward.
    if (std::find(held.begin(), held.end(), o) == held.end()) {
      o->LoadWords(s.words);
      for (NetComponent* c : o->NetComponents()) c->OnStateLoaded();
      continue;
    }
    Predicted& p = predicted.emplace_back();
    p.object = engine::Ref<NetObject>(*o);
    o->StoreWords(p.words);
    p.position = o->GetTransform().Position();
    p.rotation = o->GetTransform().Rotation();
    o->LoadWords(s.words);
    for (NetComponent* c : o->NetComponents()) c->OnStateLoaded();
  }
  const ::net::Tick forward = _tick;
  engine::Ref<SessionRunner> self(this);
  if (frame.tick < forward) {
    _resimulating = true;
    for (::net::Tick t = frame.tick + 1; t <= forward; ++t) {
      _tick = t;
      _inTick = true;
      _tickInputs.clear();
      if (const auto* input = _prediction.InputAt(t)) _tickInputs[_localPlayer.id] = *input;
      RunTickSteps(true);
      if (!self || _state != State::Running) return;
      _inTick = false;
      ++_stats.resimulatedTicks;
    }
    _tick = forward;
    _resimulating = false;
  }
  const double now = GetWorld().Time().RealTime();
  for (Predicted& p : predicted) {
    NetObject* o = p.object.Get();
    if (!o || !o->IsValid()) continue;
    o->StoreWords(_scratchWords);
    if (_scratchWords == p.words) continue;
    ++_stats.predictionCorrections;
    const engine::Vector3 position = o->GetTransform().Position();
    const engine::Quaternion rotation = o->GetTransform().Rotation();
    _stats.largestCorrection = std::max(_stats.largestCorrection, glm::length(p.position - position));
    _prediction.Corrected(o->Id(), p.position, p.rotation, position, rotation, now, CorrectionBlend());
  }
}

// --- Timing ------------------------------------------------------------------------------------

ClientClock::Settings SessionRunner::ClockSettings() const {
  return {static_cast<double>(_settings.tickRate), _settings.inputLeadTicks};
}

double SessionRunner::HostRttTicks() const {
  return _transport ? _transport->Stats(_link.host).rttSeconds * _settings.tickRate : 0.0;
}

double SessionRunner::EstimatedHostTick() const {
  if (_mode != SessionMode::Client) return static_cast<double>(_tick);
  if (!_clock.Valid()) return static_cast<double>(_frames.Latest());
  return _clock.EstimatedHostTick(GetWorld().Time().RealTime(), HostRttTicks(), _settings.tickRate);
}

double SessionRunner::InputLeadTicks() const {
  if (_mode != SessionMode::Client || !_clock.Valid()) return 0.0;
  return _clock.TargetTick(GetWorld().Time().RealTime(), HostRttTicks(), ClockSettings()) - EstimatedHostTick();
}

double SessionRunner::RenderTick() const {
  return _mode == SessionMode::Client ? _clock.RenderTick(_frames.Latest()) : static_cast<double>(_tick);
}

bool SessionRunner::Interpolates(const NetObject& object) const { return IsClient() && !object.IsPredicted(); }

Prediction::Blend SessionRunner::CorrectionBlend() const {
  return {_settings.correctionBlendSeconds, _settings.correctionSnapDistance};
}

// --- Lag compensation ---------------------------------------------------------------------------

void SessionRunner::RecordHitboxes() {
  if (_mode != SessionMode::Host) return;
  const size_t capacity = static_cast<size_t>(std::ceil(std::max(0.0, _settings.lagCompensationSeconds) * _settings.tickRate)) + 1;
  for (LagCompensatedHitbox* h : LagCompensatedHitbox::All(GetWorld())) {
    if (!h->IsActiveAndEnabled()) continue;
    NetObject* o = h->GetNetObject();
    if (o && o->IsValid() && o->Runner() == this) h->Record(_tick, capacity);
  }
}

double SessionRunner::ViewTickOf(PlayerSlot player) const {
  if (_mode == SessionMode::Client) return RenderTick();
  const Peer* peer = player.IsValid() && player != PlayerSlot::Host() ? PeerBySlot(player) : nullptr;
  double lag = 0.0;
  if (!peer || !peer->ViewLag(lag)) return static_cast<double>(_tick);
  return static_cast<double>(_tick) - lag;
}

bool SessionRunner::LagCompensatedRaycast(const engine::Vector3& origin, const engine::Vector3& direction, float length,
                                          PlayerSlot player, LagCompensatedHit& hit, engine::LayerMask layerMask,
                                          engine::QueryTriggers triggers) {
  hit = {};
  const float norm = glm::length(direction);
  if (!(norm > 0.0f) || !std::isfinite(norm) || !(length > 0.0f) || !std::isfinite(origin.x + origin.y + origin.z))
    return false;
  const engine::Vector3 dir = direction / norm;
  float best = std::min(length, engine::kMaxQueryDistance);
  bool found = false;
  // The present for this peer's own view; the player's moment from its input otherwise.
  const bool present = _mode != SessionMode::Host || ViewTickOf(player) == static_cast<double>(_tick);
  const double view = ViewTickOf(player);
  for (LagCompensatedHitbox* h : LagCompensatedHitbox::All(GetWorld())) {
    if (!h->IsActiveAndEnabled() || (layerMask & engine::MaskOf(h->Owner().Layer())) == 0) continue;
    NetObject* o = h->GetNetObject();
    if (!o || !o->IsValid() || o->Runner() != this) continue;
    const HitboxPose pose = present ? h->CurrentPose() : h->PoseAt(view);
    float t = 0.0f;
    if (!RayMeetsHitbox(origin, dir, best, pose, t) || (found && t >= best)) continue;
    found = true;
    best = t;
    hit.object = &h->Owner();
    hit.netObject = o;
    hit.hitbox = h;
    hit.point = origin + dir * t;
    hit.normal = HitboxNormal(pose, hit.point);
    hit.distance = t;
  }
  // Colliders of objects with a hitbox of this session are stood in for by it.
  auto standsIn = [this](const engine::Collider* c) {
    for (const engine::SceneObject* o = &c->Owner(); o; o = o->Parent()) {
      const auto* h = o->Get<LagCompensatedHitbox>();
      if (!h || !h->IsActiveAndEnabled()) continue;
      const NetObject* owner = h->GetNetObject();
      if (owner && owner->IsValid() && owner->Runner() == this) return true;
    }
    return false;
  };
  GetWorld().Physics().RaycastAll(origin, dir, best, _scratchHits, layerMask, triggers);
  for (const engine::RaycastHit& h : _scratchHits) {
    if (h.distance > best || !h.collider || standsIn(h.collider)) continue;
    found = true;
    best = h.distance;
    hit = {};
    hit.object = &h.collider->Owner();
    hit.collider = h.collider;
    hit.point = h.point;
    hit.normal = h.normal;
    hit.distance = h.distance;
  }
  return found;
}

// --- Remote calls ---------------------------------------------------------------------------

bool SessionRunner::DispatchRpc(detail::RpcBase& rpc, std::vector<uint8_t>&& args) {
  auto& log = GetWorld().Log();
  NetObject* object = rpc.Owner().GetNetObject();
  if (!IsRunning() || !object || !object->IsValid()) {
    log.Warning("RPC {} not sent: its object is not spawned", rpc.Name());
    return false;
  }
  if (_resimulating) return false;
  const bool host = IsServer();
  const bool input = object->HasInputAuthority();
  if (!MaySend(rpc.Sources(), host, input)) {
    ++_stats.rpcRefused;
    log.Warning("RPC {} not sent: this peer lacks the {} authority over object {}", rpc.Name(),
                AuthorityName(rpc.Sources()), object->Id());
    return false;
  }
  const bool localTarget = IsTarget(rpc.Targets(), host, input);
  if (args.size() > wire::kMaxRpcArgBytes) {
    log.Error("RPC {} not sent: its arguments exceed {} bytes", rpc.Name(), wire::kMaxRpcArgBytes);
    return false;
  }
  wire::Rpc m;
  m.object = object->Id();
  m.component = static_cast<uint8_t>(rpc.Owner().NetIndex());
  m.method = static_cast<uint8_t>(rpc.Index());
  m.sender = _localPlayer.id;
  m.args = std::move(args);
  if (_transport && _mode == SessionMode::Host) {
    ForwardRpc(m, *object, rpc.Targets(), _localPlayer);
  } else if (_transport && _mode == SessionMode::Client) {
    const bool onlyMe = rpc.Targets() == RpcTargets::InputAuthority && input;
    if (!onlyMe) {
      std::vector<uint8_t> bytes;
      wire::Encode(m, bytes);
      _transport->Send(_link.host, Channel::Rpc, bytes);
    }
  }
  return localTarget;
}

void SessionRunner::ForwardRpc(const wire::Rpc& rpc, NetObject& object, RpcTargets targets, PlayerSlot except) {
  std::vector<uint8_t> bytes;
  for (auto& p : _peers) {
    if (!p->joined || p->slot == except) continue;
    if (!IsTarget(targets, false, object.InputAuthority() == p->slot)) continue;
    if (bytes.empty()) wire::Encode(rpc, bytes);
    _transport->Send(p->connection, Channel::Rpc, bytes);
  }
}

detail::RpcBase* SessionRunner::MethodOf(NetObject& object, const wire::Rpc& rpc) {
  const auto& components = object.NetComponents();
  if (rpc.component >= components.size() || rpc.method >= components[rpc.component]->Rpcs().size()) {
    Malformed("remote call for an unknown method", wire::DecodeError::OutOfRange);
    return nullptr;
  }
  return components[rpc.component]->Rpcs()[rpc.method];
}

bool SessionRunner::RunRpc(NetObject& object, const wire::Rpc& rpc, PlayerSlot sender) {
  detail::RpcBase* method = MethodOf(object, rpc);
  if (!method) return false;
  if (!method->Invoke(rpc.args)) {
    GetWorld().Log().Warning("RPC {} from player {} dropped: its arguments do not match", method->Name(), sender.id);
    ++_stats.malformedDropped;
    return false;
  }
  return true;
}

void SessionRunner::HandleRpc(Peer* from, const wire::Rpc& rpc) {
  auto& log = GetWorld().Log();
  NetObject* object = FindObject(rpc.object);
  if (from) {
    // Host: check the sender holds the authority the call names, run it, forward it.
    if (!object) {
      log.Warning("Remote call for unknown object {} from player {} dropped", rpc.object, from->slot.id);
      ++_stats.malformedDropped;
      return;
    }
    detail::RpcBase* method = MethodOf(*object, rpc);
    if (!method) return;
    if (!MaySend(method->Sources(), false, object->InputAuthority() == from->slot)) {
      ++_stats.rpcRefused;
      log.Warning("RPC {} from player {} dropped: it lacks the {} authority over object {}", method->Name(),
                  from->slot.id, AuthorityName(method->Sources()), object->Id());
      return;
    }
    const PlayerSlot sender = from->slot;
    wire::Rpc forwarded = rpc;
    forwarded.sender = sender.id;
    const bool hostTarget = IsTarget(method->Targets(), true, object->InputAuthority() == _localPlayer);
    engine::Ref<NetObject> alive(object);
    if (hostTarget && !RunRpc(*object, forwarded, sender)) return;
    if (IsRunning() && alive && alive->IsValid()) ForwardRpc(forwarded, *object, method->Targets(), sender);
    return;
  }
  // Client: calls come from the host. One for an object not here yet waits for it.
  if (!object) {
    if (_held.WasDespawned(rpc.object)) return;
    std::vector<uint8_t> bytes;
    wire::Encode(rpc, bytes);
    if (!_held.HoldForObject(rpc.object, bytes, GetWorld().Time().RealTime())) {
      log.Warning("Remote call for object {} dropped: too many calls wait for their objects", rpc.object);
      ++_stats.malformedDropped;
    }
    return;
  }
  RunRpc(*object, rpc, PlayerSlot(rpc.sender));
}

void SessionRunner::FlushPendingRpcs(NetId id) {
  for (const auto& bytes : _held.TakeForObject(id)) {
    if (!IsRunning()) return;
    NetObject* object = FindObject(id);
    if (!object) return;
    wire::Rpc rpc;
    if (wire::Decode(bytes, rpc) != wire::DecodeError::None) continue;  // held as it was decoded
    RunRpc(*object, rpc, PlayerSlot(rpc.sender));
  }
}

// --- Reliable data ---------------------------------------------------------------------------

void SessionRunner::SendReliableData(PlayerSlot target, std::span<const uint8_t> data) {
  if (!IsRunning() || !_transport || data.size() > wire::kMaxReliableData) return;
  wire::ReliableData m;
  m.sender = _localPlayer.id;
  m.target = target.id;
  m.data.assign(data.begin(), data.end());
  std::vector<uint8_t> bytes;
  wire::Encode(m, bytes);
  if (_mode == SessionMode::Client) {
    _transport->Send(_link.host, Channel::Rpc, bytes);
  } else if (Peer* p = PeerBySlot(target)) {
    _transport->Send(p->connection, Channel::Rpc, bytes);
  }
}

TransportStats SessionRunner::ConnectionStats(PlayerSlot player) const {
  if (!_transport) return {};
  if (_mode == SessionMode::Client) return _transport->Stats(_link.host);
  for (const auto& p : _peers)
    if (p->joined && p->slot == player) return _transport->Stats(p->connection);
  return {};
}

void SessionRunner::SendRawForTest(Channel channel, std::span<const uint8_t> data, PlayerSlot target) {
  if (!_transport) return;
  if (_mode == SessionMode::Client) {
    if (_link.host) _transport->Send(_link.host, channel, data);
  } else if (Peer* p = PeerBySlot(target)) {
    _transport->Send(p->connection, channel, data);
  }
}

// --- Scenes ------------------------------------------------------------------------------------

void SessionRunner::SetActiveScene(int buildIndex) {
  if (!IsServer() || !IsRunning()) {
    GetWorld().Log().Warning("SetActiveScene({}) ignored: only the host sets the active scene", buildIndex);
    return;
  }
  _scenes.Activate(buildIndex);
  StartSceneSwitchIfNeeded();
}

void SessionRunner::StartSceneSwitchIfNeeded() {
  if (!_scenes.SwitchDue() || !IsRunning()) return;
  const int target = _scenes.Active();
  const uint32_t sequence = _scenes.Sequence();
  if (!_sceneManager) {
    _scenes.SwitchDone(target, sequence);
    return;
  }
  _scenes.SwitchStarted();
  const int previous = _scenes.Loaded();
  engine::Ref<SessionRunner> self(this);
  ForEachTarget([&](SessionCallbacks& t) { t.OnSceneLoadStart(*this); });
  if (!self || !IsRunning()) return;
  engine::Routine routine = _sceneManager->SwitchScene(
      previous, target, [self, target, sequence](std::vector<NetObject*> objects) {
        if (SessionRunner* r = self.Get()) r->FinishSceneSwitch(target, sequence, std::move(objects));
      });
  _sceneManager->StartRoutine(std::move(routine));
}

void SessionRunner::FinishSceneSwitch(int buildIndex, uint32_t sequence, std::vector<NetObject*> objects) {
  if (!IsRunning()) return;
  UpdateScope scope(*this);
  _scenes.SwitchDone(buildIndex, sequence);
  engine::Ref<SessionRunner> self(this);
  std::vector<engine::Ref<NetObject>> attached;
  for (size_t i = 0; i < objects.size(); ++i) {
    NetObject* o = objects[i];
    if (!o || o->IsValid() || o->Owner().IsDestroying()) continue;
    const NetId id = SceneObjectId(buildIndex, static_cast<uint32_t>(i));
    if (FindObject(id)) {
      GetWorld().Log().Warning("Scene object {} of scene {} is already attached", id, buildIndex);
      continue;
    }
    Attach(*o, id, PlayerSlot::None(), "");
    if (_mode == SessionMode::Client && !_frames.Empty()) {
      const wire::SnapshotFrame& latest = *_frames.Newest();
      _stateTick = latest.tick;
      const wire::ObjectState* it = FindIn(latest, id);
      if (it && it->words.size() == static_cast<size_t>(o->WordCount())) {
        o->LoadWords(it->words);
        o->_inputAuthority = PlayerSlot(it->inputAuthority);
        o->_inFrame = true;
        for (NetComponent* c : o->NetComponents()) c->OnStateLoaded();
      } else if (latest.sceneSequence == sequence) {
        // The host's state of this scene lacks it: the host despawned it before this peer loaded.
        Detach(*o, true);
        continue;
      }
    }
    attached.emplace_back(*o);
  }
  for (auto& ref : attached) {
    NetObject* o = ref.Get();
    if (!o || !o->IsValid()) continue;
    o->_spawned = true;
    for (NetComponent* c : o->NetComponents()) {
      if (!ref || !o->IsValid()) break;
      c->OnSpawn();
    }
    if (!self || !IsRunning()) return;
    if (_mode == SessionMode::Client && ref && o->IsValid()) {
      FireChangedHooks(*o);
      FlushPendingRpcs(o->Id());
    }
  }
  if (!self || !IsRunning()) return;
  ForEachTarget([&](SessionCallbacks& t) { t.OnSceneLoadDone(*this); });
  if (!self || !IsRunning()) return;
  if (_mode == SessionMode::Client && _transport) {
    std::vector<uint8_t> bytes;
    wire::Encode(wire::SceneLoaded{sequence}, bytes);
    _transport->Send(_link.host, Channel::Control, bytes);
  }
  // Only the newest frame may be re-applied: an older one (left after a baseline was dropped) would
  // undo what came since; the next snapshot then brings the deferred objects.
  if (_mode == SessionMode::Client && _scenes.SpawnsDeferred() && !_frames.Empty() &&
      _frames.Newest()->tick == _frames.Latest() && _frames.Newest()->sceneSequence == _scenes.LoadedSequence()) {
    _scenes.DeferSpawns(false);
    const std::shared_ptr<wire::SnapshotFrame> latest = _frames.Newest();
    ApplyFrame(*latest);
    if (!self || !IsRunning()) return;
  }
  StartSceneSwitchIfNeeded();
}

}  // namespace net
