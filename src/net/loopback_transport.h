#pragma once
// An in-process transport for deterministic multi-peer runs. All transports of one test share a
// LoopbackNetwork: one seeded random source, one time source, the listening addresses and the
// datagrams in flight. Every message is a datagram the link may lose, duplicate, delay or reorder;
// the reliable channels recover with sequence numbers, acknowledgements and retransmission.
//
// Timing, all in network time:
// - A datagram arrives after latency + uniform(0, jitter); with probability `reorder` it gets an
//   extra delay of 20 ms + uniform(0, max(latency, 50 ms)) on top, so later datagrams overtake it.
//   Due datagrams are handed over by the receiver's Service(), by arrival time, then send order.
// - Reliable messages are retransmitted after max(2 × (latency + jitter) of the link + 20 ms, 30 ms)
//   until the round trip has been measured, then after max(srtt + 4 × rttvar + 10 ms, 30 ms);
//   each retransmission doubles that message's timeout, up to 1 s.
// - Connect retries its request on the same schedule, the wait capped at timeout / 4. A request that reaches an address
// nobody
//   listens at comes back as "unreachable" (never lost) after twice the default latency, and the
//   client sees Disconnected; with no answer at all the attempt fails after the timeout.
// - A connection with nothing received for Timeout() (default 5 s) is Disconnected on that side.
//   Pings every min(0.5 s, timeout / 10) keep a live one open and measure the round trip; each pong
//   reports how many datagrams the peer has received, which gives the loss (copies count as received).
// - Disconnect() and Close() let the connection's unacknowledged reliable messages finish (within
//   the timeout), then send a disconnect notice that is never lost; the caller sees no event for it.
//   Destroying a transport sends the notices at once.
// Byte counts are what a UDP socket would carry: kDatagramHeaderBytes per datagram (a UDP header)
// plus this protocol's 5-byte header (kind and channel, connection id) and body: the message and,
// on reliable channels, a 4-byte sequence; acks 8 bytes plus 5 per listed sequence; pings 4 bytes.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/time.h"
#include "net/transport.h"

namespace engine {
class Log;
}

namespace net {

// One direction of a link. Seconds, and probabilities 0..1.
struct LinkSettings {
  double latency = 0.0;
  double jitter = 0.0;
  double loss = 0.0;
  double duplicate = 0.0;
  double reorder = 0.0;
};

class LoopbackTransport;
struct LoopbackCore;

class LoopbackNetwork {
 public:
  // `now` gives network time in seconds; it must never decrease.
  LoopbackNetwork(uint64_t seed, std::function<double()> now);
  LoopbackNetwork(uint64_t seed, const std::shared_ptr<const engine::ClockSource>& clock);
  LoopbackNetwork(const LoopbackNetwork&) = delete;
  LoopbackNetwork& operator=(const LoopbackNetwork&) = delete;

  // Transports may outlive the network object; they share its state.
  std::unique_ptr<LoopbackTransport> CreateTransport(std::string peerName);

  // Every link, dropping settings given per direction. Out-of-range values are clamped.
  void SetLinkSettings(const LinkSettings& settings);
  // The link from `from` to `to` only (one direction).
  void SetLinkSettings(const LoopbackTransport& from, const LoopbackTransport& to, const LinkSettings& settings);
  LinkSettings GetLinkSettings(const LoopbackTransport& from, const LoopbackTransport& to) const;

  double Now() const;
  size_t DatagramsInFlight() const;

 private:
  std::shared_ptr<LoopbackCore> _core;
};

class LoopbackTransport final : public Transport {
 public:
  static constexpr size_t kDatagramHeaderBytes = 8;
  static constexpr double kDefaultTimeout = 5.0;

  LoopbackTransport(std::shared_ptr<LoopbackCore> core, std::string peerName);
  ~LoopbackTransport() override;
  LoopbackTransport(const LoopbackTransport&) = delete;
  LoopbackTransport& operator=(const LoopbackTransport&) = delete;

