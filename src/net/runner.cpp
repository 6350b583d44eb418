/*
 * Runs a session on engine frames: Update takes in messages or a replay, then RunTicks turns frame
 * time into fixed ticks, each a HostTick or a ClientTick, and RenderUpdate draws between them.
 * Objects enter through Attach and leave through Detach, which keep the id map and the
 * attach-ordered list in step. Callbacks into game code run inside most of these steps and may
 * despawn objects, end the session or destroy the runner, so loops work on copies, hold checked
 * handles and test the state again afterwards. On the host, ticks also store hitbox poses, which
 * the ray casts at the end read back at the moment a player was seeing.
 */
#include "net/runner.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "engine/physics/collider.h"
#include "engine/scene_object.h"
#include "engine/transform.h"
#include "net/lag_compensation.h"
#include "net/runner_detail.h"

namespace net {

const char* SessionModeName(SessionMode mode) {
  switch (mode) {
    case SessionMode::SinglePlayer:
      return "single player";
    case SessionMode::Host:
      return "host";
    case SessionMode::Client:
      return "client";
    case SessionMode::HostOrClient:
      return "host or client";
  }
  // Reached only by a value outside the enum, since the switch covers the named modes without a
  // default.
  return "?";
}

using namespace runner_detail;

SessionRunner::SessionRunner() = default;

SessionRunner::~SessionRunner() = default;

// The current runner is kept per world, so two worlds in one process do not see each other's. Null
// when there is no current world or no runner has been set in it.
SessionRunner* SessionRunner::Current() {
  engine::World* w = engine::World::CurrentOrNull();
  return w ? w->Statics<RunnerStatics>().current : nullptr;
}

// The server answers from its own list. A client lists just the host and itself, and nobody before
// the host has welcomed it.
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
  // For a target that is no component the handle is empty from the start. The flag tells that case
  // from a component that has since been destroyed, which ForEachTarget skips.
  _extraTargets.push_back({target, engine::Ref<engine::Component>(component), component != nullptr});
}

// Takes effect from the next ForEachTarget: a loop already running walks its own copy of the list.
void SessionRunner::RemoveCallbackTarget(SessionCallbacks* target) {
  std::erase_if(_extraTargets, [&](const CallbackTarget& t) { return t.callbacks == target; });
}

// Calls the components beside the runner first, in component order, then the added targets. The
// list is copied up front so that callbacks may add or remove targets without disturbing the loop.
void SessionRunner::ForEachTarget(const std::function<void(SessionCallbacks&)>& fn) {
  std::vector<CallbackTarget> targets;
  for (const auto& c : Owner().Components()) {
    if (auto* t = dynamic_cast<SessionCallbacks*>(c.get())) targets.push_back({t, engine::Ref<engine::Component>(c.get()), true});
  }
  for (const auto& extra : _extraTargets) {
    // A component of this object may also have been added by hand; it is still called once.
    bool known = false;
    for (const auto& t : targets) known = known || t.callbacks == extra.callbacks;
    if (!known) targets.push_back(extra);
  }
  // Once the session ends under the loop, the remaining targets hear nothing more of it.
  const bool live = Live();
  // The handle notices when a callback destroys the runner, after which no member may be touched.
  // A loop begun when the session was no longer live is not cut short by that state, so
  // end-of-session notices can reach the remaining targets.
  engine::Ref<SessionRunner> self(this);
  for (const auto& t : targets) {
    if (!self || (live && !Live())) return;
    if (t.isComponent && (!t.component || t.component->IsDestroying())) continue;
    fn(*t.callbacks);
  }
}

// --- Objects ----------------------------------------------------------------------------------

std::vector<NetObject*> SessionRunner::Objects() const {
  // The sorted list is rebuilt only when marked dirty, by attach order and not by id. Callers get
  // a copy, so they may spawn and despawn while looping; an object attached meanwhile is not
  // visited until the next call.
  if (_orderDirty) {
    _ordered.clear();
    for (const auto& [id, ref] : _objects)
      if (NetObject* o = ref.Get()) _ordered.push_back(o);
    std::sort(_ordered.begin(), _ordered.end(), [](const NetObject* a, const NetObject* b) { return a->_order < b->_order; });
    _orderDirty = false;
  }
  return _ordered;
}

