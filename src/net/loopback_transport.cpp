/*
 * Simulates an unreliable network inside one process and runs a connection protocol with reliable
 * and unreliable channels over it. Transports share a LoopbackCore, which gives each datagram an
 * arrival time from the link's settings and a seeded random source, then files it in the
 * receiver's inbox. Nothing arrives by itself: Service takes due datagrams through Handle, then
 * does retransmits, pings, timeouts and acks, while Poll hands out the events queued along the
 * way. A connection goes from Connecting to Connected, and a local Disconnect moves it to Closing
 * until its reliable messages are acknowledged. Both sides therefore have to keep calling Service,
 * even while closing.
 */
#include "net/loopback_transport.h"

#include <algorithm>
#include <cmath>

#include "engine/log.h"
#include "engine/random.h"
#include "net/wire.h"

namespace net {

namespace {

constexpr double kMinRetransmitTimeout = 0.03;
constexpr double kMaxRetransmitTimeout = 1.0;
constexpr double kRetransmitMargin = 0.02;
constexpr double kMaxPingInterval = 0.5;
constexpr double kReorderDelay = 0.02;
constexpr double kMinReorderSpread = 0.05;
constexpr double kLossSmoothing = 0.25;
constexpr size_t kProtocolHeaderBytes = 5;
// Bounds the size of one ack datagram: 256 entries make a body of 8 + 5 × 256 = 1288 bytes.
// SendAcks spreads a longer list over several datagrams.
constexpr size_t kMaxAcksPerDatagram = 256;

enum class Kind : uint8_t { ConnectRequest, ConnectAccept, Unreachable, Data, Ack, Ping, Pong, Disconnect };

double Clamp(double v, double lo, double hi) {
  if (!(v >= lo)) return lo;  // NaN too
  return v > hi ? hi : v;
}

// Makes settings usable in arithmetic whatever the caller passed: a NaN or negative delay becomes
// 0, an infinite one 3600 s, and probabilities end up in 0 to 1.
LinkSettings Sanitize(const LinkSettings& s) {
  constexpr double kMaxDelay = 3600.0;
  return LinkSettings{Clamp(s.latency, 0, kMaxDelay), Clamp(s.jitter, 0, kMaxDelay), Clamp(s.loss, 0, 1),
                      Clamp(s.duplicate, 0, 1), Clamp(s.reorder, 0, 1)};
}

// The index selects the entry in a connection's out, in and pendingAcks arrays and in a packet's
// ackNext. Every channel but Control maps to 1, so callers check IsReliable first.
int ReliableIndex(Channel c) { return c == Channel::Control ? 0 : 1; }
Channel ReliableChannel(int index) { return index == 0 ? Channel::Control : Channel::Rpc; }

}  // namespace

// One datagram. A toConnection of 0 means the sender has not yet learnt the receiver's id for the
// connection. The payload is shared and immutable, so duplicates and retransmits cost no copy of
// the bytes.
struct LoopbackTransport::Packet {
  Kind kind = Kind::Data;
  uint32_t fromEndpoint = 0;
  uint32_t toEndpoint = 0;
  ConnectionId fromConnection = 0;
  ConnectionId toConnection = 0;
  Channel channel = Channel::Control;
  uint32_t sequence = 0;  // reliable data; ping id
  uint64_t received = 0;  // pong: datagrams the sender of the pong has received on the connection
  // Cumulative part of an ack, one per reliable channel: every sequence below this value has
  // arrived.
  uint32_t ackNext[2] = {0, 0};
  // Selective part of an ack: pairs of reliable index and sequence for messages that arrived ahead
  // of a gap.
  std::vector<std::pair<uint8_t, uint32_t>> acks;
  std::shared_ptr<const std::vector<uint8_t>> data;

