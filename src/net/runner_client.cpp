/*
 * Turns the host's messages into a client's session and object state. HandleClientMessage picks a
 * handler by message type; a snapshot is checked, decoded against frames kept in _frames, stored
 * there and handed to ApplyFrame. Applying has a fixed order: session fields, object states,
 * removals, spawn hooks, re-simulation of predicted objects, changed hooks. Objects this peer
 * predicts are rewound to the frame's state and run forward again on its own kept inputs.
 * Callbacks run game code that may end the session or destroy the runner, so many steps recheck a
 * handle to the runner and its state before going on.
 */
#include "net/runner.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "engine/scene_object.h"
#include "engine/transform.h"
#include "net/runner_detail.h"

namespace net {

using namespace runner_detail;

// --- Replication: client ---------------------------------------------------------------------

void SessionRunner::TakeSessionHeader(const wire::SessionHeader& h) {
  _session.name = h.name;
  // Emptied first, so a property missing from the new header does not linger from the old one.
  _session.properties.clear();
  for (const auto& p : h.properties) _session.properties[p.name] = p.value;
  _session.playerCount = h.playerCount;
  _session.maxPlayers = h.maxPlayers;
  _session.isOpen = h.open;
  _session.isVisible = h.visible;
}

// Completes the join. Slot, header and first tick are set before the start's result is given and
// the callbacks run, so game code woken by them finds a running session with valid values.
void SessionRunner::HandleWelcome(std::span<const uint8_t> data) {
  if (_link.welcomed) return Malformed("second welcome", wire::DecodeError::Inconsistent);
  wire::Welcome m;
  if (auto e = wire::Decode(data, m); e != wire::DecodeError::None) return Malformed("welcome", e);
  // A client's slot is positive: the host's numbering starts at 1 (_nextSlot).
  if (m.slot <= 0) return Malformed("welcome", wire::DecodeError::OutOfRange);
  _link.welcomed = true;
  _state = State::Running;
  _localPlayer = PlayerSlot(m.slot);
  TakeSessionHeader(m.session);
  // Seconds divided by seconds per tick: at 60 ticks a second, a round trip of 0.1 s is 6 ticks.
  const double rttTicks = _transport->Stats(_link.host).rttSeconds / DeltaSeconds();
  _tick = ClientClock::FirstTick(m.tick, rttTicks, ClockSettings());
  _frames.Welcomed(m.tick, GetWorld().Time().RealTime());
  GetWorld().Log().Info("Joined session {} as player {}", _session.name, _localPlayer.id);
  engine::Ref<SessionRunner> self(this);
  // Moving the source out empties _link.startDone, so the start is answered once.
  if (auto done = std::move(_link.startDone)) done->SetResult(StartResult{true, ShutdownReason::Ok, ""});
  ForEachTarget([&](SessionCallbacks& t) { t.OnConnectedToServer(*this); });
  if (self && IsRunning()) PlayerJoined(_localPlayer);
  // Remote calls that overtook the welcome, in the order they came.
  for (const auto& message : _held.TakeUntilWelcome()) {
    // Checked before each message, since the one just handled may have ended the session; the rest
    // are then dropped.
    if (!self || !IsRunning()) break;
    // Held messages can be reliable data too. The channel argument is not read, the type inside
    // the bytes decides, and as _link.welcomed is set by now they are not held a second time.
    HandleClientMessage(Channel::Rpc, message);
  }
}

// Works in two stages: welcome, refusal and bye are dispatched whether or not this peer was
// welcomed, while everything after the gate needs the slot and tick that the welcome brings.
void SessionRunner::HandleClientMessage(Channel /*channel*/, std::span<const uint8_t> data) {
  wire::MessageType type;
  if (auto e = wire::PeekType(data, type); e != wire::DecodeError::None) return Malformed("message", e);
  switch (type) {
    case wire::MessageType::Welcome:
      return HandleWelcome(data);
    case wire::MessageType::Refuse:
      return HandleRefusal(data);
    case wire::MessageType::Bye:
      return HandleBye(data);
    default:
      break;
  }
  if (!_link.welcomed) return HoldBeforeWelcome(type, data);
  switch (type) {
    case wire::MessageType::SessionInfo: {
      wire::SessionHeader m;
      if (auto e = wire::Decode(data, m); e != wire::DecodeError::None) return Malformed("session info", e);
      return TakeSessionHeader(m);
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
      // A negative sender becomes slot 0: -1 gives 0, 3 stays 3.
      const PlayerSlot sender(m.sender < 0 ? 0 : m.sender);
      ForEachTarget([&](SessionCallbacks& t) { t.OnReliableDataReceived(*this, sender, m.data); });
      return;
    }
    default:
      return Malformed(fmt::format("{} from the host", MessageName(type)), wire::DecodeError::UnknownType);
  }
}

void SessionRunner::HandleRefusal(std::span<const uint8_t> data) {
  wire::Refuse m;
  if (auto e = wire::Decode(data, m); e != wire::DecodeError::None) return Malformed("refusal", e);
  // A refusal answers a pending start; once welcomed there is none left to fail, and the host ends
  // a session with a bye instead.
  if (_link.welcomed) return Malformed("refusal after welcome", wire::DecodeError::Inconsistent);
  const auto reason = static_cast<ShutdownReason>(m.reason);
  // FailStart gets both the host's own reason and this coarser one, where the two kinds of
  // mismatch share one value and any reason not listed counts as Refused.
  const ConnectFailReason fail =
      reason == ShutdownReason::GameIsFull ? ConnectFailReason::ServerFull
      : reason == ShutdownReason::ProtocolMismatch || reason == ShutdownReason::IncompatibleConfiguration
          ? ConnectFailReason::IncompatibleVersion
          : ConnectFailReason::Refused;
  FailStart(reason, fail, "the host refused the connection");
}

void SessionRunner::HandleBye(std::span<const uint8_t> data) {
  wire::Bye m;
  if (auto e = wire::Decode(data, m); e != wire::DecodeError::None) return Malformed("bye", e);
  engine::Ref<SessionRunner> self(this);
  ForEachTarget([&](SessionCallbacks& t) { t.OnDisconnectedFromServer(*this); });
  // The callbacks ran first, while the session still stood. The runner's scene object is kept
  // (false), and inside the runner's update this only marks the session as ending.
  if (self) ShutdownNow(static_cast<ShutdownReason>(m.reason), false);
}

void SessionRunner::HoldBeforeWelcome(wire::MessageType type, std::span<const uint8_t> data) {
  // Remote calls travel on their own channel and may overtake the welcome: they wait for it.
  if (type == wire::MessageType::Rpc || type == wire::MessageType::ReliableData) {
    // The bytes are kept undecoded and decoded when HandleWelcome replays them. False means the
    // store is full: this message is lost, but the connection goes on.
    if (!_held.HoldUntilWelcome(data)) {
      GetWorld().Log().Warning("A {} before the welcome dropped: too much waits for the welcome", MessageName(type));
      ++_stats.malformedDropped;
    }
    return;
  }
  Malformed(fmt::format("{} before welcome", MessageName(type)), wire::DecodeError::OutOfRange);
}

// A frame is stored and applied only after its tick, its reference frames, its decoding and its
// contents have all passed, so a bad snapshot leaves the objects as they were.
void SessionRunner::HandleSnapshot(std::span<const uint8_t> data) {
  ::net::Tick baselineTick = 0, previousTick = 0, tick = 0;
  // Reads just the ticks, so an old or repeated snapshot is dropped without the cost of decoding
  // it.
  if (auto e = wire::PeekSnapshotBaseline(data, baselineTick, previousTick, tick); e != wire::DecodeError::None)
    return Malformed("snapshot", e);
  const double now = GetWorld().Time().RealTime();
  switch (_frames.Check(tick, now, _settings.tickRate)) {
    case ReceivedFrames::Verdict::Old: return;  // older or repeated: snapshots are sequenced
    case ReceivedFrames::Verdict::FromTheFuture:
      return Malformed("snapshot from the future", wire::DecodeError::OutOfRange);
    case ReceivedFrames::Verdict::Take: break;
  }
  // Tick 0 means no such frame is used; a snapshot with baseline 0 is a full one. With baseline
  // 120 and previous 124, both frames must still be held here, or the differences cannot be
  // decoded.
  const wire::SnapshotFrame* baseline = baselineTick != 0 ? _frames.Held(baselineTick) : nullptr;
  const wire::SnapshotFrame* previous = previousTick != 0 ? _frames.Held(previousTick) : nullptr;
  if ((baselineTick != 0 && !baseline) || (previousTick != 0 && !previous)) {
    GetWorld().Log().Warning("Snapshot {} skipped: its baseline {} or previous frame {} is no longer kept", tick,
                             baselineTick, previousTick);
    return;
  }
  // Shared, because _frames keeps the frame for decoding later snapshots, while this pointer keeps
  // it alive as ApplyFrame runs game code.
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
    // Both are converted before subtracting, so late input gives a negative number: for frame 100,
    // an acknowledged input of 103 gives 3 spare ticks, and 98 gives -2.
    const double spare = static_cast<double>(inputAck) - static_cast<double>(frame->tick);
    _clock.InputNearlyLate(spare, now, _transport->Stats(_link.host).rttSeconds, _settings.tickRate);
  }
  // Stored before it is applied, so code that looks up the newest frame while applying finds this
  // one.
  _frames.Add(frame, inputAck, baselineTick == 0);
  ApplyFrame(*frame);
}

