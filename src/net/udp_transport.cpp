#include "net/udp_transport.h"

#include <arpa/inet.h>
#include <enet/enet.h>
#include <enet/time.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "net/udp_conditioner.h"

namespace net {

namespace {

constexpr size_t kChecksumBytes = 4;
constexpr enet_uint32 kMaxPingIntervalMs = 500;
constexpr enet_uint32 kMinPingIntervalMs = 20;
constexpr double kMaxDisconnectGrace = 2.0;
constexpr enet_uint32 kDeadlineCheckMs = 10;
// ENet's retry limit is a multiple of the first resend wait; this one is never reached before the
// time limit.
constexpr enet_uint32 kRetriesBeforeGivingUp = 1u << 16;
constexpr size_t kMinWaitingData = 1024 * 1024;
constexpr size_t kMaxMessageCeiling = 32 * 1024 * 1024;  // ENet's own default limit
// ENet's channels: ours, plus one for State messages that need several datagrams.
constexpr enet_uint8 kLargeStateChannel = kChannelCount;
constexpr size_t kEnetChannels = kChannelCount + 1;

// ENet's library state is process-wide: the first transport initialises it, the last one frees it.
std::mutex g_enetMutex;
int g_enetUsers = 0;

bool AcquireEnet() {
  std::lock_guard lock(g_enetMutex);
  if (g_enetUsers == 0 && enet_initialize() != 0) return false;
  ++g_enetUsers;
  return true;
}

void ReleaseEnet() {
  std::lock_guard lock(g_enetMutex);
  if (--g_enetUsers == 0) enet_deinitialize();
}

enet_uint32 Milliseconds(double seconds, enet_uint32 fallback) {
  if (!(seconds > 0.0) || !std::isfinite(seconds)) return fallback;
  return static_cast<enet_uint32>(std::clamp(seconds * 1000.0, 1.0, 86'400'000.0));
}

// "a.b.c.d:port" or "localhost:port"; no name lookup.
bool ParseAddress(const std::string& text, bool allowPortZero, ENetAddress& out) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size() || text.size() - colon - 1 > 5) return false;
  uint32_t port = 0;
  for (size_t i = colon + 1; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    port = port * 10 + static_cast<uint32_t>(text[i] - '0');
  }
  if (port > 65535 || (port == 0 && !allowPortZero)) return false;
  std::string host = text.substr(0, colon);
  if (host == "localhost") host = "127.0.0.1";
  in_addr parsed{};
  if (inet_pton(AF_INET, host.c_str(), &parsed) != 1) return false;
  out.host = parsed.s_addr;  // network order, as ENet keeps it
  out.port = static_cast<enet_uint16>(port);
  return true;
}

uint16_t Read16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return ENET_NET_TO_HOST_16(v);
}

uint32_t Read32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return ENET_NET_TO_HOST_32(v);
}

// Seconds on a clock that never goes back (ENet's millisecond time wraps).
double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Counts a datagram as the socket carries it: payload plus a UDP header.
void Record(TrafficMeter& meter, size_t datagramBytes) {
  meter.Record(Now(), datagramBytes + UdpTransport::kDatagramHeaderBytes);
}

// The socket a conditioned transport faces the network with; -1 when it cannot be bound.
int OpenOuterSocket(const ENetAddress* address) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = address ? address->host : htonl(INADDR_ANY);
  local.sin_port = htons(address ? address->port : 0);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void* ToPeerData(ConnectionId id) { return reinterpret_cast<void*>(static_cast<uintptr_t>(id)); }
ConnectionId FromPeerData(const ENetPeer* peer) {
  return static_cast<ConnectionId>(reinterpret_cast<uintptr_t>(peer->data));
}

}  // namespace

struct UdpTransport::Impl {
  enum class State { Connecting, Connected, Closing };

