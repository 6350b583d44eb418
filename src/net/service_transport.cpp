/*
 * Turns session requests and per-peer traffic into messages on one connection to the relay, and
 * turns the relay's messages back into transport events. Requests are encoded and sent through
 * SendControl, which opens the connection on first use and holds them until the relay has answered
 * the handshake. Service drains the inner transport and lets HandleRelayMessage update the peer
 * maps and the lobby, while Poll hands out the events queued meanwhile. Session outcomes sit in a
 * second queue that advances in step with the Session entries of the first, so both are filled
 * through PushSession.
 */
#include "net/service_transport.h"

#include "net/udp_transport.h"

namespace net {

namespace rw = relay_wire;

namespace {

// Properties are keyed by name, so if a header repeats a name the last value wins.
SessionInfo InfoOf(const wire::SessionHeader& h) {
  SessionInfo info;
  info.name = h.name;
  for (const auto& p : h.properties) info.properties[p.name] = p.value;
  info.playerCount = h.playerCount;
  info.maxPlayers = h.maxPlayers;
  info.isOpen = h.open;
  info.isVisible = h.visible;
  return info;
}

std::vector<wire::SessionProperty> PropertiesOf(const std::map<std::string, int32_t>& properties) {
  std::vector<wire::SessionProperty> out;
  for (const auto& [name, value] : properties) out.push_back({name, value});
  return out;  // a map's order is the sorted order the relay expects
}

ServiceEvent Event(ServiceEvent::Kind kind, ShutdownReason reason = ShutdownReason::Ok, std::string text = {}) {
  ServiceEvent e;
  e.kind = kind;
  e.reason = reason;
  e.text = std::move(text);
  return e;
}

template <class M>
std::vector<uint8_t> Encoded(const M& m) {
  std::vector<uint8_t> out;
  rw::Encode(m, out);
  return out;
}

}  // namespace

ServiceTransport::ServiceTransport(std::shared_ptr<Transport> inner, std::string address)
    : _inner(std::move(inner)), _address(std::move(address)) {}

ServiceTransport::~ServiceTransport() = default;

// --- Session operations ---------------------------------------------------------------------------

void ServiceTransport::EnsureConnected() {
  // Only an idle transport connects. Lost and Closed are final here: nothing in this class returns
  // to Idle, so a later operation does not dial again.
  if (_state != State::Idle) return;
  _relay = _inner->Connect(_address);
  if (_relay == 0) return Lose(ShutdownReason::InvalidArguments, "the session service address is not valid");
  _state = State::Connecting;
}

void ServiceTransport::SendControl(std::vector<uint8_t> bytes) {
  EnsureConnected();
  if (IsLost()) {
    // Whoever asked still hears that it cannot be done.
    PushSession(
        Event(ServiceEvent::Kind::Lost, ShutdownReason::ConnectionTimeout, "no connection to the session service"));
    return;
  }
  // While connecting or handshaking the message is parked, and the Ready handler sends the parked
  // ones in the order they were asked for.
  if (_state == State::Ready)
    _inner->Send(_relay, Channel::Control, bytes);
  else
    _waiting.push_back(std::move(bytes));
}

void ServiceTransport::Host(const std::optional<std::string>& name, const std::map<std::string, int32_t>& properties,
                            int32_t maxPlayers, bool open, bool visible) {
  SendControl(Encoded(rw::Host{name, PropertiesOf(properties), maxPlayers, open, visible}));
}

void ServiceTransport::Join(const std::string& name) { SendControl(Encoded(rw::Join{name})); }

void ServiceTransport::HostOrJoin(const std::optional<std::string>& name,
                                  const std::map<std::string, int32_t>& properties, int32_t maxPlayers) {
  SendControl(Encoded(rw::HostOrJoin{name, PropertiesOf(properties), maxPlayers}));
}

void ServiceTransport::JoinLobby() { SendControl(Encoded(rw::JoinLobby{})); }

void ServiceTransport::LeaveLobby() {
  // Without this check, leaving over a dead connection would queue another Lost event, although
  // the caller has nothing left to leave.
  if (!IsLost()) SendControl(Encoded(rw::LeaveLobby{}));
}

void ServiceTransport::UpdateSession(bool open, bool visible) {
  if (!IsLost()) SendControl(Encoded(rw::UpdateSession{open, visible}));
}

void ServiceTransport::LeaveSession() {
  // The peers go at once, without Disconnected events. Data still arriving from them then finds no
  // connection and is dropped.
  ForgetPeers();
  if (!IsLost()) SendControl(Encoded(rw::LeaveSession{}));
}

void ServiceTransport::Kick(ConnectionId connection, ShutdownReason reason) {
  auto it = _peerOf.find(connection);
  if (it == _peerOf.end()) return;
  // The peer id is copied out before the entry holding it is erased, because the message below
  // still needs it. With the mappings gone first, a later PeerLeft for this peer finds nothing and
  // queues no Disconnected.
  const rw::PeerId peer = it->second;
  _connectionOf.erase(peer);
  _farRoundTrip.erase(peer);
  _peerOf.erase(it);
  if (_state == State::Ready) SendControl(Encoded(rw::Kick{peer, static_cast<int32_t>(reason)}));
}

// Moves the event out, so it can be taken once per Session event. The next Session event from Poll
// overwrites whatever was not taken.
ServiceEvent ServiceTransport::TakeSessionEvent() { return std::move(_current); }

// --- Transport ----------------------------------------------------------------------------------

bool ServiceTransport::Listen(const std::string&) { return false; }

ConnectionId ServiceTransport::Connect(const std::string&) { return 0; }

void ServiceTransport::Send(ConnectionId connection, Channel channel, std::span<const uint8_t> data) {
  auto it = _peerOf.find(connection);
  if (it == _peerOf.end() || _state != State::Ready) return;
  // An oversized payload is dropped whole and counted; it is not split. The limit applies to the
  // caller's bytes, before the forward wrapping is added.
  if (data.size() > rw::kMaxPayloadBytes) {
    ++_counters.oversizedSends;
    return;
  }
  _scratch.clear();
  rw::EncodeForward(it->second, data, _scratch);
  _inner->Send(_relay, channel, _scratch);
}

void ServiceTransport::Disconnect(ConnectionId connection) {
  if (!_peerOf.count(connection)) return;
  // A client's single connection is its host, so dropping it means leaving the session. On a host
  // the same call removes one member, through Kick.
  if (_connectionOf.size() == 1 && _joinedAsClient) {
    ForgetPeers();
    if (_state == State::Ready) SendControl(Encoded(rw::LeaveSession{}));
    return;
  }
  Kick(connection, ShutdownReason::ConnectionRefused);
}

void ServiceTransport::Close() {
  // Closing twice does nothing the second time. No Lost event is queued, and events already queued
  // can still be polled.
  if (_state == State::Closed) return;
  ForgetPeers();
  _waiting.clear();
  _inner->Close();
  _state = State::Closed;
}

void ServiceTransport::Service() {
  _inner->Service();
  TransportEvent ev;
  while (_inner->Poll(ev)) {
    if (ev.connection != _relay || _state == State::Closed) continue;
    switch (ev.kind) {
      case TransportEvent::Kind::Connected: {
        if (_state != State::Connecting) break;
        _state = State::Handshaking;
        // Sent straight to the inner transport: SendControl would park it until Ready, which the
        // relay's answer to this handshake brings about.
        _inner->Send(_relay, Channel::Control, Encoded(rw::Handshake{}));
        break;
      }
      case TransportEvent::Kind::Disconnected:
        // The text tells a connection that never came up from one that dropped later. After a
        // refusal the state is already Lost, so the Disconnected that follows reports nothing
        // more.
        if (_state == State::Connecting)
          Lose(ShutdownReason::ConnectionTimeout, "the session service did not answer");
        else if (!IsLost())
          Lose(ShutdownReason::ConnectionTimeout, "the connection to the session service was lost");
        break;
      case TransportEvent::Kind::Data:
        HandleRelayMessage(ev.channel, ev.data);
        break;
      default:
        break;
    }
  }
}

bool ServiceTransport::Poll(TransportEvent& event) {
  if (_events.empty()) return false;
  event = std::move(_events.front());
  _events.pop_front();
  // PushSession adds to both queues together, so the front session event belongs to this transport
  // event.
  if (event.kind == TransportEvent::Kind::Session && !_sessionEvents.empty()) {
    _current = std::move(_sessionEvents.front());
    _sessionEvents.pop_front();
  }
  return true;
}

TransportStats ServiceTransport::Stats(ConnectionId connection) const {
  if (!_relay) return {};
  TransportStats stats = _inner->Stats(_relay);
  auto peer = _peerOf.find(connection);
  if (peer == _peerOf.end()) return stats;
  auto far = _farRoundTrip.find(peer->second);
  // With 40 ms to the relay and 30 ms reported beyond it, the result is 70 ms. Without a report
  // the near leg is counted twice, giving 80 ms.
  stats.rttSeconds += far != _farRoundTrip.end() ? far->second : stats.rttSeconds;
  return stats;
}

// --- From the relay -----------------------------------------------------------------------------

void ServiceTransport::Malformed() { ++_counters.malformedDropped; }

void ServiceTransport::HandleRelayMessage(Channel channel, std::span<const uint8_t> data) {
  rw::MessageType type{};
  if (rw::PeekType(data, type) != wire::DecodeError::None) return Malformed();
  if (type == rw::MessageType::Forwarded) {
    rw::PeerId source = 0;
    std::span<const uint8_t> payload;
    if (rw::DecodeForwarded(data, source, payload) != wire::DecodeError::None) return Malformed();
    // A source without a connection, such as a peer just kicked whose data was still on its way,
    // is ignored and not counted as malformed.
    auto it = _connectionOf.find(source);
    if (it != _connectionOf.end()) PushTransport(TransportEvent::Kind::Data, it->second, channel, payload);
    return;
  }
  switch (type) {
    case rw::MessageType::Ready: {
      rw::Ready m;
      // Ready is accepted only as the answer to the handshake; a second one counts as malformed
      // and leaves the state alone.
      if (rw::Decode(data, m) != wire::DecodeError::None || _state != State::Handshaking) return Malformed();
      _state = State::Ready;
      _relayId = m.id;
      auto waiting = std::move(_waiting);
      _waiting.clear();
      for (const auto& bytes : waiting) _inner->Send(_relay, Channel::Control, bytes);
      return;
    }
    case rw::MessageType::Refused: {
      rw::Refused m;
      if (rw::Decode(data, m) != wire::DecodeError::None) return Malformed();
      return Lose(static_cast<ShutdownReason>(m.reason), m.text.empty() ? "refused by the session service" : m.text);
    }
    case rw::MessageType::Hosting: {
      rw::Hosting m;
      if (rw::Decode(data, m) != wire::DecodeError::None) return Malformed();
      ForgetPeers();
      _joinedAsClient = false;
      ServiceEvent e = Event(ServiceEvent::Kind::Hosting);
      e.session = InfoOf(m.session);
      return PushSession(std::move(e));
    }
    case rw::MessageType::Joined: {
      rw::Joined m;
      if (rw::Decode(data, m) != wire::DecodeError::None) return Malformed();
      ForgetPeers();
      _joinedAsClient = true;
      // ForgetPeers ran just before, so the host is the only entry. Disconnect and the
      // SessionEnded case rely on that when they treat the sole connection as the host.
      const ConnectionId host = AddPeer(m.host);
      ServiceEvent e = Event(ServiceEvent::Kind::Joined);
      e.session = InfoOf(m.session);
      e.host = host;
      // Joined is queued before Connected, so the reader learns which connection is the host
      // before that connection comes up.
      PushSession(std::move(e));
      return PushTransport(TransportEvent::Kind::Connected, host);
    }
    case rw::MessageType::JoinFailed: {
      rw::JoinFailed m;
      if (rw::Decode(data, m) != wire::DecodeError::None) return Malformed();
      return PushSession(Event(ServiceEvent::Kind::Failed, static_cast<ShutdownReason>(m.reason), std::move(m.text)));
    }
    case rw::MessageType::SessionEnded: {
      rw::SessionEnded m;
      if (rw::Decode(data, m) != wire::DecodeError::None) return Malformed();
      const bool hadHost = _joinedAsClient && !_connectionOf.empty();
      // The host's connection must be read before ForgetPeers clears the map, since the
      // Disconnected event below names it.
      const ConnectionId host = hadHost ? _connectionOf.begin()->second : 0;
      ForgetPeers();
      PushSession(Event(ServiceEvent::Kind::Ended, static_cast<ShutdownReason>(m.reason)));
      if (hadHost) PushTransport(TransportEvent::Kind::Disconnected, host);
      return;
    }
    case rw::MessageType::PeerJoined: {
      rw::PeerJoined m;
      // A client has no peers but its host. A repeated peer id is refused because adding it again
      // would leave the old connection in _peerOf while _connectionOf pointed to the new one.
      if (rw::Decode(data, m) != wire::DecodeError::None || _joinedAsClient || _connectionOf.count(m.peer))
        return Malformed();
      return PushTransport(TransportEvent::Kind::Connected, AddPeer(m.peer));
    }
    case rw::MessageType::PeerLeft: {
      rw::PeerLeft m;
      if (rw::Decode(data, m) != wire::DecodeError::None) return Malformed();
      auto it = _connectionOf.find(m.peer);
      if (it == _connectionOf.end()) return;  // kicked by us already
      const ConnectionId c = it->second;
      _peerOf.erase(c);
      _connectionOf.erase(it);
      _farRoundTrip.erase(m.peer);
      return PushTransport(TransportEvent::Kind::Disconnected, c);
    }
    case rw::MessageType::RoundTrips: {
      rw::RoundTrips m;
      if (rw::Decode(data, m) != wire::DecodeError::None) return Malformed();
      // Reports for unknown peers are skipped, so a late one leaves no entry behind for a peer
      // that has gone. The relay's 25000 microseconds are stored as 0.025 seconds.
      for (const auto& p : m.peers)
        if (_connectionOf.count(p.peer)) _farRoundTrip[p.peer] = p.microseconds / 1e6;
      return;
    }
    case rw::MessageType::SessionList: {
      rw::SessionList m;
      if (rw::Decode(data, m) != wire::DecodeError::None) return Malformed();
      _lobby.clear();
      for (auto& s : m.sessions) {
        std::string name = s.name;
        _lobby.insert_or_assign(std::move(name), std::move(s));
      }
      return PushLobby();
    }
    case rw::MessageType::SessionListUpdate: {
      rw::SessionListUpdate m;
      if (rw::Decode(data, m) != wire::DecodeError::None) return Malformed();
      // Removals come first, so a name that is both removed and changed in one update stays listed
      // with its new data.
      for (const auto& name : m.removed) _lobby.erase(name);
      for (auto& s : m.changed) {
        std::string name = s.name;
        _lobby.insert_or_assign(std::move(name), std::move(s));
      }
      // The relay lists at most this many; a list beyond it is not the relay's.
      if (_lobby.size() > rw::kMaxListedSessions) {
        _lobby.clear();
        return Malformed();
      }
      return PushLobby();
    }
    default:
      return Malformed();
  }
}

// Queues the whole list in name order, even after an update that touched one session, so a reader
// can replace its copy without merging.
void ServiceTransport::PushLobby() {
  ServiceEvent e = Event(ServiceEvent::Kind::SessionList);
  e.sessions.reserve(_lobby.size());
  for (const auto& [name, s] : _lobby) e.sessions.push_back(InfoOf(s));
  PushSession(std::move(e));
}

void ServiceTransport::Lose(ShutdownReason reason, std::string text) {
  std::vector<ConnectionId> gone;
  // The connections are collected before ForgetPeers empties the map. Lost is queued ahead of
  // their Disconnected events, so the reason is known before the connections fall away.
  for (const auto& [c, id] : _peerOf) gone.push_back(c);
  ForgetPeers();
  _waiting.clear();
  _state = State::Lost;
  PushSession(Event(ServiceEvent::Kind::Lost, reason, std::move(text)));
  for (ConnectionId c : gone) PushTransport(TransportEvent::Kind::Disconnected, c);
}

void ServiceTransport::PushSession(ServiceEvent event) {
  _sessionEvents.push_back(std::move(event));
  // Connection 0 marks an event that belongs to no peer, as AddPeer numbers from 1.
  PushTransport(TransportEvent::Kind::Session, 0);
}

void ServiceTransport::PushTransport(TransportEvent::Kind kind, ConnectionId connection, Channel channel,
                                     std::span<const uint8_t> data) {
  TransportEvent& e = _events.emplace_back();
  e.kind = kind;
  e.connection = connection;
  e.channel = channel;
  // The bytes are copied because the span does not own them and the event may be polled long after
  // their buffer is reused.
  e.data.assign(data.begin(), data.end());
}

ConnectionId ServiceTransport::AddPeer(rw::PeerId id) {
  // The counter is not reset between sessions, so an id kept from an earlier session does not come
  // to name a new peer.
  const ConnectionId c = _nextConnection++;
  _peerOf[c] = id;
  _connectionOf[id] = c;
  return c;
}

std::shared_ptr<ServiceTransport> MakeUdpServiceTransport(const std::string& address, const NetConditions& conditions) {
  UdpTransportSettings settings;
  settings.conditions = conditions;
  // This is the limit for a whole relay message, not for the payload alone, because a forwarded
  // message also carries the peer id.
  settings.maxMessageBytes = rw::kMaxMessageBytes;
  return std::make_shared<ServiceTransport>(std::make_shared<UdpTransport>(settings), address);
}

// Clears the three maps together so they stay in agreement, and queues nothing. A caller that owes
// Disconnected events must note the connections first, as Lose does.
void ServiceTransport::ForgetPeers() {
  _peerOf.clear();
  _connectionOf.clear();
  _farRoundTrip.clear();
}

}  // namespace net
