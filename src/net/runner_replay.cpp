#include <algorithm>

#include "net/rpc.h"
#include "net/runner.h"
#include "net/runner_detail.h"

namespace net {

using namespace runner_detail;

// --- Recording ---------------------------------------------------------------------------------

void SessionRunner::SetRecorder(std::shared_ptr<RunnerRecorder> recorder) {
  _recorder = std::move(recorder);
  if (_recorder && _state == State::Running && !_replay && _mode != SessionMode::Client) _recorder->Begin(_sessionSeed);
}

void SessionRunner::Record(RecordedEvent&& event) {
  if (!_recorder || _replay || _mode == SessionMode::Client || _state != State::Running) return;
  if (!_frameRecorded && event.kind != RecordedEvent::Kind::Frame && _updateDepth > 0) RecordFrame();
  _recorder->Record(std::move(event));
}

void SessionRunner::RecordFrame() {
  if (_frameRecorded || !_recorder || _replay || _mode == SessionMode::Client || _state != State::Running) return;
  _frameRecorded = true;
  // Exact: a replay steps its world with it, and float frames would drift its clock.
  _recorder->Record({.kind = RecordedEvent::Kind::Frame, .dt = GetWorld().Time().UnscaledDeltaSeconds()});
}

void SessionRunner::RecordTickInputs() {
  if (_replay || _mode == SessionMode::Client) return;
  RecordedEvent tick{.kind = RecordedEvent::Kind::Tick};
  // Every player in the session: its input as the tick's steps see it, and its view lag.
  for (PlayerSlot slot : _players) {
    RecordedInput in{.slot = slot.id};
    auto it = _tickInputs.find(slot.id);
    in.present = it != _tickInputs.end();
    if (in.present) in.bytes = it->second;
    if (const Peer* peer = slot != PlayerSlot::Host() ? PeerBySlot(slot) : nullptr)
      in.hasViewLag = peer->ViewLag(in.viewLag);
    tick.inputs.push_back(std::move(in));
  }
  Record(std::move(tick));
}

void SessionRunner::CheckState() {
  if (_mode == SessionMode::Client) return;
  if (!_replay) {
    if (_recorder && _stateDigest && _tick % kStateCheckTicks == 0)
      Record({.kind = RecordedEvent::Kind::Check,
              .bytes = _stateDigest(),
              .tick = _tick,
              .gameTime = GetWorld().Time().GameTime()});
    return;
  }
  // The stream's check follows the tick it was taken after; set-up's checks are not compared.
  const RecordedEvent* e = NextReplayed();
  if (!e || e->kind != RecordedEvent::Kind::Check) return;
  ++_replay->next;
  if (!_replay->inPlay || _replay->diverged || !_stateDigest) return;
  const std::vector<uint8_t> here = _stateDigest();
  if (here == e->bytes) return;
  _replay->diverged = true;
  GetWorld().Log().Warning("Replay: the state differs from the recorded one after recorded tick {}", e->tick);
  if (_replay->onDiverged) _replay->onDiverged(*e, here);
}

bool SessionRunner::IsOwnPlayersCall(const detail::RpcBase& rpc, const NetObject& object) const {
  return _updateDepth == 0 && _mode != SessionMode::Client && rpc.Sources() == RpcSources::InputAuthority &&
         object.InputAuthority() == _localPlayer;
}

// --- Replay ------------------------------------------------------------------------------------

bool SessionRunner::ReplayFinished() const { return _replay && _replay->next >= _replay->record->events.size(); }

bool SessionRunner::ReplayAtPlay() const {
  const RecordedEvent* e = NextReplayed();
  return e && e->kind == RecordedEvent::Kind::Play && !_replay->inPlay;
}

const RecordedEvent* SessionRunner::NextReplayed() const {
  if (!_replay || _replay->next >= _replay->record->events.size()) return nullptr;
  return &_replay->record->events[_replay->next];
}

void SessionRunner::EnterPlay() {
  if (_state != State::Running || _mode == SessionMode::Client) return;
  if (!_replay) {
    if (_playEntered) return;
    _playEntered = true;
    // Play starts on physics caches that hold nothing of set-up, so a replay can start there too.
    GetWorld().ForgetPhysicsHistory();
    if (_recorder) {
      const engine::Time& time = GetWorld().Time();
      _recorder->Record({.kind = RecordedEvent::Kind::Play,
                         .dt = GetWorld().PhysicsAccumulator(),
                         .gameTime = time.GameTime(),
                         .realTime = time.FrameRealTime()});
    }
    return;
  }
  if (_replay->inPlay) return;
  _replay->inPlay = true;
  UpdateScope scope(*this);
  engine::Ref<SessionRunner> self(this);
  while (const RecordedEvent* e = NextReplayed()) {
    ++_replay->next;
    // Set-up took its own time here: the clocks and the fixed steps' phase are put where the
    // recording had them, so what compares absolute times rounds as it did there.
    if (e->kind == RecordedEvent::Kind::Play) {
      // How set-up went (its steps, its spawns' timing) shaped the physics' caches; play starts
      // from none, as it did when recorded.
      GetWorld().ForgetPhysicsHistory();
      GetWorld().SetPhysicsAccumulator(e->dt);
      GetWorld().ShiftClock(e->gameTime, e->realTime);
      // This frame began before the replay knew it enters play; the rest of it runs on the
      // recorded frame time, as countdowns that sum frame times (the oxygen) did.
      const auto& events = _replay->record->events;
      for (size_t i = _replay->next; i < events.size(); ++i)
        if (events[i].kind == RecordedEvent::Kind::Frame) {
          GetWorld().SetFrameDelta(events[i].dt);
          break;
        }
      return;
    }
    // Frames and ticks are dropped: nothing of set-up moves. The tick count still goes on, so
    // the match's ticks (and the simulation time) are the recorded ones.
    if (e->kind == RecordedEvent::Kind::Tick) ++_tick;
    ReplayEvent(*e);
    if (!self || !Live()) return;
  }
}

void SessionRunner::ReplayFrameStart() {
  engine::Ref<SessionRunner> self(this);
  // Up to and including this update's frame marker, then what came before its ticks.
  while (const RecordedEvent* e = NextReplayed()) {
    if (e->kind == RecordedEvent::Kind::Play && !_replay->inPlay) return;  // waits for the game
    ++_replay->next;
    if (e->kind == RecordedEvent::Kind::Frame) break;
    ReplayEvent(*e);
    if (!self || !Live()) return;
  }
}

void SessionRunner::ReplayTicks() {
  engine::Ref<SessionRunner> self(this);
  while (const RecordedEvent* e = NextReplayed()) {
    if (e->kind == RecordedEvent::Kind::Frame || e->afterUpdate) return;
    if (e->kind == RecordedEvent::Kind::Play && !_replay->inPlay) return;
    if (e->kind == RecordedEvent::Kind::Tick) {
      HostTick();
    } else {
      ++_replay->next;
      ReplayEvent(*e);
    }
    if (!self || _state != State::Running) return;
  }
}

void SessionRunner::ReplayOwnCalls() {
  if (!_replay || _state != State::Running) return;
  UpdateScope scope(*this);
  engine::Ref<SessionRunner> self(this);
  while (const RecordedEvent* e = NextReplayed()) {
    if (e->kind == RecordedEvent::Kind::Frame || e->kind == RecordedEvent::Kind::Play) return;
    ++_replay->next;
    ReplayEvent(*e);
    if (!self || _state != State::Running) return;
  }
}

void SessionRunner::ReplayTickInputs(const RecordedEvent& tick) {
  for (const RecordedInput& in : tick.inputs) {
    const PlayerSlot slot(in.slot);
    if (in.present) {
      _tickInputs[in.slot] = in.bytes;
    } else if (slot != PlayerSlot::Host()) {
      ++_stats.inputsMissing;
    }
    if (Peer* peer = slot != PlayerSlot::Host() ? PeerBySlot(slot) : nullptr)
      peer->SetViewLag(in.hasViewLag, in.viewLag);
  }
}

void SessionRunner::ReplayEvent(const RecordedEvent& e) {
  auto& log = GetWorld().Log();
  const PlayerSlot slot(e.slot);
  switch (e.kind) {
    case RecordedEvent::Kind::Frame:
    case RecordedEvent::Kind::Tick:
    case RecordedEvent::Kind::Play:
    case RecordedEvent::Kind::Check:
      return;  // placed by the update's own steps
    case RecordedEvent::Kind::Join: {
      if (slot == PlayerSlot::Host()) return PlayerJoined(slot);
      if (!slot.IsValid() || PeerBySlot(slot)) {
        log.Warning("Replay: player {} cannot join again", e.slot);
        return;
      }
      // A phantom: a player without a connection, fed from the stream.
      auto peer = std::make_unique<Peer>();
      peer->slot = slot;
      peer->joined = true;
      _peers.push_back(std::move(peer));
      _nextSlot = std::max(_nextSlot, slot.id + 1);
      _players.push_back(slot);
      _session.playerCount = static_cast<int32_t>(_players.size());
      return PlayerJoined(slot);
    }
    case RecordedEvent::Kind::Leave:
      if (!PeerBySlot(slot)) return;
      std::erase_if(_peers, [&](const auto& p) { return p->slot == slot; });
      return PlayerLeft(slot);
    case RecordedEvent::Kind::Call: {
      wire::Rpc rpc;
      rpc.object = e.object;
      rpc.component = e.component;
      rpc.method = e.method;
      rpc.sender = e.slot;
      rpc.args = e.bytes;
      if (Peer* from = PeerBySlot(slot)) return HandleRpc(from, rpc);
      if (slot != _localPlayer) {
        log.Warning("Replay: a remote call from player {}, who is not in the session, is dropped", e.slot);
        return;
      }
      // The host's own player: the call as it ran here, where it is a target.
      NetObject* object = FindObject(rpc.object);
      if (!object) {
        log.Warning("Replay: a remote call for unknown object {} is dropped", rpc.object);
        return;
      }
      detail::RpcBase* method = MethodOf(*object, rpc);
      if (!method || !IsTarget(method->Targets(), true, object->HasInputAuthority())) return;
      engine::Ref<NetObject> alive(object);
      if (_replay->beforeOwnCall) _replay->beforeOwnCall(e);
      if (alive && alive->IsValid() && Live()) RunRpc(*object, rpc, slot);
      return;
    }
    case RecordedEvent::Kind::Data:
      if (!PeerBySlot(slot)) return;
      ForEachTarget([&](SessionCallbacks& t) { t.OnReliableDataReceived(*this, slot, e.bytes); });
      return;
  }
}

}  // namespace net
