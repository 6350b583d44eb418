#pragma once
// The transport over real UDP sockets, on ENet. One UdpTransport is one socket: it may listen for
// clients and connect out at the same time. Channels: Control and Rpc are reliable and ordered, State
// is unreliable and sequenced. A State message too big for one datagram goes reliably on a channel
// of its own instead: sent unreliably, one lost piece would lose it whole, and a big one (a full
// snapshot) would almost never arrive on a lossy link. It is delivered as State and may arrive after
// newer small ones; at most kMaxLargeStateInFlight bytes of them wait for acknowledgement per
// connection, further ones are dropped (counted) until those are through.
//
// Timeouts follow the round trip: a reliable message is resent on ENet's RTT-based schedule, and the
// connection is given up when one stays unacknowledged for maxTimeoutSeconds, or when the peer is
// silent for timeoutSeconds or kSilenceRoundTrips round trips, whichever is longer (at most
// maxTimeoutSeconds). A live peer is never silent for long: ENet pings an idle link.
//
// Addresses are "a.b.c.d:port" or "localhost:port"; no name lookup is made, so nothing blocks.
// Every datagram carries a CRC32. Datagrams that cannot be this host's traffic (too short, a peer
// index it does not have, from another address than that peer's, a connect request to a transport
// that does not listen, a malformed command list, more than ENet's 4096-byte buffer, empty) are
// refused and counted. (ENet skips an empty datagram queued behind others unseen; it goes uncounted.)
//
// Stats count what the socket carries: the UDP payload plus kDatagramHeaderBytes (a UDP header, as
// LoopbackTransport counts; the IP header is not counted). Datagrams of the handshake sent before
// a connection is known are not in its counts. Rates are over the last second.
// RTT is ENet's smoothed round trip; loss is ENet's share of reliable datagrams lost (it updates
// that every 10 s).
//
// With active conditions, a UdpConditioner delays and drops the datagrams each way below ENet, so
// ENet resends what is lost as on a real bad link; the counts are of what ENet sends and receives.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "net/net_conditions.h"
#include "net/transport.h"

namespace net {

struct UdpTransportSettings {
  double connectTimeoutSeconds = 5.0;   // a Connect that gets no answer → Disconnected
  double timeoutSeconds = 5.0;          // the least silence that ends an established peer (see above)
  double maxTimeoutSeconds = 30.0;      // the ceiling: a reliable message unacknowledged this long
  size_t maxPeers = 64;                 // connections a listening transport accepts
  size_t maxMessageBytes = 256 * 1024;  // larger incoming messages are dropped and counted
  NetConditions conditions{};           // inactive: no conditioner, no thread
};

struct UdpCounters {
  uint64_t datagramsRefused = 0;    // raw datagrams refused before ENet saw them
  uint64_t messagesTooLarge = 0;    // incoming messages above maxMessageBytes, dropped
  uint64_t sendsRefused = 0;        // Send calls refused: above maxMessageBytes, no such channel
  uint64_t largeStateDropped = 0;   // big State messages dropped while earlier ones were unacknowledged
  uint64_t conditionerDropped = 0;  // datagrams the network conditioner dropped, both ways
};

class UdpTransport final : public Transport {
 public:
  static constexpr size_t kDatagramHeaderBytes = 8;
  static constexpr size_t kMaxLargeStateInFlight = 128 * 1024;
  static constexpr int kSilenceRoundTrips = 20;

  explicit UdpTransport(UdpTransportSettings settings = {});
  // Peers still connected get a disconnect notice at once.
  ~UdpTransport() override;
  UdpTransport(const UdpTransport&) = delete;
  UdpTransport& operator=(const UdpTransport&) = delete;

  // "host:port"; port 0 binds an ephemeral port. False for a bad address, a port in use, or when
  // this transport already has a socket (it listens or has connected).
  bool Listen(const std::string& address) override;
  // The bound port, after Listen or Connect; 0 before.
  uint16_t Port() const;
  // "host:port" with a port other than 0; 0 when unparsable. Connected or Disconnected follows.
  ConnectionId Connect(const std::string& address) override;
  // Reliable messages sent while connecting go out once connected; state messages are dropped then.
  void Send(ConnectionId connection, Channel channel, std::span<const uint8_t> data) override;
  // Graceful: queued reliable messages finish first; after a short grace the connection is reset.
  // No event follows for it on this side.
  void Disconnect(ConnectionId connection) override;
  // Disconnects every peer and stops accepting new ones; Service() keeps flushing until they are gone.
  void Close() override;
  void Service() override;
  // Blocks until traffic arrives or `timeoutMs` pass, then services everything pending. True when an
  // event was queued (or one was already waiting).
  bool Wait(int timeoutMs);
  bool Poll(TransportEvent& event) override;
  // Zeros for a connection this transport does not know.
  TransportStats Stats(ConnectionId connection) const override;
  const UdpCounters& Counters() const;
  // Connections not yet fully gone (connecting, connected or closing).
  size_t ConnectionCount() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> _impl;
};

}  // namespace net