  struct Conn {
    ConnectionId id = 0;
    ENetPeer* peer = nullptr;
    State state = State::Connecting;
    enet_uint32 connectId = 0;
    enet_uint32 started = 0;
    enet_uint32 lastReceived = 0;
    enet_uint32 closeBy = 0;
    // Reliable messages sent before the connection was up.
    std::vector<std::pair<Channel, std::vector<uint8_t>>> pending;
    // Bytes of big State messages ENet still holds; packets keep a share of it until they are freed.
    std::shared_ptr<size_t> largeStateInFlight = std::make_shared<size_t>(0);
    TrafficMeter sent;
    TrafficMeter received;
  };

  UdpTransportSettings settings;
  enet_uint32 connectTimeoutMs = 5000;
  enet_uint32 timeoutMs = 5000;
  enet_uint32 maxTimeoutMs = 30000;
  enet_uint32 graceMs = 2000;
  bool enetReady = false;
  ENetHost* host = nullptr;
  bool listening = false;
  bool closed = false;
  ConnectionId nextId = 1;
  std::unordered_map<ConnectionId, Conn> conns;
  std::unordered_map<enet_uint32, ConnectionId> byConnectId;
  std::vector<TransportEvent> events;
  size_t eventHead = 0;
  std::vector<ConnectionId> broken;  // reliable streams that lost a message: closed after servicing
  enet_uint32 lastDeadlineCheck = 0;
  bool unflushed = false;  // sends queued since the last flush
  UdpCounters counters;
  // With active conditions: ENet's socket is on 127.0.0.1 and its peers' addresses are routes.
  std::unique_ptr<UdpConditioner> conditioner;

  static thread_local Impl* servicing;

  explicit Impl(UdpTransportSettings s) : settings(s) {
    connectTimeoutMs = Milliseconds(settings.connectTimeoutSeconds, 5000);
    timeoutMs = Milliseconds(settings.timeoutSeconds, 5000);
    maxTimeoutMs = std::max(timeoutMs, Milliseconds(settings.maxTimeoutSeconds, 30000));
    graceMs = std::min(timeoutMs, Milliseconds(kMaxDisconnectGrace, 2000));
    settings.maxPeers = std::clamp<size_t>(settings.maxPeers, 1, ENET_PROTOCOL_MAXIMUM_PEER_ID);
    if (settings.maxMessageBytes == 0) settings.maxMessageBytes = UdpTransportSettings{}.maxMessageBytes;
    settings.maxMessageBytes = std::min(settings.maxMessageBytes, kMaxMessageCeiling);
    enetReady = AcquireEnet();
  }

  ~Impl() {
    if (host) {
      for (auto& [id, c] : conns) {
        if (!c.peer) continue;
        c.peer->data = nullptr;
        enet_peer_disconnect_now(c.peer, 0);
      }
      enet_host_destroy(host);
    }
    conditioner.reset();  // after the disconnect notices were handed to it
    if (enetReady) ReleaseEnet();
  }

  bool CreateHost(const ENetAddress* address) {
    if (!enetReady || host) return false;
    if (settings.conditions.Active()) return CreateConditionedHost(address);
    host = enet_host_create(address, settings.maxPeers, kEnetChannels, 0, 0);
    if (!host) return false;
    SetUpHost();
    return true;
  }

  bool CreateConditionedHost(const ENetAddress* address) {
    const int outer = OpenOuterSocket(address);
    if (outer < 0) return false;
    ENetAddress inner{};
    inner.host = htonl(INADDR_LOOPBACK);
    inner.port = 0;
    host = enet_host_create(&inner, settings.maxPeers, kEnetChannels, 0, 0);
    ENetAddress bound{};
    if (!host || enet_socket_get_address(host->socket, &bound) != 0) {
      close(outer);
      if (host) enet_host_destroy(host);
      host = nullptr;
      return false;
    }
    conditioner = UdpConditioner::Start(outer, bound.port, settings.conditions);
    if (!conditioner) {
      enet_host_destroy(host);
      host = nullptr;
      return false;
    }
    SetUpHost();
    return true;
  }

  void SetUpHost() {
    host->checksum = &Checksum;
    host->intercept = &Intercept;
    host->maximumPacketSize = settings.maxMessageBytes;
    host->maximumWaitingData = std::max(kMinWaitingData, 4 * settings.maxMessageBytes);
  }