// Null both for an unknown id and for an entry whose object is gone.
NetObject* SessionRunner::FindObject(NetId id) const {
  auto it = _objects.find(id);
  return it == _objects.end() ? nullptr : it->second.Get();
}

// Binds an object to this session under the given id. OnSpawn is not called here; Spawn does that
// once its before-spawn call has run.
void SessionRunner::Attach(NetObject& object, NetId id, PlayerSlot inputAuthority, std::string templateName) {
  // Read before the fields below are overwritten. An object attached again, or an id already in
  // use, may have an entry in the ordered list, so appending could list it twice; those cases
  // rebuild the list instead.
  const bool fresh = object._runner == nullptr && !_objects.contains(id);
  object._id = id;
  object._templateName = std::move(templateName);
  object._inputAuthority = inputAuthority;
  object._runner = this;
  object._despawned = false;
  object._spawned = false;
  object._order = ++_attachCounter;
  object.CollectComponents();
  // The values at attach become both the defaults and the last seen state, so change hooks stay
  // quiet about them. Whatever changes later, even in a before-spawn call, counts as a change.
  object._defaults = object.CurrentWords();
  object._seen = object._defaults;
  object._seenVersion = object._wordsVersion;
  _objects[id] = engine::Ref<NetObject>(object);
  // The newest attached sorts last, so the order is kept without sorting again.
  if (!_orderDirty && fresh && (_ordered.empty() || _ordered.back()->_order < object._order))
    _ordered.push_back(&object);
  else
    _orderDirty = true;
}

// Undoes Attach. With destroy false the scene object is left alone, which is what ObjectDestroyed
// needs, as its destruction is already under way.
void SessionRunner::Detach(NetObject& object, bool destroy) {
  if (object._despawned) return;
  // Set before anything else runs, so a second Detach from an OnDespawn call or from the
  // destruction below returns at once.
  object._despawned = true;
  // An object despawned by its before-spawn call never had OnSpawn, so it gets no OnDespawn
  // either.
  if (object._spawned) {
    for (const auto& c : object._componentRefs)
      if (c) c->OnDespawn();
  }
  auto entry = _objects.find(object._id);
  const bool listed = entry != _objects.end() && entry->second.Get() == &object;
  if (entry != _objects.end()) _objects.erase(entry);
  if (!_orderDirty && listed) {
    // The clean list ascends by attach order, which allows a binary search. If the object is not
    // found where it should be, the list is rebuilt on next use.
    auto at = std::lower_bound(_ordered.begin(), _ordered.end(), object._order,
                               [](const NetObject* o, uint64_t order) { return o->_order < order; });
    if (at != _ordered.end() && *at == &object)
      _ordered.erase(at);
    else
      _orderDirty = true;
  } else {
    _orderDirty = true;
  }
  // Scene ids come back when their scene loads again, so only spawned ones are remembered.
  if (_mode == SessionMode::Client && !IsSceneId(object._id))
    _held.Despawned(object._id, GetWorld().Time().RealTime());
  // Cleared only after the OnDespawn calls, so components can still reach the runner from them.
  object._runner = nullptr;
  if (destroy && !object.Owner().IsDestroying()) GetWorld().Destroy(&object.Owner());
}

void SessionRunner::ObjectDestroyed(NetObject& object) { Detach(object, false); }