// Changes nothing, so the whole frame can be turned down before any object is touched. An unknown
// scene object passes without a template, as it comes from the scene rather than from a template.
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

// Only templates of network objects are made, and an object refused once stays refused; a template
// once found not to make a network object is not made again.
NetObject* SessionRunner::MakeFromFrame(const wire::ObjectState& s) {
  // Remembering the refusal lets NewObjectOfFrame skip the object in later snapshots; without it,
  // each one would try and log again. The null returned lets callers write "return refuse(...)".
  auto refuse = [&](std::string_view why) {
    GetWorld().Log().Warning("Object {} of {} refused: {}", s.id, s.templateName, why);
    ++_stats.malformedDropped;
    _refusals.Refuse(s);
    return nullptr;
  };
  if (!GetWorld().HasTemplate(s.templateName)) return refuse("no such template");
  // Spares creating and destroying a scene object just to learn the same thing again.
  if (_refusals.NotNetworkTemplate(s.templateName)) return refuse("the template is not a network object");
  engine::SceneObject* created = GetWorld().CreateFrom(s.templateName);
  if (!created) return refuse("no such template");
  NetObject* object = created->Get<NetObject>();
  if (!object) {
    _refusals.MarkNotNetworkTemplate(s.templateName);
    GetWorld().Destroy(created);
    return refuse("the template is not a network object");
  }
  Attach(*object, s.id, PlayerSlot(s.inputAuthority), s.templateName);
  if (s.words.size() != static_cast<size_t>(object->WordCount())) {
    // The object is already attached at this point, so it must be detached as well as destroyed.
    Detach(*object, true);
    return refuse("its state does not match the template");
  }
  // The state is loaded here, but OnSpawn waits for RunSpawnHooks, once the whole frame has been
  // applied.
  object->LoadWords(s.words);
  for (NetComponent* c : object->NetComponents()) c->OnStateLoaded();
  return object;
}