  // Where ENet reaches `remote`: the remote itself, or its conditioner's route. False when no route
  // can be made.
  bool Reach(ENetAddress& remote) {
    if (!conditioner) return true;
    const uint16_t port = conditioner->Route(remote.host, remote.port);
    if (port == 0) return false;
    remote.host = htonl(INADDR_LOOPBACK);
    remote.port = port;
    return true;
  }

  void Push(TransportEvent::Kind kind, ConnectionId id) {
    TransportEvent& e = events.emplace_back();
    e.kind = kind;
    e.connection = id;
  }

  bool HasEvents() const { return eventHead < events.size(); }

  Conn* Find(ConnectionId id) {
    auto it = conns.find(id);
    return it == conns.end() ? nullptr : &it->second;
  }

  Conn* FindPeer(const ENetPeer* peer) {
    const ConnectionId id = FromPeerData(peer);
    return id == 0 ? nullptr : Find(id);
  }

  void Index(Conn& c) {
    c.connectId = c.peer->connectID;
    byConnectId.emplace(c.connectId, c.id);  // a clash only blurs the counts
  }

  // Forgets the connection; the ENet peer must already be reset or on its way out.
  void Drop(Conn& c, bool report) {
    const ConnectionId id = c.id;
    if (c.peer) c.peer->data = nullptr;
    auto known = byConnectId.find(c.connectId);
    if (known != byConnectId.end() && known->second == id) byConnectId.erase(known);
    conns.erase(id);
    if (report) Push(TransportEvent::Kind::Disconnected, id);
  }

  // ENet resends a reliable message on its round-trip schedule, doubling the wait each time; giving
  // up after a fixed number of retries would end a lossy but live link (six lost in a row happen
  // every few minutes at 20 % loss each way), so it gives up only after maxMs. A peer that is gone
  // falls silent, which SilenceLimit catches sooner.
  void Configure(ENetPeer* peer, enet_uint32 minMs, enet_uint32 maxMs) {
    enet_peer_timeout(peer, kRetriesBeforeGivingUp, minMs, maxMs);
    enet_peer_ping_interval(peer, std::clamp(timeoutMs / 4, kMinPingIntervalMs, kMaxPingIntervalMs));
  }

  // How long an established connection may stay silent.
  enet_uint32 SilenceLimit(const Conn& c) const {
    const uint64_t byRoundTrip = static_cast<uint64_t>(c.peer->roundTripTime) * UdpTransport::kSilenceRoundTrips;
    return static_cast<enet_uint32>(std::clamp<uint64_t>(byRoundTrip, timeoutMs, maxTimeoutMs));
  }

  static void ENET_CALLBACK FreeLargeState(ENetPacket* packet) {
    auto* share = static_cast<std::shared_ptr<size_t>*>(packet->userData);
    **share -= packet->dataLength;
    delete share;
  }

  // The payload of one fragment on this peer's path (as enet_peer_send reckons it).
  static size_t FragmentPayload(const ENetPeer* peer) {
    return peer->mtu - sizeof(ENetProtocolHeader) - sizeof(ENetProtocolSendFragment) - kChecksumBytes;
  }

  bool Queue(Conn& c, Channel channel, std::span<const uint8_t> data) {
    const bool large = channel == Channel::State && data.size() > FragmentPayload(c.peer);
    enet_uint8 enetChannel = static_cast<enet_uint8>(channel);
    enet_uint32 flags = IsReliable(channel) ? ENET_PACKET_FLAG_RELIABLE : ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT;
    if (large) {
      size_t& inFlight = *c.largeStateInFlight;
      if (inFlight > 0 && inFlight + data.size() > UdpTransport::kMaxLargeStateInFlight) {
        ++counters.largeStateDropped;
        return true;  // as a lost datagram would be: not the caller's fault
      }
      enetChannel = kLargeStateChannel;
      flags = ENET_PACKET_FLAG_RELIABLE;
    }
    ENetPacket* packet = enet_packet_create(data.data(), data.size(), flags);
    if (!packet) return false;
    if (large) {
      *c.largeStateInFlight += data.size();
      packet->userData = new std::shared_ptr<size_t>(c.largeStateInFlight);
      packet->freeCallback = &FreeLargeState;
    }
    if (enet_peer_send(c.peer, enetChannel, packet) < 0) {
      enet_packet_destroy(packet);
      return false;
    }
    unflushed = true;
    return true;
  }