// Host only. Creates the object, attaches it under a fresh id, lets beforeSpawn set it up, then
// calls OnSpawn on its components. Returns null when refused, when the template cannot be created,
// or when a callback despawned the object along the way.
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
    // The scene object already exists by now and would otherwise stay in the world without a
    // session.
    GetWorld().Destroy(created);
    return nullptr;
  }
  Attach(*object, _nextId++, inputAuthority, std::string(templateName));
  if (beforeSpawn) beforeSpawn(*this, *object);
  if (!object->IsValid()) return nullptr;  // the before-spawn call despawned it
  // Set ahead of the loop, so that a despawn from inside OnSpawn also runs the OnDespawn calls.
  object->_spawned = true;
  for (NetComponent* c : object->NetComponents()) {
    if (!object->IsValid()) break;
    c->OnSpawn();
  }
  return object->IsValid() ? object : nullptr;
}

// Ignores null, an object no longer valid and one belonging to another runner without logging;
// only a client's attempt is reported.
void SessionRunner::Despawn(NetObject* object) {
  if (!object || !object->IsValid() || object->Runner() != this) return;
  if (!IsServer()) {
    GetWorld().Log().Error("Despawn of object {} refused: only the host despawns", object->Id());
    return;
  }
  Detach(*object, true);
}

// Compares the object's words with those last seen and fires the hook of each changed field. The
// version check spares the comparison when nothing was written; a value changed and set back
// between two calls fires nothing.
void SessionRunner::FireChangedHooks(NetObject& object) {
  if (!object.IsValid()) return;
  const std::vector<int32_t>& now = object.CurrentWords();
  if (object._wordsVersion == object._seenVersion) return;
  object._seenVersion = object._wordsVersion;
  if (now == object._seen) return;
  std::vector<detail::FieldBase*> changed;
  int base = 0;
  for (NetComponent* c : object.NetComponents()) {
    for (detail::FieldBase* f : c->Fields()) {
      // Field offsets count from their own component, so the words of the components before it are
      // added. With a first component of 3 words, the field at offset 1 of the second starts at
      // word 4.
      const int at = base + f->WordOffset();
      if (f->HasHook() && !std::equal(now.begin() + at, now.begin() + at + f->WordCount(), object._seen.begin() + at))
        changed.push_back(f);
    }
    base += c->WordCount();
  }
  // Updated before the hooks run: a value written by a hook then differs from the seen state and
  // is picked up by the next call. Fields were collected first because the comparison needs the
  // old words.
  object._seen = now;
  engine::Ref<NetObject> alive(object);
  for (detail::FieldBase* f : changed) {
    if (!alive || !alive->IsValid()) break;
    f->FireHook();
  }
}

// Clients pass true after a tick, as only predicted objects were stepped; the host passes false.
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
  // Update calls this before messages, replay or ticks get to work on the objects.
  for (NetObject* o : Objects()) {
    if (o->IsValid() && !o->ComponentsIntact()) {
      GetWorld().Log().Error("Object {} of {} lost a network component while it lived on: it is despawned", o->Id(),
                             o->TemplateName());
      Detach(*o, true);
    }
  }
}

// One frame of the session. The order matters: messages come before ticks, so the ticks use what
// has just arrived, and a scene switch starts only after them. Steps that can run callbacks are
// followed by a check that the runner and session are still there.
void SessionRunner::Update() {
  if (!Live()) return;
  UpdateScope scope(*this);
  engine::Ref<SessionRunner> self(this);
  _frameRecorded = false;
  if (_recorder) RecordFrame();
  _prediction.Restore([this](NetId id) { return FindObject(id); });
  DetachBrokenObjects();
  if (_replay)
    ReplayFrameStart();
  else
    ServiceTransport();
  if (!self || _state == State::Shutdown) return;
  // Only a client, or a host set up through the session service, waits for an answer from
  // elsewhere; other sessions cannot time out here.
  if (_state == State::Starting && (_mode == SessionMode::Client || _link.viaService) &&
      GetWorld().Time().RealTime() - _link.startedAt > _settings.connectTimeout) {
    FailStart(ShutdownReason::ConnectionTimeout, ConnectFailReason::Timeout,
              _link.viaService && _mode != SessionMode::Client ? "the session service did not answer" : "the host did not answer");
    return;
  }
  if (_state != State::Running) return;
  // A host the service has just made starts its stream here.
  if (_recorder) RecordFrame();
  ExpireLobbyJoins();
  if (_link.pendingHostJoin) {
    // Cleared first, so the host's join is announced once even if the callbacks lead back here.
    _link.pendingHostJoin = false;
    PlayerJoined(PlayerSlot::Host());
    if (!self || _state != State::Running) return;
  }
  RunTicks();
  if (!self || _state != State::Running) return;
  StartSceneSwitchIfNeeded();
  // Remote calls that waited too long for their object.
  const double now = GetWorld().Time().RealTime();
  // Calls that arrived ahead of their object wait here for pendingRpcSeconds; those given up are
  // counted as malformed drops.
  _held.Expire(now, _settings.pendingRpcSeconds, [this](NetId id) {
    GetWorld().Log().Warning("Remote call for object {} dropped: the object never arrived", id);
    ++_stats.malformedDropped;
  });
  _held.ForgetOldDespawns(now);
  if (_transport) _transport->Service();
}