void SessionRunner::ApplyFrame(const wire::SnapshotFrame& frame) {
  engine::Ref<SessionRunner> self(this);
  TakeFrameHeader(frame);
  const FrameObjects objects = ApplyObjectStates(frame);
  _refusals.KeepOnly(frame);
  DespawnMissing(frame);
  // Runs after all states and removals, so a spawn hook finds the frame's other objects already in
  // place.
  if (!RunSpawnHooks(objects.spawned)) return;
  // A new predicted object catches up with this peer's ticks at once.
  bool freshPredicted = objects.handedOver;
  for (NetObject* o : objects.spawned) freshPredicted = freshPredicted || (o->IsValid() && o->IsPredicted());
  if (!objects.predicted.empty() || freshPredicted) Resimulate(frame, objects.predicted);
  if (!self || _state != State::Running) return;
  // Last, so the hooks see predicted objects at this peer's present tick and not at the frame's
  // older one.
  FireAllChangedHooks(false);
}

void SessionRunner::TakeFrameHeader(const wire::SnapshotFrame& frame) {
  // Set before any state is loaded, as OnStateLoaded may ask for StateTick().
  _stateTick = frame.tick;
  _scenes.Follow(frame.activeScene, frame.sceneSequence);
  _session.playerCount = frame.playerCount;
  _session.isOpen = frame.open;
  _session.isVisible = frame.visible;
}