  void MarkConnected(Conn& c) {
    c.state = State::Connected;
    c.lastReceived = enet_time_get();
    Configure(c.peer, timeoutMs, maxTimeoutMs);
    // The runner keeps its own state budget: ENet must not thin out state messages on a jittery link.
    enet_peer_throttle_configure(c.peer, ENET_PEER_PACKET_THROTTLE_INTERVAL, ENET_PEER_PACKET_THROTTLE_ACCELERATION, 0);
    for (auto& [channel, data] : c.pending) Queue(c, channel, data);
    c.pending.clear();
    c.pending.shrink_to_fit();
    Push(TransportEvent::Kind::Connected, c.id);
  }

  void Handle(const ENetEvent& ev) {
    switch (ev.type) {
      case ENET_EVENT_TYPE_CONNECT: {
        if (Conn* c = FindPeer(ev.peer)) {
          if (c->state == State::Connecting) MarkConnected(*c);
          return;
        }
        if (!listening || closed) {
          enet_peer_disconnect_now(ev.peer, 0);
          return;
        }
        const ConnectionId id = nextId++;
        Conn& c = conns[id];
        c.id = id;
        c.peer = ev.peer;
        c.started = enet_time_get();
        ev.peer->data = ToPeerData(id);
        Index(c);
        MarkConnected(c);
        return;
      }
      case ENET_EVENT_TYPE_DISCONNECT:
        if (Conn* c = FindPeer(ev.peer)) Drop(*c, c->state != State::Closing);
        return;
      case ENET_EVENT_TYPE_RECEIVE: {
        Conn* c = FindPeer(ev.peer);
        if (c && c->state == State::Connected && ev.channelID < kEnetChannels) {
          // Larger messages than maxMessageBytes never get here: Screen drops them.
          TransportEvent& e = events.emplace_back();
          e.kind = TransportEvent::Kind::Data;
          e.connection = c->id;
          e.channel = ev.channelID == kLargeStateChannel ? Channel::State : static_cast<Channel>(ev.channelID);
          e.data.assign(ev.packet->data, ev.packet->data + ev.packet->dataLength);
        }
        enet_packet_destroy(ev.packet);
        return;
      }
      case ENET_EVENT_TYPE_NONE:
        return;
    }
  }

  // Services until the socket is drained. ENet stops reading at an empty datagram and fails the
  // whole call at one too big for its buffer, so those are screened here: the ones at the head of
  // the queue are read away and counted; one behind others fails ENet's call, which counts it too.
  void Pump(int waitMs) {
    servicing = this;
    if (waitMs > 0 && !SocketHasData()) {
      // What was queued since the last call leaves before the wait, not after it.
      if (unflushed) enet_host_flush(host);
      enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE | ENET_SOCKET_WAIT_INTERRUPT;
      enet_socket_wait(host->socket, &condition, static_cast<enet_uint32>(waitMs));
    }
    ENetEvent ev;
    for (int rounds = 0; rounds < 64; ++rounds) {
      DiscardUnreadable();
      const int r = enet_host_service(host, &ev, 0);
      if (r > 0) {
        Handle(ev);
        while (enet_host_check_events(host, &ev) > 0) Handle(ev);
      } else if (r < 0) {
        ++counters.datagramsRefused;
      } else if (!SocketHasData()) {
        break;
      }
    }
    for (ConnectionId id : broken) {
      // A reliable stream that cannot deliver a message is of no use: both sides see it closed.
      if (Conn* c = Find(id); c && c->state != State::Closing) {
        enet_peer_disconnect_now(c->peer, 0);
        Drop(*c, true);
      }
    }
    broken.clear();
    CheckDeadlines();
    enet_host_flush(host);
    unflushed = false;
    servicing = nullptr;
  }