// Lets components draw the present moment, then has prediction draw its blended corrections. Those
// come last so that OnRender does not overwrite them, and Update has them restored before the next
// ticks.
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

// Turns frame time into whole ticks and carries the rest over. With a tick of 0.02 s and 0.05 s
// saved up, 2 ticks run and 0.01 s stays.
void SessionRunner::RunTicks() {
  if (_replay) return ReplayTicks();
  const double dt = DeltaSeconds();
  const double frame = GetWorld().Time().UnscaledDeltaTime();
  // A client does not simply add the frame time: its clock steers the tick and the accumulator by
  // the round trip and the input lead.
  if (_mode == SessionMode::Client)
    _clock.Steer(frame, GetWorld().Time().RealTime(), HostRttTicks(), ClockSettings(), _tick, _accumulator);
  else
    _accumulator += frame;
  // The small addition keeps rounding from delaying a tick: 0.09999999999 s with a tick of 0.1 s
  // counts as one. The remainder can then fall just below zero, hence the max with 0 further down.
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
  // Sent once a frame, even when no tick was due, so the snapshot acknowledgement keeps flowing.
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

// Asks the targets for this peer's input. They fill the same object in turn, so a later one sees
// and can change what an earlier one set. A replay takes its inputs from the recording instead.
void SessionRunner::GatherLocalInput(::net::Tick tick) {
  if (!_provideInput || _replay) return;
  NetworkInput input;
  ForEachTarget([&](SessionCallbacks& t) { t.OnInput(*this, input); });
  if (input.IsSet()) {
    // Kept beyond the tick because RunTicks sends recent inputs again.
    if (_mode == SessionMode::Client)
      _prediction.RecordInput(tick, input.Bytes());
    _tickInputs[_localPlayer.id] = input.Bytes();
  }
}

// Null outside a tick, for an invalid slot, and for a player without input this tick. The pointer
// is into per-tick storage that BeginTick clears, so it must not be kept.
const std::vector<uint8_t>* SessionRunner::InputFor(PlayerSlot player) const {
  if (!_inTick || !player.IsValid()) return nullptr;
  auto it = _tickInputs.find(player.id);
  return it == _tickInputs.end() ? nullptr : &it->second;
}

// Steps objects in attach order. One spawned during the steps waits for the next tick; one
// despawned is left at once, even between two of its components.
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

// Opens a tick with the previous inputs cleared. False when an input callback ended the session or
// the runner, and the caller must then stop.
bool SessionRunner::BeginTick() {
  ++_tick;
  _inTick = true;
  _tickInputs.clear();
  engine::Ref<SessionRunner> self(this);
  GatherLocalInput(_tick);
  return self && _state == State::Running;
}

// One authoritative tick: gather inputs, step, store state, record hitboxes, fire hooks, send.
// InputFor answers only up to the end of the steps.
void SessionRunner::HostTick() {
  engine::Ref<SessionRunner> self(this);
  if (!BeginTick()) return;
  // Slots first: a missing-input callback may end the session (and with it the peer list).
  std::vector<PlayerSlot> slots;
  for (auto& p : _peers)
    if (p->joined && !_replay) slots.push_back(p->slot);
  for (PlayerSlot slot : slots) {
    // Looked up afresh, since a callback for an earlier slot may have removed this peer.
    Peer* peer = PeerBySlot(slot);
    if (!peer) continue;
    if (std::vector<uint8_t> bytes; peer->TakeTickInput(_tick, bytes)) {
      _tickInputs[slot.id] = std::move(bytes);
    } else {
      // The callbacks may supply a substitute. If none does, the player has no entry and InputFor
      // returns null for it.
      ++_stats.inputsMissing;
      NetworkInput input;
      ForEachTarget([&](SessionCallbacks& t) { t.OnInputMissing(*this, slot, input); });
      if (!self || _state != State::Running) return;
      if (input.IsSet()) _tickInputs[slot.id] = input.Bytes();
    }
  }
  if (_replay) {
    // The event is consumed only when it is a tick; any other kind stays next in line.
    if (const RecordedEvent* e = NextReplayed(); e && e->kind == RecordedEvent::Kind::Tick) {
      ReplayTickInputs(*e);
      ++_replay->next;
    }
  }
  // Placed after replay and substitutes, so the recording holds the inputs the steps are about to
  // read.
  if (_recorder) RecordTickInputs();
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
  // Recorded after the steps, so the poses stored under this tick are those it ended with.
  RecordHitboxes();
  FireAllChangedHooks(false);
  if (!self || _state != State::Running) return;
  CheckState();
  // With an interval of 3, snapshots go out on ticks 3, 6, 9. The first test also keeps 0 from
  // reaching the modulo.
  if (_settings.snapshotInterval <= 1 || _tick % static_cast<::net::Tick>(_settings.snapshotInterval) == 0) BuildAndSendSnapshots();
}

// Steps predicted objects only, ahead of the host's word. It stores no state and sends no
// snapshot; RunTicks sends the inputs.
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

// --- Timing ------------------------------------------------------------------------------------

ClientClock::Settings SessionRunner::ClockSettings() const {
  return {static_cast<double>(_settings.tickRate), _settings.inputLeadTicks};
}

// Round trip in ticks: 0.1 s at 60 ticks a second is 6. Zero without a transport.
double SessionRunner::HostRttTicks() const {
  return _transport ? _transport->Stats(_link.host).rttSeconds * _settings.tickRate : 0.0;
}

// The host's own tick is exact. A client falls back to the newest snapshot's tick until its clock
// is valid.
double SessionRunner::EstimatedHostTick() const {
  if (_mode != SessionMode::Client) return static_cast<double>(_tick);
  if (!_clock.Valid()) return static_cast<double>(_frames.Latest());
  return _clock.EstimatedHostTick(GetWorld().Time().RealTime(), HostRttTicks(), _settings.tickRate);
}

// How far the client's target tick runs ahead of the estimated host tick; zero on a host or before
// the clock is valid.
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
  // Ticks of history plus the current one: 0.5 s at 60 ticks a second gives 31. A negative setting
  // counts as zero and leaves 1.
  const size_t capacity = static_cast<size_t>(std::ceil(std::max(0.0, _settings.lagCompensationSeconds) * _settings.tickRate)) + 1;
  for (LagCompensatedHitbox* h : LagCompensatedHitbox::All(GetWorld())) {
    if (!h->IsActiveAndEnabled()) continue;
    NetObject* o = h->GetNetObject();
    if (o && o->IsValid() && o->Runner() == this) h->Record(_tick, capacity);
  }
}

