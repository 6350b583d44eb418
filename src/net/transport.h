#pragma once
// What the runner needs of a transport: connections to peers and three channels (see Channel).
// A host listens; a client connects to one host. Everything is polled from the main thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <span>
#include <string>
#include <vector>

#include "net/types.h"

namespace net {

// A connection as the local transport names it; never 0.
using ConnectionId = uint32_t;

struct TransportEvent {
  enum class Kind {
    Connected,     // a client: the host accepted the connection; a host: a new client connected
    Disconnected,  // the other side closed, timed out, or the connect attempt failed
    Data,          // one message on `channel`
    Session,       // an outcome of the session service (ServiceTransport only): see TakeSessionEvent
  };
  Kind kind = Kind::Data;
  ConnectionId connection = 0;
  Channel channel = Channel::Control;
  std::vector<uint8_t> data;
};

struct TransportStats {
  double rttSeconds = 0.0;
  double loss = 0.0;  // share of datagrams lost, 0..1
  double bytesSentPerSecond = 0.0;
  double bytesReceivedPerSecond = 0.0;
  uint64_t bytesSent = 0;
  uint64_t bytesReceived = 0;
  uint64_t datagramsSent = 0;
  uint64_t datagramsReceived = 0;
};

// What one direction of a connection carried: totals, and the bytes of the last second.
// `now` is in seconds on a clock that never goes back.
class TrafficMeter {
 public:
  void Record(double now, size_t bytes) {
    _bytes += bytes;
    ++_datagrams;
    _recent.emplace_back(now, bytes);
    while (_recent.front().first <= now - 1.0) _recent.pop_front();
  }
  double LastSecond(double now) const {
    size_t sum = 0;
    for (const auto& [at, bytes] : _recent)
      if (at > now - 1.0) sum += bytes;
    return static_cast<double>(sum);
  }
  uint64_t Bytes() const { return _bytes; }
  uint64_t Datagrams() const { return _datagrams; }

 private:
  uint64_t _bytes = 0;
  uint64_t _datagrams = 0;
  std::deque<std::pair<double, size_t>> _recent;
};

class Transport {
 public:
  virtual ~Transport() = default;

  // Host: accept connections at `address` (a transport-specific name). False when it cannot.
  virtual bool Listen(const std::string& address) = 0;
  // Client: start connecting to the host at `address`; Connected or Disconnected follows.
  virtual ConnectionId Connect(const std::string& address) = 0;
  // Queues one message. Reliable channels deliver every message once, in order; the state channel
  // may drop, duplicate or reorder. Messages on a closed connection are dropped.
  virtual void Send(ConnectionId connection, Channel channel, std::span<const uint8_t> data) = 0;
  // Closes one connection; the other side sees Disconnected.
  virtual void Disconnect(ConnectionId connection) = 0;
  // Closes everything (the runner's shutdown).
  virtual void Close() = 0;
  // Moves traffic and fills the event queue; called once per frame before Poll.
  virtual void Service() = 0;
  // The next event; false when there is none.
  virtual bool Poll(TransportEvent& event) = 0;
  virtual TransportStats Stats(ConnectionId connection) const = 0;
};

}  // namespace net