  void CheckDeadlines() {
    const enet_uint32 now = enet_time_get();
    if (ENET_TIME_DIFFERENCE(now, lastDeadlineCheck) < kDeadlineCheckMs) return;
    lastDeadlineCheck = now;
    std::vector<std::pair<ConnectionId, bool>> expired;
    for (auto& [id, c] : conns) {
      switch (c.state) {
        case State::Connecting:
          if (ENET_TIME_DIFFERENCE(now, c.started) >= connectTimeoutMs) expired.emplace_back(id, true);
          break;
        case State::Connected:
          if (ENET_TIME_DIFFERENCE(now, c.lastReceived) >= SilenceLimit(c)) expired.emplace_back(id, true);
          break;
        case State::Closing:
          if (ENET_TIME_GREATER_EQUAL(now, c.closeBy)) expired.emplace_back(id, false);
          break;
      }
    }
    for (auto [id, report] : expired) {
      Conn& c = conns.at(id);
      if (report) {
        enet_peer_reset(c.peer);  // silent: the other side is gone or will time out too
      } else {
        enet_peer_disconnect_now(c.peer, 0);
      }
      Drop(c, report);
    }
  }

  void Disconnect(ConnectionId id) {
    Conn* c = Find(id);
    if (!c || c->state == State::Closing) return;
    if (c->state == State::Connecting) {
      enet_peer_disconnect_now(c->peer, 0);
      Drop(*c, false);
      return;
    }
    c->state = State::Closing;
    c->closeBy = enet_time_get() + graceMs;
    enet_peer_disconnect_later(c->peer, 0);
  }

  // ---- raw datagrams, before ENet reads them ----

  // The size of the datagram at the head of the socket's queue; -1 when there is none.
  ssize_t PeekSize() const {
    uint8_t byte;
    return recv(host->socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT | MSG_TRUNC);
  }

  bool SocketHasData() const { return PeekSize() >= 0; }

  void DiscardUnreadable() {
    for (ssize_t size = PeekSize(); size == 0 || size > ENET_PROTOCOL_MAXIMUM_MTU; size = PeekSize()) {
      uint8_t byte;
      if (recv(host->socket, &byte, 1, MSG_DONTWAIT) < 0) return;
      ++counters.datagramsRefused;
    }
  }

  // Refuses what cannot be traffic of this host; counts the bytes of what can.
  int Screen(ENetHost* h) {
    const uint8_t* data = h->receivedData;
    const size_t length = h->receivedDataLength;
    if (length < 2) return Refuse();
    const uint16_t field = Read16(data);
    const uint16_t flags = field & ENET_PROTOCOL_HEADER_FLAG_MASK;
    const uint16_t session = (field & ENET_PROTOCOL_HEADER_SESSION_MASK) >> ENET_PROTOCOL_HEADER_SESSION_SHIFT;
    const uint16_t peerId = field & ~(ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK);
    if (flags & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED) return Refuse();
    size_t offset = (flags & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) ? sizeof(ENetProtocolHeader)
                                                                  : offsetof(ENetProtocolHeader, sentTime);
    offset += kChecksumBytes;
    if (length < offset + sizeof(ENetProtocolCommandHeader)) return Refuse();

    ENetPeer* peer = nullptr;
    if (peerId == ENET_PROTOCOL_MAXIMUM_PEER_ID) {
      if (!listening) return Refuse();
      if (closed) return 1;  // not garbage, just too late
    } else {
      if (peerId >= h->peerCount) return Refuse();
      peer = &h->peers[peerId];
      if (peer->state == ENET_PEER_STATE_DISCONNECTED || peer->state == ENET_PEER_STATE_ZOMBIE) return Refuse();
      if (peer->address.host != h->receivedAddress.host || peer->address.port != h->receivedAddress.port) {
        return Refuse();
      }
      if (peer->outgoingPeerID < ENET_PROTOCOL_MAXIMUM_PEER_ID && session != peer->incomingSessionID) return Refuse();
    }

    Conn* c = peer ? FindPeer(peer) : nullptr;
    while (offset < length) {
      if (length - offset < sizeof(ENetProtocolCommandHeader)) return Refuse();
      const uint8_t command = data[offset] & ENET_PROTOCOL_COMMAND_MASK;
      if (command == ENET_PROTOCOL_COMMAND_NONE || command >= ENET_PROTOCOL_COMMAND_COUNT) return Refuse();
      if ((peer == nullptr) != (command == ENET_PROTOCOL_COMMAND_CONNECT)) return Refuse();
      const size_t size = enet_protocol_command_size(command);
      if (size == 0 || length - offset < size) return Refuse();
      const uint8_t* cmd = data + offset;
      size_t payload = 0;
      switch (command) {
        case ENET_PROTOCOL_COMMAND_SEND_RELIABLE:
          payload = Read16(cmd + offsetof(ENetProtocolSendReliable, dataLength));
          break;
        case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE:
          payload = Read16(cmd + offsetof(ENetProtocolSendUnreliable, dataLength));
          break;
        case ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED:
          payload = Read16(cmd + offsetof(ENetProtocolSendUnsequenced, dataLength));
          break;
        case ENET_PROTOCOL_COMMAND_SEND_FRAGMENT:
        case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT: {
          payload = Read16(cmd + offsetof(ENetProtocolSendFragment, dataLength));
          const uint32_t total = Read32(cmd + offsetof(ENetProtocolSendFragment, totalLength));
          if (total > settings.maxMessageBytes) {
            // Count each message once, by its first fragment.
            if (Read32(cmd + offsetof(ENetProtocolSendFragment, fragmentNumber)) != 0) return 1;
            return TooLarge(c, command == ENET_PROTOCOL_COMMAND_SEND_FRAGMENT);
          }
          break;
        }
        default:
          break;
      }
      if (length - offset - size < payload) return Refuse();
      if (payload > settings.maxMessageBytes) return TooLarge(c, command == ENET_PROTOCOL_COMMAND_SEND_RELIABLE);
      offset += size + payload;
    }
    if (c) {
      c->lastReceived = h->serviceTime;
      Record(c->received, length);
    }
    return 0;
  }