// The tick a player was seeing, possibly between two ticks: at tick 500 with a lag of 6.5 it is
// 493.5. The host's own slot, an unknown player and one with no reported lag see the present. A
// client gets its own render tick whichever player it names.
double SessionRunner::ViewTickOf(PlayerSlot player) const {
  if (_mode == SessionMode::Client) return RenderTick();
  const Peer* peer = player.IsValid() && player != PlayerSlot::Host() ? PeerBySlot(player) : nullptr;
  double lag = 0.0;
  if (!peer || !peer->ViewLag(lag)) return static_cast<double>(_tick);
  return static_cast<double>(_tick) - lag;
}

// The timer's existence is the switch. Turning it on twice keeps the running one, and the time
// already summed is not reset here.
void SessionRunner::SetCastTiming(bool on) {
  if (on && !_castTimer) _castTimer = std::make_unique<engine::SteadyClock>();
  if (!on) _castTimer.reset();
}

// Counts each cast, but reads the clock only while timing is on.
bool SessionRunner::LagCompensatedRaycast(const engine::Vector3& origin, const engine::Vector3& direction, float length,
                                          PlayerSlot player, LagCompensatedHit& hit, engine::LayerMask layerMask,
                                          engine::QueryTriggers triggers) {
  ++_stats.lagCompensatedCasts;
  if (!_castTimer) return CastCompensated(origin, direction, length, player, hit, layerMask, triggers);
  const double start = _castTimer->Now();
  const bool found = CastCompensated(origin, direction, length, player, hit, layerMask, triggers);
  _stats.lagCompensatedCastSeconds += _castTimer->Now() - start;
  return found;
}