  // False when the address is empty, taken by another transport, or this one listens elsewhere.
  bool Listen(const std::string& address) override;
  ConnectionId Connect(const std::string& address) override;
  // Reliable messages sent while connecting go out once connected; state messages are dropped then.
  // Messages above wire::kMaxMessageBytes are refused and counted (RefusedSends).
  void Send(ConnectionId connection, Channel channel, std::span<const uint8_t> data) override;
  void Disconnect(ConnectionId connection) override;
  void Close() override;
  void Service() override;
  bool Poll(TransportEvent& event) override;
  // Zeros for a connection this transport does not know.
  TransportStats Stats(ConnectionId connection) const override;

  const std::string& PeerName() const { return _peerName; }
  double Timeout() const { return _timeout; }
  void SetTimeout(double seconds);
  uint64_t RefusedSends() const { return _refusedSends; }
  // Refused sends are logged here when set.
  void SetLog(engine::Log* log) { _log = log; }
  uint32_t Endpoint() const { return _endpoint; }

  struct Packet;

 private:
  enum class State { Connecting, Connected, Closing };

  struct Outgoing {
    std::shared_ptr<const std::vector<uint8_t>> data;
    double firstSent = -1.0;
    double nextSend = 0.0;
    double timeout = 0.0;
    int sends = 0;
  };
  struct ReliableOut {
    uint32_t nextSequence = 0;
    std::map<uint32_t, Outgoing> unacked;
  };
  struct ReliableIn {
    uint32_t next = 0;
    std::map<uint32_t, std::shared_ptr<const std::vector<uint8_t>>> early;
  };
  struct Connection {
    ConnectionId id = 0;
    State state = State::Connecting;
    std::string address;  // what a client connects to
    uint32_t remoteEndpoint = 0;
    ConnectionId remoteConnection = 0;
    double started = 0.0;
    double lastReceived = 0.0;
    double nextRequest = 0.0;
    double requestTimeout = 0.0;
    double nextPing = 0.0;
    uint32_t nextPingId = 0;
    struct Ping {
      double sentAt = 0.0;
      uint64_t datagramsSent = 0;  // on this connection before the ping
    };
    std::map<uint32_t, Ping> pings;
    // The last pong's report: datagrams we had sent by its ping, and the peer had received by then.
    bool hasReport = false;
    uint32_t reportPing = 0;
    uint64_t reportSent = 0;
    uint64_t reportReceived = 0;
    ReliableOut out[2];
    ReliableIn in[2];
    std::vector<uint32_t> pendingAcks[2];
    bool ackDue = false;
    bool hasRtt = false;
    double srtt = 0.0;
    double rttvar = 0.0;
    double lossSent = 0.0;  // decaying sums over recent reports
    double lossLost = 0.0;
    TrafficMeter sent;
    TrafficMeter received;
  };

  void Handle(Packet& packet, double now);
  void HandleConnectRequest(const Packet& packet, double now);
  void HandleAck(Connection& c, const Packet& packet, double now);
  void HandleData(Connection& c, Packet& packet);
  Connection* Find(const Packet& packet);
  void MarkConnected(Connection& c, ConnectionId remote, double now);
  void Transmit(Connection& c, Packet packet, bool immune = false);
  void SendRequest(Connection& c, double now);
  void SendAcks(Connection& c);
  void SendNotice(Connection& c);
  void Retransmit(Connection& c, double now);
  void AddRttSample(Connection& c, double sample);
  void HandlePong(Connection& c, const Packet& packet, double now);
  double RetransmitTimeout(const Connection& c) const;
  double PingInterval() const;
  bool Drained(const Connection& c) const;
  void Remove(ConnectionId id, bool report);
  void Unlisten();

  std::shared_ptr<LoopbackCore> _core;
  std::string _peerName;
  uint32_t _endpoint = 0;
  std::string _listenAddress;
  double _timeout = kDefaultTimeout;
  ConnectionId _nextConnection = 1;
  std::map<ConnectionId, Connection> _connections;
  std::map<std::pair<uint32_t, ConnectionId>, ConnectionId> _byRemote;  // accepted clients
  std::set<std::pair<uint32_t, ConnectionId>> _retired;                 // clients once accepted
  std::deque<TransportEvent> _events;
  uint64_t _refusedSends = 0;
  engine::Log* _log = nullptr;
};

}  // namespace net