  // ENet would refuse the message without acknowledging it, so a reliable stream would stall on it.
  int TooLarge(Conn* c, bool reliable) {
    ++counters.messagesTooLarge;
    if (reliable && c) broken.push_back(c->id);
    return 1;
  }

  int Refuse() {
    ++counters.datagramsRefused;
    return 1;
  }

  static int ENET_CALLBACK Intercept(ENetHost* h, ENetEvent* /*event*/) {
    Impl* self = servicing;
    if (!self || self->host != h) return 0;
    return self->Screen(h);
  }

  // CRC32 of every datagram; on the way out it also tells which connection the datagram is for, as
  // ENet seeds the checksum with that connection's id.
  static enet_uint32 ENET_CALLBACK Checksum(const ENetBuffer* buffers, size_t count) {
    const enet_uint32 crc = enet_crc32(buffers, count);
    Impl* self = servicing;
    if (self && self->host && buffers == self->host->buffers && count > 0 && buffers[0].dataLength >= kChecksumBytes) {
      enet_uint32 seed;
      std::memcpy(&seed, static_cast<const uint8_t*>(buffers[0].data) + buffers[0].dataLength - kChecksumBytes, 4);
      if (seed != 0) {
        auto it = self->byConnectId.find(seed);
        if (it != self->byConnectId.end()) {
          size_t bytes = 0;
          for (size_t i = 0; i < count; ++i) bytes += buffers[i].dataLength;
          Record(self->conns.at(it->second).sent, bytes);
        }
      }
    }
    return crc;
  }
};

thread_local UdpTransport::Impl* UdpTransport::Impl::servicing = nullptr;

UdpTransport::UdpTransport(UdpTransportSettings settings) : _impl(std::make_unique<Impl>(settings)) {}

UdpTransport::~UdpTransport() = default;

bool UdpTransport::Listen(const std::string& address) {
  ENetAddress parsed{};
  if (!ParseAddress(address, true, parsed)) return false;
  if (!_impl->CreateHost(&parsed)) return false;
  _impl->listening = true;
  return true;
}