  // Nothing is serialised here; this size only feeds the traffic counters. An ack with two
  // selective entries, for example, has a body of 8 + 5 × 2 = 18 bytes.
  size_t WireBytes() const {
    size_t body = 0;
    switch (kind) {
      case Kind::Data:
        body = (data ? data->size() : 0) + (IsReliable(channel) ? 4 : 0);
        break;
      case Kind::Ack:
        body = 8 + 5 * acks.size();
        break;
      case Kind::Ping:
        body = 4;
        break;
      case Kind::Pong:
        body = 8;
        break;
      default:
        break;
    }
    return kDatagramHeaderBytes + kProtocolHeaderBytes + body;
  }
};

// State common to all transports of one network. They hold it by shared_ptr, so it outlives the
// LoopbackNetwork while a transport remains.
struct LoopbackCore {
  using Packet = LoopbackTransport::Packet;
  using Key = std::pair<double, uint64_t>;  // arrival time, send order

  std::function<double()> clock;
  mutable double last = 0.0;
  engine::Random random;
  LinkSettings defaults;
  // Overrides by direction, keyed (from, to); a pair without an entry uses `defaults`.
  std::map<std::pair<uint32_t, uint32_t>, LinkSettings> links;
  std::map<std::string, uint32_t> listeners;
  // Inbox per endpoint, sorted by arrival time and then by send order, so datagrams arriving at
  // the same instant keep the order they were sent in.
  std::map<uint32_t, std::map<Key, Packet>> inbound;
  uint32_t nextEndpoint = 1;
  uint64_t nextOrder = 0;

  LoopbackCore(uint64_t seed, std::function<double()> now) : clock(std::move(now)), random(seed) {
    // Start from the clock's own reading: with 0 as the floor, a clock that begins below zero
    // would appear to stand still until it passed zero.
    if (clock) last = clock();
  }

  // Time never runs backwards, even if the clock does, since timeouts and arrival order depend on
  // it. Without a clock it stays at 0.
  double Now() const {
    if (clock) last = std::max(last, clock());
    return last;
  }

  const LinkSettings& Link(uint32_t from, uint32_t to) const {
    auto it = links.find({from, to});
    return it == links.end() ? defaults : it->second;
  }

  // Uses 53 random bits, as many as a double's significand holds, giving an evenly spaced value
  // from 0 up to but not including 1.
  double Uniform() { return static_cast<double>(random.Next() >> 11) * 0x1p-53; }
  // Draws a random number only when the outcome is open, so probabilities of 0 and 1 do not
  // advance the random sequence.
  bool Chance(double p) { return p >= 1.0 || (p > 0.0 && Uniform() < p); }

  // A datagram to an endpoint that no longer exists is dropped, but still uses up an order number.
  void Put(uint32_t to, double at, const Packet& packet) {
    auto inbox = inbound.find(to);
    if (inbox != inbound.end()) inbox->second.emplace(Key{at, nextOrder}, packet);
    ++nextOrder;
  }

