/*
 * Accepts connections from a transport, keeps sessions of one host and its members, and passes
 * traffic between them. Process polls the events, HandleData checks handshake state, rate limit
 * and channel, and a handler then decodes the message and changes the session. _peers owns the
 * peers and _sessions the sessions; _byId, Peer::session, Session::host and Session::members hold
 * plain pointers, which must be cleared before the owning entry is erased. Session changes only
 * set _listDirty, and Process later sends the lobby the differences from _pushed. Drop, Refuse,
 * Malformed and WithinLimits can destroy the peer they are given, so callers return at once.
 */
#include "relay/relay_server.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "engine/log.h"

namespace relay {

namespace rw = net::relay_wire;
using net::ShutdownReason;
using net::wire::DecodeError;

namespace {

constexpr std::string_view kServiceFull = "the session service is full";

// The match is exact: a session with one property more than the request does not match.
bool SameProperties(const std::vector<net::wire::SessionProperty>& a,
                    const std::vector<net::wire::SessionProperty>& b) {
  return a == b;  // both sorted by name, names unique
}

std::string_view TypeName(rw::MessageType t) {
  switch (t) {
    case rw::MessageType::Handshake:
      return "handshake";
    case rw::MessageType::Host:
      return "host request";
    case rw::MessageType::Join:
      return "join request";
    case rw::MessageType::HostOrJoin:
      return "host-or-join request";
    case rw::MessageType::JoinLobby:
      return "lobby join";
    case rw::MessageType::LeaveLobby:
      return "lobby leave";
    case rw::MessageType::UpdateSession:
      return "session update";
    case rw::MessageType::Kick:
      return "kick";
    case rw::MessageType::Forward:
      return "forward";
    case rw::MessageType::LeaveSession:
      return "session leave";
    default:
      return "relay-to-peer message";
  }
}

}  // namespace

RelayServer::RelayServer(net::Transport& transport, engine::Log& log, std::shared_ptr<const engine::ClockSource> clock,
                         RelaySettings settings)
    : _transport(transport), _log(log), _clock(std::move(clock)), _settings(settings) {
  // MakeName seeds a generator from this counter, so the random start keeps generated names from
  // beginning at a fixed one.
  _nameCounter = std::random_device{}();
  _nextRoundTrips = Now() + _settings.roundTripInterval;
}

RelayServer::~RelayServer() = default;

std::vector<net::wire::SessionHeader> RelayServer::Sessions() const {
  std::vector<net::wire::SessionHeader> out;
  for (const auto& [name, s] : _sessions) out.push_back(HeaderOf(*s));
  return out;
}

net::wire::SessionHeader RelayServer::HeaderOf(const Session& s) const {
  return {s.name, s.properties, s.PlayerCount(), s.maxPlayers, s.open, s.visible};
}

// Encodes into the shared _scratch buffer, which the next Send or HandleForward overwrites, so
// nothing may rely on its contents across calls.
template <class M>
void RelayServer::Send(Peer& peer, const M& message) {
  _scratch.clear();
  rw::Encode(message, _scratch);
  _transport.Send(peer.connection, net::Channel::Control, _scratch);
}

RelayServer::Peer* RelayServer::ById(rw::PeerId id) {
  auto it = _byId.find(id);
  return it == _byId.end() ? nullptr : it->second;
}

void RelayServer::Service() {
  _transport.Service();
  Process();
}

void RelayServer::Process() {
  net::TransportEvent ev;
  while (_transport.Poll(ev)) {
    switch (ev.kind) {
      case net::TransportEvent::Kind::Connected: {
        // Each peer has its own heap allocation, so the pointers in _byId and in the sessions stay
        // valid when _peers rehashes.
        auto p = std::make_unique<Peer>();
        p->connection = ev.connection;
        p->connectedAt = Now();
        _peers[ev.connection] = std::move(p);
        break;
      }
      case net::TransportEvent::Kind::Disconnected: {
        auto it = _peers.find(ev.connection);
        if (it == _peers.end()) break;
        // Must come before the erase: it removes the session's pointers to this peer, or ends the
        // session if the peer hosts it. The id is still 0 if the handshake never completed, and
        // then _byId has no entry.
        LeaveSession(*it->second);
        if (it->second->id) _byId.erase(it->second->id);
        _peers.erase(it);
        break;
      }
      case net::TransportEvent::Kind::Data: {
        auto it = _peers.find(ev.connection);
        // Data can still be queued for a connection that an earlier message in this loop caused to
        // be dropped; it finds no peer and is ignored.
        if (it != _peers.end()) HandleData(*it->second, ev.channel, ev.data);
        break;
      }
      default:
        break;
    }
  }
  // Connections that never completed the handshake.
  const double now = Now();
  // Collected first because Drop erases from _peers, which would invalidate the iterator of the
  // loop above. Dropping one peer leaves the other collected pointers valid.
  std::vector<Peer*> stale;
  for (auto& [c, p] : _peers)
    if (!p->ready && now - p->connectedAt > _settings.handshakeTimeout) stale.push_back(p.get());
  for (Peer* p : stale) {
    ++_stats.handshakeTimeouts;
    Drop(*p);
  }
  // Changes within one interval are merged into one push. With listInterval 0.25 and a push at
  // 10.00, changes at 10.05 and 10.20 go out together in the first pass at or after 10.25.
  if (_listDirty && now >= _nextListPush) {
    _listDirty = false;
    _nextListPush = now + _settings.listInterval;
    PushListChanges();
  }
  // The next time is counted from now, not from the missed deadline, so a long stall leads to one
  // round of messages rather than a burst of catch-up rounds.
  if (now >= _nextRoundTrips) {
    _nextRoundTrips = now + _settings.roundTripInterval;
    SendAllRoundTrips();
  }
  _stats.sessions = _sessions.size();
  _stats.peers = _peers.size();
  if (_datagramsRefused) _stats.datagramsRefused = _datagramsRefused();
  _transport.Service();
}

// --- Messages -------------------------------------------------------------------------------

void RelayServer::HandleData(Peer& peer, net::Channel channel, std::span<const uint8_t> data) {
  rw::MessageType type{};
  // The size is tested first, so an oversized message is never peeked at.
  const DecodeError peeked = data.size() > rw::kMaxMessageBytes ? DecodeError::Oversized : rw::PeekType(data, type);
  if (!peer.ready) {
    if (peeked == DecodeError::None && type == rw::MessageType::Handshake && channel == net::Channel::Control)
      return HandleHandshake(peer, data);
    // Nothing but the handshake opens a connection.
    ++_stats.malformedDropped;
    Warn(fmt::format("Dropped connection {}: {} before the handshake", peer.connection,
                     peeked == DecodeError::None ? TypeName(type) : "garbage"));
    return Drop(peer);
  }
  if (peeked != DecodeError::None) return Malformed(peer, "message", peeked);
  // The limit is charged before the message is decoded, so malformed requests use up tokens too.
  // On false the peer may already be destroyed and must not be touched.
  if (!WithinLimits(peer, type == rw::MessageType::Forward, data.size())) return;
  if (type == rw::MessageType::Forward) return HandleForward(peer, channel, data);
  // Forwards have returned by now; they alone may use other channels, and HandleForward sends them
  // on over the channel they came by.
  if (channel != net::Channel::Control)
    return Malformed(peer, fmt::format("{} off the control channel", TypeName(type)), DecodeError::OutOfRange);
  switch (type) {
    case rw::MessageType::Host:
      return HandleHost(peer, data);
    case rw::MessageType::Join:
      return HandleJoin(peer, data);
    case rw::MessageType::HostOrJoin:
      return HandleHostOrJoin(peer, data);
    case rw::MessageType::UpdateSession:
      return HandleUpdate(peer, data);
    case rw::MessageType::Kick:
      return HandleKick(peer, data);
    case rw::MessageType::JoinLobby: {
      rw::JoinLobby m;
      if (DecodeError e = rw::Decode(data, m); e != DecodeError::None) return Malformed(peer, "lobby join", e);
      peer.inLobby = true;
      return SendListTo(peer);
    }
    case rw::MessageType::LeaveLobby: {
      rw::LeaveLobby m;
      if (DecodeError e = rw::Decode(data, m); e != DecodeError::None) return Malformed(peer, "lobby leave", e);
      peer.inLobby = false;
      return;
    }
    case rw::MessageType::LeaveSession: {
      rw::LeaveSession m;
      if (DecodeError e = rw::Decode(data, m); e != DecodeError::None) return Malformed(peer, "session leave", e);
      return LeaveSession(peer);
    }
    default:
      return Malformed(peer, TypeName(type), DecodeError::UnknownType);
  }
}

void RelayServer::HandleHandshake(Peer& peer, std::span<const uint8_t> data) {
  rw::Handshake m;
  if (DecodeError e = rw::Decode(data, m); e != DecodeError::None) {
    ++_stats.malformedDropped;
    Warn(
        fmt::format("Dropped connection {}: malformed handshake ({})", peer.connection, net::wire::DecodeErrorName(e)));
    return Drop(peer);
  }
  if (m.version != rw::kProtocolVersion) {
    return Refuse(peer, ShutdownReason::ProtocolMismatch,
                  fmt::format("the session service speaks protocol {}, not {}", rw::kProtocolVersion, m.version));
  }
  // The peer being handled is not ready yet and so is not counted: with maxPeers 2, the second
  // handshake sees 1 and passes, the third sees 2 and is refused. Connections still waiting for
  // their handshake take no place here.
  size_t ready = 0;
  for (const auto& [c, p] : _peers) ready += p->ready ? 1 : 0;
  if (ready >= _settings.maxPeers) return Refuse(peer, ShutdownReason::ConnectionRefused, kServiceFull);
  peer.ready = true;
  peer.id = _nextId++;
  // Id 0 means "no id yet" to Drop and to the disconnect handling, so the counter skips it when it
  // wraps.
  if (_nextId == 0) _nextId = 1;
  _byId[peer.id] = &peer;
  Send(peer, rw::Ready{peer.id});
}

void RelayServer::HandleHost(Peer& peer, std::span<const uint8_t> data) {
  rw::Host m;
  if (DecodeError e = rw::Decode(data, m); e != DecodeError::None) return Malformed(peer, "host request", e);
  if (peer.session) return Fail(peer, ShutdownReason::InvalidArguments, "already in a session");
  // Without a name there is nothing to clash with here; HostSession makes up a free one.
  if (m.name && _sessions.count(*m.name)) return Fail(peer, ShutdownReason::ServerInRoom, "server in room");
  HostSession(peer, std::move(m.name), std::move(m.properties), m.maxPlayers, m.open, m.visible);
}

void RelayServer::HandleJoin(Peer& peer, std::span<const uint8_t> data) {
  rw::Join m;
  if (DecodeError e = rw::Decode(data, m); e != DecodeError::None) return Malformed(peer, "join request", e);
  if (peer.session) return Fail(peer, ShutdownReason::InvalidArguments, "already in a session");
  auto it = _sessions.find(m.name);
  if (it == _sessions.end()) return Fail(peer, ShutdownReason::GameNotFound, "game not found");
  JoinSession(peer, *it->second);
}

void RelayServer::HandleHostOrJoin(Peer& peer, std::span<const uint8_t> data) {
  rw::HostOrJoin m;
  if (DecodeError e = rw::Decode(data, m); e != DecodeError::None) return Malformed(peer, "host-or-join request", e);
  if (peer.session) return Fail(peer, ShutdownReason::InvalidArguments, "already in a session");
  // A named request joins the existing session even if it is full or closed, and then gets
  // JoinSession's failure instead of a new session. An unnamed one takes the first session in name
  // order that is open, visible, has room and has equal properties. If neither finds a session,
  // the peer hosts one, open and visible.
  if (m.name) {
    if (auto it = _sessions.find(*m.name); it != _sessions.end()) return JoinSession(peer, *it->second);
  } else {
    for (auto& [name, s] : _sessions) {
      if (s->open && s->visible && s->PlayerCount() < s->maxPlayers && SameProperties(s->properties, m.properties))
        return JoinSession(peer, *s);
    }
  }
  HostSession(peer, std::move(m.name), std::move(m.properties), m.maxPlayers, true, true);
}

// The caller must have checked that the peer is in no session and that a given name is unused: the
// assignment into _sessions would replace, and so destroy, a session of the same name.
bool RelayServer::HostSession(Peer& peer, std::optional<std::string> name,
                              std::vector<net::wire::SessionProperty> properties, int32_t maxPlayers, bool open,
                              bool visible) {
  if (_sessions.size() >= _settings.maxSessions) {
    Fail(peer, ShutdownReason::ConnectionRefused, kServiceFull);
    return false;
  }
  auto s = std::make_unique<Session>();
  s->name = name ? std::move(*name) : MakeName();
  s->properties = std::move(properties);
  s->maxPlayers = maxPlayers;
  s->open = open;
  s->visible = visible;
  s->host = &peer;
  peer.session = s.get();
  // Entering a session takes the peer off the list updates. Leaving the session does not put it
  // back; that takes another JoinLobby.
  peer.inLobby = false;
  _log.Info("Session {} hosted by peer {}", s->name, peer.id);
  Send(peer, rw::Hosting{HeaderOf(*s)});
  if (s->visible) _listDirty = true;
  // std::move is only a cast here, so s->name is still readable as the key; ownership passes
  // inside the assignment. The Session itself stays at the same address, which keeps peer.session
  // valid.
  _sessions[s->name] = std::move(s);
  return true;
}

void RelayServer::JoinSession(Peer& peer, Session& s) {
  // PlayerCount includes the host, so with maxPlayers 2 a single member fills the session. This
  // test comes first, so a session both full and closed is reported as full.
  if (s.PlayerCount() >= s.maxPlayers) return Fail(peer, ShutdownReason::GameIsFull, "game is full");
  if (!s.open) return Fail(peer, ShutdownReason::GameClosed, "game closed");
  s.members.push_back(&peer);
  peer.session = &s;
  peer.inLobby = false;
  _log.Info("Peer {} joined session {}", peer.id, s.name);
  // Sent after the member was added, so the header's player count includes the new peer.
  Send(peer, rw::Joined{s.host->id, HeaderOf(s)});
  Send(*s.host, rw::PeerJoined{peer.id});
  // SendRoundTrips takes a span of peer pointers; this local gives the one-element span a pointer
  // to refer to. Both sides get a first measurement now instead of waiting for the next periodic
  // round.
  Peer* const joined = &peer;
  SendRoundTrips(peer, {&s.host, 1});
  SendRoundTrips(*s.host, {&joined, 1});
  if (s.visible) _listDirty = true;
}

void RelayServer::Fail(Peer& peer, ShutdownReason reason, std::string_view text) {
  _log.Info("Peer {}: {}", peer.id, text);
  Send(peer, rw::JoinFailed{static_cast<int32_t>(reason), std::string(text)});
}

void RelayServer::HandleForward(Peer& peer, net::Channel channel, std::span<const uint8_t> data) {
  rw::PeerId target = 0;
  std::span<const uint8_t> payload;
  if (DecodeError e = rw::DecodeForward(data, target, payload); e != DecodeError::None)
    return Malformed(peer, "forward", e);
  Session* s = peer.session;
  Peer* to = ById(target);
  // A client reaches only its host; a host only its own members.
  const bool allowed = s && to && to != &peer && (s->host == &peer ? to->session == s : s->host == to);
  if (!allowed) {
    // Usually a race with a peer that just left, so not held against the sender.
    ++_stats.forwardsRefused;
    return;
  }
  // The target id is replaced by the sender's id, which tells the receiver where the payload came
  // from.
  _scratch.clear();
  rw::EncodeForwarded(peer.id, payload, _scratch);
  _transport.Send(to->connection, channel, _scratch);
  ++_stats.messagesRelayed;
  _stats.bytesRelayed += payload.size();
}

void RelayServer::HandleKick(Peer& peer, std::span<const uint8_t> data) {
  rw::Kick m;
  if (DecodeError e = rw::Decode(data, m); e != DecodeError::None) return Malformed(peer, "kick", e);
  Session* s = peer.session;
  if (!s || s->host != &peer) return Malformed(peer, "kick from a peer that hosts nothing", DecodeError::OutOfRange);
  Peer* member = ById(m.peer);
  // The host itself is excluded because RemoveMember would clear its session pointer while the
  // session still named it as host.
  if (!member || member->session != s || member == &peer) {
    ++_stats.forwardsRefused;  // a member that already left
    return;
  }
  // The member keeps its connection and may join or host again. It gets the host's reason, and the
  // host is sent no PeerLeft for its own kick.
  RemoveMember(*s, *member);
  Send(*member, rw::SessionEnded{m.reason});
}

// Only the host may change the flags, and an update that changes neither does nothing. The old
// visibility is tested before it is overwritten, so that hiding a session still marks the list
// dirty and the next push reports it as removed.
void RelayServer::HandleUpdate(Peer& peer, std::span<const uint8_t> data) {
  rw::UpdateSession m;
  if (DecodeError e = rw::Decode(data, m); e != DecodeError::None) return Malformed(peer, "session update", e);
  Session* s = peer.session;
  if (!s || s->host != &peer)
    return Malformed(peer, "session update from a peer that hosts nothing", DecodeError::OutOfRange);
  if (s->open == m.open && s->visible == m.visible) return;
  // A change of visibility changes the list; a change of an unlisted session's flags does not.
  if (s->visible || m.visible) _listDirty = true;
  s->open = m.open;
  s->visible = m.visible;
}

// --- Membership -------------------------------------------------------------------------------

void RelayServer::RemoveMember(Session& s, Peer& member) {
  // std::erase keeps the order of the remaining members, so the list stays in join order.
  std::erase(s.members, &member);
  member.session = nullptr;
  if (s.visible) _listDirty = true;
}

// Does nothing for a peer without a session, so Drop and the disconnect handling can call it
// unconditionally. A leaving host ends the whole session; for a leaving member, only the host is
// told.
void RelayServer::LeaveSession(Peer& peer) {
  Session* s = peer.session;
  if (!s) return;
  if (s->host == &peer) return EndSession(*s, ShutdownReason::HostLeft);
  RemoveMember(*s, peer);
  _log.Info("Peer {} left session {}", peer.id, s->name);
  Send(*s->host, rw::PeerLeft{peer.id});
}

// Destroys s in its last step, so callers must not use the session afterwards. The session
// pointers of the members and the host are cleared first, or they would dangle.
void RelayServer::EndSession(Session& s, ShutdownReason reason) {
  _log.Info("Session {} ended: {}", s.name, net::ShutdownReasonName(reason));
  for (Peer* m : s.members) {
    m->session = nullptr;
    Send(*m, rw::SessionEnded{static_cast<int32_t>(reason)});
  }
  s.host->session = nullptr;
  if (s.visible) _listDirty = true;
  _sessions.erase(s.name);
}

void RelayServer::Drop(Peer& peer) {
  // Copied because the erase below destroys the peer and still needs the key. If the transport
  // reports a Disconnected event for this connection later, Process finds no peer and ignores it.
  const net::ConnectionId c = peer.connection;
  LeaveSession(peer);
  if (peer.id) _byId.erase(peer.id);
  _transport.Disconnect(c);
  _peers.erase(c);
}

void RelayServer::Refuse(Peer& peer, ShutdownReason reason, std::string_view text) {
  _log.Info("Refused connection {}: {}", peer.connection, text);
  Send(peer, rw::Refused{static_cast<int32_t>(reason), std::string(text)});
  Drop(peer);
}

// Counts the message against both the server's total and the peer. The limit is passed, not
// reached: with maxMalformedPerPeer 32, the 33rd malformed message disconnects the peer, which no
// longer exists when this returns.
void RelayServer::Malformed(Peer& peer, std::string_view what, DecodeError error) {
  ++_stats.malformedDropped;
  ++peer.malformed;
  Warn(fmt::format("Dropped a malformed {} from peer {} ({}); {} dropped so far", what, peer.id,
                   net::wire::DecodeErrorName(error), _stats.malformedDropped));
  if (peer.malformed > _settings.maxMalformedPerPeer) {
    ++_stats.peersDisconnectedForAbuse;
    _log.Warning("Disconnected peer {}: {} malformed messages", peer.id, peer.malformed);
    Drop(peer);
  }
}

// Logs the first warning and counts those that follow within the interval. With an interval of
// 1.0, warnings at 10.0, 10.3, 10.6 and 11.2 give two log lines, the second ending in "(2 more
// warnings since the last one)". The count is reported only when another warning gets through.
void RelayServer::Warn(std::string text) {
  const double now = Now();
  if (now - _lastWarning < _settings.warningInterval) {
    ++_suppressedWarnings;
    return;
  }
  _lastWarning = now;
  if (_suppressedWarnings > 0) {
    text += fmt::format(" ({} more warnings since the last one)", _suppressedWarnings);
    _suppressedWarnings = 0;
  }
  _log.Warning(text);
}

// Each call seeds a new generator with the next counter value and draws until a name is free. The
// low 32 bits of a draw become eight hex digits; the check also covers names that hosts chose
// themselves.
std::string RelayServer::MakeName() {
  std::mt19937_64 mix(_nameCounter++);
  for (;;) {
    std::string name = fmt::format("session-{:08x}", static_cast<uint32_t>(mix()));
    if (!_sessions.count(name)) return name;
  }
}

std::map<std::string, net::wire::SessionHeader> RelayServer::CurrentList() const {
  std::map<std::string, net::wire::SessionHeader> list;
  for (const auto& [name, s] : _sessions) {
    // Hidden sessions are skipped before the size test, so they use up no places. When the list is
    // full, a new session whose name sorts early pushes the last one out, and the lobby hears that
    // one as removed although it still runs.
    if (!s->visible) continue;
    if (list.size() == rw::kMaxListedSessions) break;
    list.emplace(name, HeaderOf(*s));
  }
  return list;
}

void RelayServer::PushListChanges() {
  auto current = CurrentList();
  rw::SessionListUpdate update;
  // Both loops compare with the old _pushed, so it may be replaced only after them. A session
  // counts as changed if it is new or if its header differs, for example in the player count.
  for (const auto& [name, header] : _pushed)
    if (!current.count(name)) update.removed.push_back(name);
  for (const auto& [name, header] : current) {
    auto it = _pushed.find(name);
    if (it == _pushed.end() || !(it->second == header)) update.changed.push_back(header);
  }
  _pushed = std::move(current);
  // The dirty flag does not prove a difference: a session hosted and ended between two pushes
  // leaves the list as it was.
  if (update.removed.empty() && update.changed.empty()) return;
  // The update is encoded once and the same bytes go to each lobby peer.
  _list.clear();
  rw::Encode(update, _list);
  for (auto& [c, p] : _peers) {
    if (!p->inLobby) continue;
    _transport.Send(p->connection, net::Channel::Control, _list);
    ++_stats.listUpdatesSent;
  }
}

void RelayServer::SendListTo(Peer& peer) {
  rw::SessionList list;
  list.sessions.reserve(_pushed.size());
  // Sends the list as last pushed, not as it is now, because the next update holds only
  // differences from _pushed. A session hosted since then reaches this peer with that update.
  for (const auto& [name, header] : _pushed) list.sessions.push_back(header);
  Send(peer, list);
  ++_stats.listUpdatesSent;
}

// Refills for the time since the last call, then takes the cost if it is covered. With rate 20 and
// burst 2 a bucket holds 40: 40 messages pass at once, the 41st is refused, and 0.1 seconds later
// 2 tokens are back. Negative tokens mark a bucket not yet used, which starts full. A cost above
// rate times burst never passes.
bool RelayServer::Bucket::Take(double cost, double rate, double burst, double now) {
  if (!(rate > 0.0)) return true;
  const double most = rate * burst;
  tokens = tokens < 0.0 ? most : std::min(most, tokens + (now - at) * rate);
  at = now;
  if (tokens < cost) return false;
  tokens -= cost;
  return true;
}

bool RelayServer::WithinLimits(Peer& peer, bool forward, size_t bytes) {
  const double now = Now();
  const double burst = _settings.burstSeconds;
  bool ok = false;
  if (forward) {
    const Session* s = peer.session;
    // A host sends to each member separately, so its limits scale: with 3 members, 1000 forwards a
    // second become 3000. The minimum of 1 keeps a host without members from getting a rate of 0,
    // which Take treats as unlimited.
    const double reach = s && s->host == &peer ? std::max<double>(1.0, static_cast<double>(s->members.size())) : 1.0;
    // Both buckets are charged only when both allow the message.
    Bucket messages = peer.forwards, volume = peer.forwardBytes;
    // Works on copies, so a message that passes the count but fails on volume costs nothing. The
    // volume is that of the whole message, not just its payload.
    ok = messages.Take(1.0, _settings.forwardsPerSecond * reach, burst, now) &&
         volume.Take(static_cast<double>(bytes), _settings.forwardBytesPerSecond * reach, burst, now);
    if (ok) {
      peer.forwards = messages;
      peer.forwardBytes = volume;
    }
  } else {
    ok = peer.control.Take(1.0, _settings.controlPerSecond, burst, now);
  }
  if (ok) return true;
  ++_stats.overLimitDropped;
  ++peer.overLimit;
  Warn(fmt::format("Dropped a {} from peer {} over its rate limit; {} dropped so far",
                   forward ? "forward" : "control message", peer.id, _stats.overLimitDropped));
  // As with malformed messages, the limit must be exceeded: with 256, the 257th dropped message
  // disconnects the peer. The result is false either way.
  if (peer.overLimit > _settings.maxOverLimitPerPeer) {
    ++_stats.peersDisconnectedForAbuse;
    _log.Warning("Disconnected peer {}: {} messages over its rate limits", peer.id, peer.overLimit);
    Drop(peer);
  }
  return false;
}

void RelayServer::SendRoundTrips(Peer& to, std::span<Peer* const> others) {
  _roundTrips.peers.clear();
  for (const Peer* p : others) {
    const double rtt = _transport.Stats(p->connection).rttSeconds;
    if (!(rtt > 0.0)) continue;  // not measured yet
    // Seconds become microseconds, so 0.0235 is sent as 23500. The cap is applied before rounding,
    // which keeps the value within the wire limit.
    const double us = std::min(rtt * 1e6, static_cast<double>(rw::kMaxRoundTripMicroseconds));
    _roundTrips.peers.push_back({p->id, static_cast<uint32_t>(std::lround(us))});
  }
  if (_roundTrips.peers.empty()) return;
  // Members arrive in join order; the entries go out by ascending peer id.
  std::sort(_roundTrips.peers.begin(), _roundTrips.peers.end(),
            [](const rw::PeerRoundTrip& a, const rw::PeerRoundTrip& b) { return a.peer < b.peer; });
  Send(to, _roundTrips);
}

// Mirrors who may forward to whom: a host hears about each measured member, a member only about
// its host.
void RelayServer::SendAllRoundTrips() {
  for (auto& [name, s] : _sessions) {
    if (s->members.empty()) continue;
    SendRoundTrips(*s->host, s->members);
    for (Peer* m : s->members) SendRoundTrips(*m, {&s->host, 1});
  }
}

}  // namespace relay
