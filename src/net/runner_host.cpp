/*
 * Builds the host's snapshots and handles what clients send back. One frame is built per round and
 * shared by the joined peers, each encoding it for itself within a byte budget. Its tick is kept
 * as the newest sent, and an input that acknowledges anything later is turned down. A peer that
 * has not joined gets nothing but a hello on the control channel handled.
 */
#include "net/runner.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "net/runner_detail.h"

namespace net {

using namespace runner_detail;

// --- Replication: host ---------------------------------------------------------------------------

void SessionRunner::BuildAndSendSnapshots() {
  if (_mode != SessionMode::Host || !_transport) return;
  bool anyone = false;
  for (auto& p : _peers) anyone = anyone || p->joined;
  // With nobody joined no frame is built, and _newestFrameTick stays as it was.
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
  // FindIn looks objects up by binary search, so they must be in ascending id order; the frame
  // takes the order of _objects.
  for (const auto& [id, ref] : _objects) {
    NetObject* o = ref.Get();
    if (!o || !o->IsValid()) continue;
    wire::ObjectState s;
    s.id = id;
    // A scene object travels with an empty template name, which leaves only spawned objects naming
    // one.
    if (!o->IsSceneObject()) s.templateName = o->TemplateName();
    s.inputAuthority = o->InputAuthority().id;
    s.words = o->CurrentWords();
    frame->objects.push_back(std::move(s));
  }
  _newestFrameTick = frame->tick;
  // The budget pairs the byte rate with the time one snapshot interval covers. An idle interval of
  // 0 or less counts as one tick.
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

double SessionRunner::MaxViewBehind(const Peer& peer) const {
  const double rate = _settings.tickRate;
  // The round trip counts for at most one second of ticks, so an extreme measurement cannot
  // stretch the limit without end.
  const double rttTicks = std::min(_transport->Stats(peer.connection).rttSeconds * rate, rate);
  // A client draws remote objects between the snapshots around its view, so up to the widest gap
  // between those sent to it behind the newest.
  const ::net::Tick gap = peer.WidestGap(static_cast<::net::Tick>(std::max(1, _settings.snapshotInterval)));
  // At 60 ticks a second, a round trip of 0.1 s and a widest gap of 2 ticks, this gives 6 * 1.25 +
  // 2 * 2 + 4 = 15.5 ticks.
  return rttTicks * (1.0 + kViewLagRttMargin) + 2.0 * static_cast<double>(gap) + kViewLagMarginTicks;
}

// The checks run in order: a readable type, then a refused peer, whose messages are ignored
// without a report, then whether the peer has joined. Only after these does the type choose a
// handler, and each payload is decoded in full before it changes anything.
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
      // A target of 0 or below means the host itself; a positive one is a player's slot to pass
      // the data on to.
      if (m.target <= 0) {
        // Recorded before the callbacks run, so whatever they record in turn follows it in the
        // stream.
        Record({.kind = RecordedEvent::Kind::Data, .slot = peer.slot.id, .bytes = m.data});
        const PlayerSlot sender = peer.slot;
        ForEachTarget([&](SessionCallbacks& t) { t.OnReliableDataReceived(*this, sender, m.data); });
      } else if (Peer* to = PeerBySlot(PlayerSlot(m.target))) {
        // The sender is overwritten with the slot this host gave the peer, so the receiver does
        // not depend on what the client wrote there. Data for a slot without a peer is dropped
        // silently.
        m.sender = peer.slot.id;
        std::vector<uint8_t> bytes;
        wire::Encode(m, bytes);
        _transport->Send(to->connection, Channel::Rpc, bytes);
      }
      return;
    }
    case wire::MessageType::Bye: {
      // Both are copied first because erasing the entry ends the life of `peer`; nothing below may
      // touch it. PlayerLeft then runs with the peer already out of _peers.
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

}  // namespace net