// Finds the nearest hit in two passes, hitboxes at the player's moment and then colliders where
// they stand now. Both share one shrinking distance, so the second pass need only beat the first.
bool SessionRunner::CastCompensated(const engine::Vector3& origin, const engine::Vector3& direction, float length,
                                    PlayerSlot player, LagCompensatedHit& hit, engine::LayerMask layerMask,
                                    engine::QueryTriggers triggers) {
  hit = {};
  const float norm = glm::length(direction);
  // Written as negated comparisons so that NaN is refused too; a NaN or infinity in any origin
  // coordinate survives the sum. An infinite length is allowed and is capped below.
  if (!(norm > 0.0f) || !std::isfinite(norm) || !(length > 0.0f) || !std::isfinite(origin.x + origin.y + origin.z))
    return false;
  const engine::Vector3 dir = direction / norm;
  float best = std::min(length, engine::kMaxQueryDistance);
  bool found = false;
  // The present for this peer's own view; the player's moment from its input otherwise.
  const bool present = _mode != SessionMode::Host || ViewTickOf(player) == static_cast<double>(_tick);
  const double view = ViewTickOf(player);
  for (LagCompensatedHitbox* h : LagCompensatedHitbox::All(GetWorld())) {
    if ((layerMask & engine::MaskOf(h->Owner().Layer())) == 0) continue;
    // Boxes first: most hitboxes are nowhere near a short ray, and the checks below cost more.
    HitboxPose pose;
    if (present) {
      pose = h->CurrentPose();
      if (!RayMeetsBounds(origin, dir, best, BoundsOf(pose))) continue;
    } else if (!RayMeetsBounds(origin, dir, best, h->RecordedBounds())) {
      continue;
    }
    if (!h->IsActiveAndEnabled()) continue;
    NetObject* o = h->GetNetObject();
    if (!o || !o->IsValid() || o->Runner() != this) continue;
    // Worked out only for hitboxes that passed the cheaper tests, since the bounds check above did
    // not need the past pose.
    if (!present) pose = h->PoseAt(view);
    float t = 0.0f;
    // A first hit exactly at the ray's end counts; after that, a tie keeps the hitbox found
    // earlier.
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
    // Walks up the parents, so a collider on a child is covered by a hitbox higher up. A disabled
    // hitbox covers nothing.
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
    // Compared with the best so far on each pass, so the order of the results does not matter. At
    // equal distance a collider replaces a hitbox.
    if (h.distance > best || !h.collider || standsIn(h.collider)) continue;
    found = true;
    best = h.distance;
    // Clears the network object and hitbox left by an earlier, farther hitbox hit.
    hit = {};
    hit.object = &h.collider->Owner();
    hit.collider = h.collider;
    hit.point = h.point;
    hit.normal = h.normal;
    hit.distance = h.distance;
  }
  return found;
}

}  // namespace net