SessionRunner::FrameObjects SessionRunner::ApplyObjectStates(const wire::SnapshotFrame& frame) {
  FrameObjects objects;
  for (const wire::ObjectState& s : frame.objects) {
    if (NetObject* local = FindObject(s.id)) {
      ApplyKnownState(*local, s, objects);
    } else if (NetObject* made = NewObjectOfFrame(frame, s)) {
      objects.spawned.push_back(made);
    }
  }
  return objects;
}

NetObject* SessionRunner::NewObjectOfFrame(const wire::SnapshotFrame& frame, const wire::ObjectState& s) {
  if (IsSceneId(s.id)) return nullptr;  // applied when this peer attaches its scene
  if (s.templateName.empty()) {
    Malformed("snapshot object without a template", wire::DecodeError::Inconsistent);
    return nullptr;
  }
  if (_refusals.Refused(s)) return nullptr;
  // The host made it in a scene this peer is still switching to: it is made once the switch is
  // done, from the latest frame, since its spawn hooks may need that scene.
  if (_mode == SessionMode::Client && frame.sceneSequence != _scenes.LoadedSequence()) {
    _scenes.DeferSpawns(true);
    return nullptr;
  }
  return MakeFromFrame(s);
}

void SessionRunner::ApplyKnownState(NetObject& local, const wire::ObjectState& s, FrameObjects& objects) {
  if (s.words.size() != static_cast<size_t>(local.WordCount())) {
    return Malformed("snapshot state of another size", wire::DecodeError::Inconsistent);
  }
  // Read before the authority changes, since that can change the answer. An object taken from this
  // peer stops being predicted and falls through to load the frame's state like any remote one.
  const bool wasPredicted = local.IsPredicted();
  local._inputAuthority = PlayerSlot(s.inputAuthority);
  if (local.IsPredicted()) {
    // One handed to this peer just now was drawn from snapshots: it is brought forward, not corrected.
    if (wasPredicted)
      objects.predicted.push_back(&local);
    else
      objects.handedOver = true;
    // The frame's words are not loaded yet: LoadPredictedStates must first save the predicted ones
    // to compare with.
    return;
  }
  local.LoadWords(s.words);
  for (NetComponent* c : local.NetComponents()) c->OnStateLoaded();
}

// Objects this peer had from an earlier snapshot and the host no longer has.
void SessionRunner::DespawnMissing(const wire::SnapshotFrame& frame) {
  // Collected first and detached after the loop, so _objects does not change while it is walked.
  // Objects without _inFrame have not been in a snapshot yet, so their absence means nothing. If
  // the last frame held 1 and 2 and this one holds 2 and 3, object 1 goes and 3 becomes marked.
  std::vector<NetObject*> gone;
  for (const auto& [id, ref] : _objects) {
    NetObject* o = ref.Get();
    if (!o || !o->_inFrame) continue;
    const bool present = FrameHas(frame, id);
    if (!present) gone.push_back(o);
  }
  for (const wire::ObjectState& s : frame.objects)
    if (NetObject* o = FindObject(s.id)) o->_inFrame = true;
  for (NetObject* o : gone) Detach(*o, true);
}

bool SessionRunner::RunSpawnHooks(const std::vector<NetObject*>& spawned) {
  engine::Ref<SessionRunner> self(this);
  for (NetObject* o : spawned) {
    engine::Ref<NetObject> alive(o);
    o->_spawned = true;
    for (NetComponent* c : o->NetComponents()) {
      // An earlier component's hook may have despawned the object; its remaining components are
      // then skipped.
      if (!alive || !o->IsValid()) break;
      c->OnSpawn();
    }
    if (!self || _state != State::Running) return false;
    if (alive && o->IsValid()) {
      // Changed hooks, then the remote calls that waited for this object, so those calls reach it
      // only after its OnSpawn has run.
      FireChangedHooks(*o);
      FlushPendingRpcs(o->Id());
    }
  }
  return self && _state == State::Running;
}