  // `immune` datagrams (disconnect notices) are never lost, duplicated or held back.
  void Send(const Packet& packet, bool immune) {
    const LinkSettings& s = Link(packet.fromEndpoint, packet.toEndpoint);
    if (!immune && Chance(s.loss)) return;
    // Each copy draws its own delay below, so a duplicate can overtake the first copy.
    const int copies = !immune && Chance(s.duplicate) ? 2 : 1;
    const double now = Now();
    for (int i = 0; i < copies; ++i) {
      double delay = s.latency + s.jitter * Uniform();
      // Holds the datagram back long enough for later ones to pass. With a latency of 0.1 s the
      // extra is 0.02 to 0.12 s; with none, the minimum spread makes it 0.02 to 0.07 s.
      if (!immune && Chance(s.reorder)) delay += kReorderDelay + Uniform() * std::max(s.latency, kMinReorderSpread);
      Put(packet.toEndpoint, now + delay, packet);
    }
  }
};

// ---- LoopbackNetwork ----

LoopbackNetwork::LoopbackNetwork(uint64_t seed, std::function<double()> now)
    : _core(std::make_shared<LoopbackCore>(seed, std::move(now))) {}

// The lambda holds the clock by shared_ptr, keeping it alive as long as the core. A null clock
// gives a network whose time stands still.
LoopbackNetwork::LoopbackNetwork(uint64_t seed, const std::shared_ptr<const engine::ClockSource>& clock)
    : LoopbackNetwork(seed, clock ? std::function<double()>([clock] { return clock->Now(); }) : nullptr) {}

std::unique_ptr<LoopbackTransport> LoopbackNetwork::CreateTransport(std::string peerName) {
  return std::make_unique<LoopbackTransport>(_core, std::move(peerName));
}

void LoopbackNetwork::SetLinkSettings(const LinkSettings& settings) {
  _core->defaults = Sanitize(settings);
  // The general settings replace all per-pair ones, so overrides have to be set after this call.
  _core->links.clear();
}

void LoopbackNetwork::SetLinkSettings(const LoopbackTransport& from, const LoopbackTransport& to,
                                      const LinkSettings& settings) {
  // Applies to one direction only; the way back needs its own call.
  _core->links[{from.Endpoint(), to.Endpoint()}] = Sanitize(settings);
}

LinkSettings LoopbackNetwork::GetLinkSettings(const LoopbackTransport& from, const LoopbackTransport& to) const {
  return _core->Link(from.Endpoint(), to.Endpoint());
}

double LoopbackNetwork::Now() const { return _core->Now(); }

size_t LoopbackNetwork::DatagramsInFlight() const {
  size_t n = 0;
  for (const auto& [endpoint, queue] : _core->inbound) n += queue.size();
  return n;
}

// ---- LoopbackTransport ----

LoopbackTransport::LoopbackTransport(std::shared_ptr<LoopbackCore> core, std::string peerName)
    : _core(std::move(core)), _peerName(std::move(peerName)) {
  // Endpoint numbers only count up, so a datagram still addressed to a destroyed transport cannot
  // reach a newer one.
  _endpoint = _core->nextEndpoint++;
  // Creates the empty inbox; Put discards datagrams for an endpoint without one.
  _core->inbound[_endpoint];
}

LoopbackTransport::~LoopbackTransport() {
  Unlisten();
  // There will be no further Service call to drain the connections, so peers get their notice at
  // once and unacknowledged messages are given up.
  for (auto& [id, c] : _connections) SendNotice(c);
  _connections.clear();
  _core->inbound.erase(_endpoint);
  std::erase_if(_core->links,
                [this](const auto& link) { return link.first.first == _endpoint || link.first.second == _endpoint; });
}

// Listening again on the same address succeeds without effect. A second address, or one another
// transport holds, is refused.
bool LoopbackTransport::Listen(const std::string& address) {
  if (address.empty()) return false;
  if (!_listenAddress.empty()) return _listenAddress == address;
  auto [it, inserted] = _core->listeners.emplace(address, _endpoint);
  if (!inserted) return false;
  _listenAddress = address;
  return true;
}

void LoopbackTransport::Unlisten() {
  if (_listenAddress.empty()) return;
  auto it = _core->listeners.find(_listenAddress);
  if (it != _core->listeners.end() && it->second == _endpoint) _core->listeners.erase(it);
  _listenAddress.clear();
}

// Returns an id before the outcome is known; Poll later reports Connected or Disconnected for it.
// Reliable messages may be sent meanwhile and wait for the connection.
ConnectionId LoopbackTransport::Connect(const std::string& address) {
  const double now = _core->Now();
  const ConnectionId id = _nextConnection++;
  Connection& c = _connections[id];
  c.id = id;
  c.address = address;
  c.started = now;
  c.lastReceived = now;
  SendRequest(c, now);
  return id;
}

void LoopbackTransport::SetTimeout(double seconds) {
  _timeout = seconds > 0.0 && std::isfinite(seconds) ? seconds : kDefaultTimeout;
}

void LoopbackTransport::Send(ConnectionId connection, Channel channel, std::span<const uint8_t> data) {
  if (data.size() > wire::kMaxMessageBytes || static_cast<int>(channel) >= kChannelCount) {
    ++_refusedSends;
    if (_log) {
      _log->Warning("{}: refused a message of {} bytes on channel {} of connection {}", _peerName, data.size(),
                    static_cast<int>(channel), connection);
    }
    return;
  }
  auto it = _connections.find(connection);
  if (it == _connections.end()) return;
  Connection& c = it->second;
  if (c.state == State::Closing) return;
  auto bytes = std::make_shared<const std::vector<uint8_t>>(data.begin(), data.end());

  // Unreliable data is worth sending only now, so before the connection is up it is dropped rather
  // than queued.
  if (!IsReliable(channel)) {
    if (c.state != State::Connected) return;
    Packet p;
    p.kind = Kind::Data;
    p.channel = channel;
    p.data = std::move(bytes);
    Transmit(c, std::move(p));
    return;
  }

  ReliableOut& out = c.out[ReliableIndex(channel)];
  const uint32_t sequence = out.nextSequence++;
  // Kept until acknowledged. While connecting it stays here with sends at 0, and Retransmit gives
  // it its first transmission once connected.
  Outgoing& o = out.unacked[sequence];
  o.data = std::move(bytes);
  if (c.state != State::Connected) return;  // goes out once connected
  const double now = _core->Now();
  o.sends = 1;
  o.firstSent = now;
  o.timeout = RetransmitTimeout(c);
  o.nextSend = now + o.timeout;
  Packet p;
  p.kind = Kind::Data;
  p.channel = channel;
  p.sequence = sequence;
  p.data = o.data;
  Transmit(c, std::move(p));
}

// On a connected link this only starts closing: Service finishes the reliable messages, sends the
// notice and removes the connection. A connecting one is dropped at once with its queued messages.
// Neither way queues a Disconnected event, as the caller asked for it.
void LoopbackTransport::Disconnect(ConnectionId connection) {
  auto it = _connections.find(connection);
  if (it == _connections.end()) return;
  Connection& c = it->second;
  if (c.state == State::Connected) {
    c.state = State::Closing;
  } else if (c.state == State::Connecting) {
    SendNotice(c);
    Remove(connection, false);
  }
}

void LoopbackTransport::Close() {
  Unlisten();
  // Ids are copied first because Disconnect can erase from _connections, which would upset a loop
  // over it.
  std::vector<ConnectionId> ids;
  for (const auto& [id, c] : _connections) ids.push_back(id);
  for (ConnectionId id : ids) Disconnect(id);
}

// Hands out one event per call, oldest first; call it until it returns false.
bool LoopbackTransport::Poll(TransportEvent& event) {
  if (_events.empty()) return false;
  event = std::move(_events.front());
  _events.pop_front();
  return true;
}

void LoopbackTransport::Service() {
  const double now = _core->Now();
  // Datagrams sent during this call wait for the next one, even on a zero-latency link.
  const uint64_t sentBefore = _core->nextOrder;
  auto& inbox = _core->inbound[_endpoint];
  while (!inbox.empty()) {
    auto first = inbox.begin();
    if (first->first.first > now || first->first.second >= sentBefore) break;
    Packet packet = std::move(first->second);
    inbox.erase(first);
    Handle(packet, now);
  }

  const double pingInterval = PingInterval();
  const double pingLostAfter = std::max(1.0, 2.0 * pingInterval);
  for (auto it = _connections.begin(); it != _connections.end();) {
    Connection& c = it->second;
    const ConnectionId id = it->first;
    // Step on before the body, because Remove may erase the current entry.
    ++it;
    const bool silent = now - c.lastReceived > _timeout;
    switch (c.state) {
      case State::Connecting:
        if (silent) {
          Remove(id, true);
          continue;
        }
        if (now >= c.nextRequest) SendRequest(c, now);
        break;
      case State::Connected:
        if (silent) {
          Remove(id, true);
          continue;
        }
        Retransmit(c, now);
        std::erase_if(c.pings, [&](const auto& ping) { return now - ping.second.sentAt > pingLostAfter; });
        if (now >= c.nextPing) {
          const uint32_t pingId = c.nextPingId++;
          c.nextPing = now + pingInterval;
          Packet p;
          p.kind = Kind::Ping;
          p.sequence = pingId;
          // The count is taken before Transmit, so it excludes this ping, matching the count the
          // pong brings back.
          c.pings[pingId] = {now, c.sent.Datagrams()};
          Transmit(c, std::move(p));
        }
        break;
      case State::Closing:
        // Closing ends when the peer has acknowledged everything or has gone silent. Acks still
        // due go out now, since Remove discards the connection's state.
        if (silent || Drained(c)) {
          SendAcks(c);
          SendNotice(c);
          Remove(id, false);
          continue;
        }
        Retransmit(c, now);
        break;
    }
    SendAcks(c);
  }
}

void LoopbackTransport::Handle(Packet& packet, double now) {
  if (packet.kind == Kind::ConnectRequest) {
    HandleConnectRequest(packet, now);
    return;
  }
  // This reply comes from the network and not from a peer, so Find could not match it. It counts
  // only while connecting; a later one is stale.
  if (packet.kind == Kind::Unreachable) {
    auto it = _connections.find(packet.toConnection);
    if (it != _connections.end() && it->second.state == State::Connecting) Remove(it->first, true);
    return;
  }
  Connection* found = Find(packet);
  if (!found) return;
  Connection& c = *found;
  c.received.Record(now, packet.WireBytes());
  c.lastReceived = now;
  if (packet.kind == Kind::Disconnect) {
    // A notice that crosses our own closing is not reported, since this side already chose to
    // leave.
    Remove(c.id, c.state != State::Closing);
    return;
  }
  // Any datagram from the peer proves it accepted, not just ConnectAccept, so a lost accept does
  // no harm if a ping or data gets through first.
  if (c.state == State::Connecting) MarkConnected(c, packet.fromConnection, now);
  switch (packet.kind) {
    case Kind::Data:
      HandleData(c, packet);
      break;
    case Kind::Ack:
      HandleAck(c, packet, now);
      break;
    case Kind::Ping: {
      Packet pong;
      pong.kind = Kind::Pong;
      pong.sequence = packet.sequence;
      pong.received = c.received.Datagrams() - 1;  // not counting this ping
      Transmit(c, std::move(pong));
      break;
    }
    case Kind::Pong:
      HandlePong(c, packet, now);
      break;
    default:
      break;
  }
}

LoopbackTransport::Connection* LoopbackTransport::Find(const Packet& packet) {
  // The peer does not know our id yet, so the connection is looked up by the peer's endpoint and
  // its own id.
  if (packet.toConnection == 0) {
    auto it = _byRemote.find({packet.fromEndpoint, packet.fromConnection});
    return it == _byRemote.end() ? nullptr : &_connections.at(it->second);
  }
  auto it = _connections.find(packet.toConnection);
  if (it == _connections.end()) return nullptr;
  Connection& c = it->second;
  if (c.remoteEndpoint != packet.fromEndpoint) return nullptr;
  // A remoteConnection of 0 means the accept has not been seen yet, so any id from the right
  // endpoint passes.
  if (c.remoteConnection != 0 && c.remoteConnection != packet.fromConnection) return nullptr;
  return &c;
}

void LoopbackTransport::HandleConnectRequest(const Packet& packet, double now) {
  if (_listenAddress.empty()) return;
  const std::pair<uint32_t, ConnectionId> key{packet.fromEndpoint, packet.fromConnection};
  if (_retired.contains(key)) return;  // a late copy from a client that already left
  auto known = _byRemote.find(key);
  ConnectionId id = 0;
  if (known == _byRemote.end()) {
    id = _nextConnection++;
    Connection& c = _connections[id];
    c.id = id;
    c.state = State::Connected;
    c.remoteEndpoint = packet.fromEndpoint;
    c.remoteConnection = packet.fromConnection;
    c.started = now;
    c.nextPing = now;
    _byRemote.emplace(key, id);
    TransportEvent event;
    event.kind = TransportEvent::Kind::Connected;
    event.connection = id;
    _events.push_back(std::move(event));
  } else {
    // A repeated request means the client may have missed the accept: it is answered again below,
    // without a second connection or event.
    id = known->second;
  }
  Connection& c = _connections.at(id);
  if (c.state == State::Closing) return;
  c.received.Record(now, packet.WireBytes());
  c.lastReceived = now;
  Packet accept;
  accept.kind = Kind::ConnectAccept;
  Transmit(c, std::move(accept));
}

void LoopbackTransport::MarkConnected(Connection& c, ConnectionId remote, double now) {
  c.state = State::Connected;
  c.remoteConnection = remote;
  c.lastReceived = now;
  c.nextPing = now;
  TransportEvent event;
  event.kind = TransportEvent::Kind::Connected;
  event.connection = c.id;
  _events.push_back(std::move(event));
}

void LoopbackTransport::HandleData(Connection& c, Packet& packet) {
  if (static_cast<int>(packet.channel) >= kChannelCount || !packet.data) return;
  if (!IsReliable(packet.channel)) {
    if (c.state != State::Connected) return;
    TransportEvent event;
    event.kind = TransportEvent::Kind::Data;
    event.connection = c.id;
    event.channel = packet.channel;
    event.data = *packet.data;
    _events.push_back(std::move(event));
    return;
  }
  const int index = ReliableIndex(packet.channel);
  ReliableIn& in = c.in[index];
  // Set even for a copy: the earlier ack may have been lost, and the peer resends until one
  // arrives.
  c.ackDue = true;
  if (packet.sequence < in.next) return;  // a copy of something delivered; the cumulative ack covers it
  c.pendingAcks[index].push_back(packet.sequence);
  in.early.emplace(packet.sequence, std::move(packet.data));
  // Delivers the unbroken run that starts at in.next. With next at 5 and 6 and 7 waiting, the
  // arrival of 5 delivers 5, 6 and 7 and leaves next at 8.
  for (auto next = in.early.find(in.next); next != in.early.end(); next = in.early.find(in.next)) {
    // A closing connection still acknowledges, so the other side can finish, but delivers nothing.
    if (c.state == State::Connected) {
      TransportEvent event;
      event.kind = TransportEvent::Kind::Data;
      event.connection = c.id;
      event.channel = packet.channel;
      event.data = *next->second;
      _events.push_back(std::move(event));
    }
    in.early.erase(next);
    ++in.next;
  }
}

void LoopbackTransport::HandleAck(Connection& c, const Packet& packet, double now) {
  auto acked = [&](const Outgoing& o) {
    // A retransmitted message's ack says nothing about the round trip.
    if (o.sends == 1) AddRttSample(c, now - o.firstSent);
  };
  for (int i = 0; i < 2; ++i) {
    auto& unacked = c.out[i].unacked;
    for (auto it = unacked.begin(); it != unacked.end() && it->first < packet.ackNext[i];) {
      // Messages never sent have no send time, so they give no round-trip sample.
      if (it->second.sends > 0) acked(it->second);
      it = unacked.erase(it);
    }
  }
  for (const auto& [index, sequence] : packet.acks) {
    if (index > 1) continue;
    auto& unacked = c.out[index].unacked;
    auto it = unacked.find(sequence);
    if (it == unacked.end() || it->second.sends == 0) continue;
    acked(it->second);
    unacked.erase(it);
  }
}

void LoopbackTransport::SendAcks(Connection& c) {
  if (!c.ackDue) return;
  c.ackDue = false;
  size_t cursor[2] = {0, 0};
  // Runs at least once, because the cumulative values alone may be the news. For 600 early
  // sequences it sends three datagrams with 256, 256 and 88 entries.
  do {
    Packet p;
    p.kind = Kind::Ack;
    for (int i = 0; i < 2; ++i) {
      p.ackNext[i] = c.in[i].next;
      const auto& pending = c.pendingAcks[i];
      for (; cursor[i] < pending.size() && p.acks.size() < kMaxAcksPerDatagram; ++cursor[i]) {
        // Sequences delivered since they were noted are below in.next, so the cumulative value
        // already covers them.
        if (pending[cursor[i]] >= c.in[i].next) p.acks.emplace_back(static_cast<uint8_t>(i), pending[cursor[i]]);
      }
    }
    Transmit(c, std::move(p));
  } while (cursor[0] < c.pendingAcks[0].size() || cursor[1] < c.pendingAcks[1].size());
  c.pendingAcks[0].clear();
  c.pendingAcks[1].clear();
}

void LoopbackTransport::Retransmit(Connection& c, double now) {
  for (int i = 0; i < 2; ++i) {
    for (auto& [sequence, o] : c.out[i].unacked) {
      if (o.nextSend > now) continue;
      // First transmission of a message queued while connecting. Its timeout starts fresh; later
      // rounds double it, for example 0.1, 0.2, 0.4, 0.8 and then 1 s each time. There is no limit
      // on tries: the silence timeout in Service ends them.
      if (o.sends == 0) {
        o.firstSent = now;
        o.timeout = RetransmitTimeout(c);
      } else {
        o.timeout = std::min(o.timeout * 2.0, kMaxRetransmitTimeout);
      }
      ++o.sends;
      o.nextSend = now + o.timeout;
      Packet p;
      p.kind = Kind::Data;
      p.channel = ReliableChannel(i);
      p.sequence = sequence;
      p.data = o.data;
      Transmit(c, std::move(p));
    }
  }
}

void LoopbackTransport::SendRequest(Connection& c, double now) {
  // Looked up again for every try, so a listener that appears between two tries is found.
  auto listener = _core->listeners.find(c.address);
  // Several tries fit in the timeout however short it is.
  const double longest = std::min(kMaxRetransmitTimeout, _timeout / 4.0);
  c.requestTimeout = c.requestTimeout > 0.0 ? std::min(c.requestTimeout * 2.0, longest) : RetransmitTimeout(c);
  c.nextRequest = now + c.requestTimeout;
  if (listener == _core->listeners.end()) {
    // Nobody there: the network answers as a router would, after the round trip.
    Packet back;
    back.kind = Kind::Unreachable;
    back.toEndpoint = _endpoint;
    back.toConnection = c.id;
    // Goes straight into our own inbox, past loss and jitter. With a default latency of 0.1 s the
    // refusal arrives after 0.2 s.
    _core->Put(_endpoint, now + 2.0 * _core->defaults.latency, back);
    return;
  }
  c.remoteEndpoint = listener->second;
  Packet p;
  p.kind = Kind::ConnectRequest;
  Transmit(c, std::move(p));
}

void LoopbackTransport::SendNotice(Connection& c) {
  // No listener was ever found, so there is nobody to tell.
  if (c.remoteEndpoint == 0) return;
  Packet p;
  p.kind = Kind::Disconnect;
  Transmit(c, std::move(p), true);
}

void LoopbackTransport::Transmit(Connection& c, Packet packet, bool immune) {
  packet.fromEndpoint = _endpoint;
  packet.toEndpoint = c.remoteEndpoint;
  packet.fromConnection = c.id;
  packet.toConnection = c.remoteConnection;
  // Counted before the link decides the datagram's fate: lost ones are included, and a duplicate
  // made by the link counts once here but twice at the receiver.
  c.sent.Record(_core->Now(), packet.WireBytes());
  _core->Send(packet, immune);
}

// Keeps a smoothed round trip and its deviation. A first sample of 0.1 s gives 0.1 and 0.05; a
// second of 0.18 s gives a deviation of 0.0375 + 0.02 = 0.0575 and a round trip of 0.11. The
// deviation is updated first because it needs the old average.
void LoopbackTransport::AddRttSample(Connection& c, double sample) {
  sample = std::max(sample, 0.0);
  if (!c.hasRtt) {
    c.hasRtt = true;
    c.srtt = sample;
    c.rttvar = sample / 2.0;
    return;
  }
  c.rttvar = 0.75 * c.rttvar + 0.25 * std::abs(c.srtt - sample);
  c.srtt = 0.875 * c.srtt + 0.125 * sample;
}

void LoopbackTransport::HandlePong(Connection& c, const Packet& packet, double now) {
  auto ping = c.pings.find(packet.sequence);
  if (ping == c.pings.end()) return;  // a copy, or too late
  AddRttSample(c, now - ping->second.sentAt);
  // A pong older than the last report still gives a round-trip sample, but its counts would run
  // backwards.
  if (!c.hasReport || packet.sequence > c.reportPing) {
    // Both counts stop short of the ping itself; the previous report's ping is left out too, as a
    // report exists only when its ping got through.
    if (c.hasReport && ping->second.datagramsSent > c.reportSent + 1) {
      const double sent = static_cast<double>(ping->second.datagramsSent - c.reportSent - 1);
      const double received = static_cast<double>(packet.received - std::min(packet.received, c.reportReceived + 1));
      c.lossSent = c.lossSent * (1.0 - kLossSmoothing) + sent;
      // Signed: datagrams that overtook a ping are paid back by the next report.
      c.lossLost = c.lossLost * (1.0 - kLossSmoothing) + (sent - received);
    }
    c.hasReport = true;
    c.reportPing = packet.sequence;
    c.reportSent = ping->second.datagramsSent;
    c.reportReceived = packet.received;
  }
  c.pings.erase(ping);
}

double LoopbackTransport::RetransmitTimeout(const Connection& c) const {
  if (c.hasRtt) {
    return std::clamp(c.srtt + 4.0 * c.rttvar + 0.01, kMinRetransmitTimeout, kMaxRetransmitTimeout);
  }
  // No sample yet, so the guess is the worst configured round trip plus a margin: 0.05 s latency
  // and 0.01 s jitter each way give 0.12 + 0.02 = 0.14 s.
  const LinkSettings& there = _core->Link(_endpoint, c.remoteEndpoint);
  const LinkSettings& back = _core->Link(c.remoteEndpoint, _endpoint);
  const double roundTrip = there.latency + there.jitter + back.latency + back.jitter;
  return std::clamp(roundTrip + kRetransmitMargin, kMinRetransmitTimeout, kMaxRetransmitTimeout);
}

// A timeout of 2 s gives a ping every 0.2 s; from 5 s upwards the interval stays at 0.5 s.
double LoopbackTransport::PingInterval() const {
  // Enough pings per timeout that a lossy but live link is very unlikely to go quiet for that long.
  return std::min(kMaxPingInterval, _timeout / 10.0);
}

bool LoopbackTransport::Drained(const Connection& c) const {
  return c.out[0].unacked.empty() && c.out[1].unacked.empty();
}

// Destroys the Connection, so callers must not touch their reference to it afterwards. `report` is
// false when this side asked for the end.
void LoopbackTransport::Remove(ConnectionId id, bool report) {
  auto it = _connections.find(id);
  if (it == _connections.end()) return;
  const std::pair<uint32_t, ConnectionId> key{it->second.remoteEndpoint, it->second.remoteConnection};
  auto accepted = _byRemote.find(key);
  // Only accepted connections are listed by remote. Their key is retired so that a delayed copy of
  // the request cannot open the connection again.
  if (accepted != _byRemote.end() && accepted->second == id) {
    _byRemote.erase(accepted);
    _retired.insert(key);
  }
  _connections.erase(it);
  if (report) {
    TransportEvent event;
    event.kind = TransportEvent::Kind::Disconnected;
    event.connection = id;
    _events.push_back(std::move(event));
  }
}

// An unknown or already removed connection gives default statistics.
TransportStats LoopbackTransport::Stats(ConnectionId connection) const {
  TransportStats stats;
  auto it = _connections.find(connection);
  if (it == _connections.end()) return stats;
  const Connection& c = it->second;
  const double now = _core->Now();
  stats.rttSeconds = c.srtt;
  // The running loss can dip below zero when duplicates or overtaking datagrams raise the received
  // count, hence the clamp.
  stats.loss = c.lossSent > 0.0 ? std::clamp(c.lossLost / c.lossSent, 0.0, 1.0) : 0.0;
  stats.bytesSentPerSecond = c.sent.LastSecond(now);
  stats.bytesReceivedPerSecond = c.received.LastSecond(now);
  stats.bytesSent = c.sent.Bytes();
  stats.bytesReceived = c.received.Bytes();
  stats.datagramsSent = c.sent.Datagrams();
  stats.datagramsReceived = c.received.Datagrams();
  return stats;
}

}  // namespace net