uint16_t UdpTransport::Port() const {
  if (!_impl->host) return 0;
  if (_impl->conditioner) return _impl->conditioner->OuterPort();
  ENetAddress bound{};
  if (enet_socket_get_address(_impl->host->socket, &bound) != 0) return 0;
  return bound.port;
}

ConnectionId UdpTransport::Connect(const std::string& address) {
  ENetAddress parsed{};
  if (!ParseAddress(address, false, parsed)) return 0;
  Impl& m = *_impl;
  const ConnectionId id = m.nextId++;
  ENetPeer* peer = nullptr;
  if ((m.host || m.CreateHost(nullptr)) && m.Reach(parsed)) peer = enet_host_connect(m.host, &parsed, kEnetChannels, 0);
  if (!peer) {
    // No socket or no free peer: the attempt fails as one that got no answer would.
    m.Push(TransportEvent::Kind::Disconnected, id);
    return id;
  }
  Impl::Conn& c = m.conns[id];
  c.id = id;
  c.peer = peer;
  c.started = enet_time_get();
  peer->data = ToPeerData(id);
  m.Index(c);
  m.Configure(peer, m.connectTimeoutMs, m.connectTimeoutMs);
  return id;
}

void UdpTransport::Send(ConnectionId connection, Channel channel, std::span<const uint8_t> data) {
  Impl& m = *_impl;
  if (static_cast<int>(channel) >= kChannelCount || data.size() > m.settings.maxMessageBytes) {
    ++m.counters.sendsRefused;
    return;
  }
  Impl::Conn* c = m.Find(connection);
  if (!c || c->state == Impl::State::Closing) return;
  if (c->state == Impl::State::Connecting) {
    if (IsReliable(channel)) c->pending.emplace_back(channel, std::vector<uint8_t>(data.begin(), data.end()));
    return;
  }
  if (!m.Queue(*c, channel, data)) ++m.counters.sendsRefused;
}

void UdpTransport::Disconnect(ConnectionId connection) { _impl->Disconnect(connection); }

void UdpTransport::Close() {
  Impl& m = *_impl;
  m.closed = true;
  std::vector<ConnectionId> ids;
  ids.reserve(m.conns.size());
  for (const auto& [id, c] : m.conns) ids.push_back(id);
  for (ConnectionId id : ids) m.Disconnect(id);
}

void UdpTransport::Service() {
  if (_impl->host) _impl->Pump(0);
}

bool UdpTransport::Wait(int timeoutMs) {
  Impl& m = *_impl;
  if (m.host) m.Pump(m.HasEvents() ? 0 : timeoutMs);
  return m.HasEvents();
}

bool UdpTransport::Poll(TransportEvent& event) {
  Impl& m = *_impl;
  if (!m.HasEvents()) return false;
  event = std::move(m.events[m.eventHead++]);
  if (m.eventHead == m.events.size()) {
    m.events.clear();
    m.eventHead = 0;
  }
  return true;
}

TransportStats UdpTransport::Stats(ConnectionId connection) const {
  TransportStats stats;
  Impl::Conn* c = _impl->Find(connection);
  if (!c) return stats;
  if (c->state != Impl::State::Connecting) {
    stats.rttSeconds = c->peer->roundTripTime / 1000.0;
    stats.loss =
        std::min(1.0, static_cast<double>(c->peer->packetLoss) / static_cast<double>(ENET_PEER_PACKET_LOSS_SCALE));
  }
  const double now = Now();
  stats.bytesSentPerSecond = c->sent.LastSecond(now);
  stats.bytesReceivedPerSecond = c->received.LastSecond(now);
  stats.bytesSent = c->sent.Bytes();
  stats.bytesReceived = c->received.Bytes();
  stats.datagramsSent = c->sent.Datagrams();
  stats.datagramsReceived = c->received.Datagrams();
  return stats;
}

const UdpCounters& UdpTransport::Counters() const {
  if (const auto& c = _impl->conditioner) {
    _impl->counters.conditionerDropped =
        c->Dropped(UdpConditioner::Direction::Outgoing) + c->Dropped(UdpConditioner::Direction::Incoming);
  }
  return _impl->counters;
}

size_t UdpTransport::ConnectionCount() const { return _impl->conns.size(); }

}  // namespace net