// Rewinds and replays: with a frame of tick 100 and this peer at 106, the state of 100 is loaded
// and ticks 101 to 106 run again, six in all. Differences are then measured at 106, the tick the
// saved prediction belongs to.
void SessionRunner::Resimulate(const wire::SnapshotFrame& frame, const std::vector<NetObject*>& held) {
  _stateTick = frame.tick;
  const std::vector<PredictedPose> predicted = LoadPredictedStates(frame, held);
  if (!RerunTicksSince(frame.tick)) return;
  RecordCorrections(predicted);
}

std::vector<SessionRunner::PredictedPose> SessionRunner::LoadPredictedStates(const wire::SnapshotFrame& frame,
                                                                             const std::vector<NetObject*>& held) {
  std::vector<PredictedPose> predicted;
  for (const wire::ObjectState& s : frame.objects) {
    NetObject* o = FindObject(s.id);
    if (!o || !o->IsPredicted() || s.words.size() != static_cast<size_t>(o->WordCount())) continue;
    // Only objects this peer already predicted can be corrected; new ones are just brought forward.
    if (std::find(held.begin(), held.end(), o) == held.end()) {
      o->LoadWords(s.words);
      for (NetComponent* c : o->NetComponents()) c->OnStateLoaded();
      continue;
    }
    PredictedPose& p = predicted.emplace_back();
    p.object = engine::Ref<NetObject>(*o);
    // Words and pose must be saved before LoadWords overwrites them; they are the only copy of
    // what was predicted.
    o->StoreWords(p.words);
    p.position = o->GetTransform().Position();
    p.rotation = o->GetTransform().Rotation();
    o->LoadWords(s.words);
    for (NetComponent* c : o->NetComponents()) c->OnStateLoaded();
  }
  return predicted;
}

bool SessionRunner::RerunTicksSince(::net::Tick from) {
  const ::net::Tick forward = _tick;
  engine::Ref<SessionRunner> self(this);
  // The frame is as new as this peer's own tick or newer, so nothing has to be run again and the
  // loaded state stands.
  if (from >= forward) return true;
  _resimulating = true;
  for (::net::Tick t = from + 1; t <= forward; ++t) {
    // Game code run by the steps reads Tick() and SimulationTime(), so the runner's tick has to be
    // the one being repeated.
    _tick = t;
    _inTick = true;
    _tickInputs.clear();
    // A tick whose input is no longer kept runs with no entry for this player, rather than with
    // the previous tick's input.
    if (const auto* input = _prediction.InputAt(t)) _tickInputs[_localPlayer.id] = *input;
    RunTickSteps(true);
    if (!self || _state != State::Running) return false;
    _inTick = false;
    ++_stats.resimulatedTicks;
  }
  // The loop has already ended on this tick; clearing the flag after it makes IsForward() true
  // again.
  _tick = forward;
  _resimulating = false;
  return true;
}

void SessionRunner::RecordCorrections(const std::vector<PredictedPose>& predicted) {
  const double now = GetWorld().Time().RealTime();
  for (const PredictedPose& p : predicted) {
    NetObject* o = p.object.Get();
    if (!o || !o->IsValid()) continue;
    o->StoreWords(_scratchWords);
    // Words are compared exactly: an equal result confirms the prediction, so it is neither
    // counted nor blended.
    if (_scratchWords == p.words) continue;
    ++_stats.predictionCorrections;
    const engine::Vector3 position = o->GetTransform().Position();
    const engine::Quaternion rotation = o->GetTransform().Rotation();
    _stats.largestCorrection = std::max(_stats.largestCorrection, glm::length(p.position - position));
    // Passes the old pose first and the corrected one second, so drawing can move from one to the
    // other. With the default settings a shift of 0.3 m is blended out over 0.1 s, while one of
    // 1.5 m exceeds the snap distance and shows at once.
    _prediction.Corrected(o->Id(), p.position, p.rotation, position, rotation, now, CorrectionBlend());
  }
}

}  // namespace net
