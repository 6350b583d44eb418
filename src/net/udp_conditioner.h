#pragma once
// Plays a bad link on one machine. The conditioner stands between a UDP socket's user (the inner
// side, a socket on 127.0.0.1) and the network (the outer socket, which it takes over): every
// datagram each way waits latency + uniform(0, jitter) and is dropped with the loss share, drawn
// from a seeded random source per direction. Each remote address gets a route, a socket of its own
// on 127.0.0.1 that stands for it: the inner side sends there to reach the remote and hears the
// remote from there. A thread of its own sends each datagram when it is due, whatever the inner
// side's frame rate.
//
// Remotes that send first get a route too, up to kMaxRoutes; datagrams from further ones are
// dropped. At most kMaxQueuedBytes wait per direction; more is dropped, as a full router would.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "net/net_conditions.h"

namespace net {

class UdpConditioner {
 public:
  enum class Direction { Outgoing = 0, Incoming = 1 };
  static constexpr size_t kMaxRoutes = 256;
  static constexpr size_t kMaxQueuedBytes = 8 * 1024 * 1024;

  // Takes `outerSocket` (a bound UDP socket; closed on failure too). The inner side is
  // 127.0.0.1:`innerPort`. Null when the thread or its sockets cannot be made.
  static std::unique_ptr<UdpConditioner> Start(int outerSocket, uint16_t innerPort, const NetConditions& conditions);
  // What the inner side sent before is read and sent at once (after the loss draw), so a last
  // notice still leaves; then the thread stops.
  ~UdpConditioner();
  UdpConditioner(const UdpConditioner&) = delete;
  UdpConditioner& operator=(const UdpConditioner&) = delete;

  // The 127.0.0.1 port standing for the IPv4 remote (address in network order, port in host
  // order); 0 when no more routes can be made.
  uint16_t Route(uint32_t address, uint16_t port);
  uint16_t OuterPort() const;

  uint64_t Forwarded(Direction d) const;
  // Lost to the loss share, a full queue or a missing route.
  uint64_t Dropped(Direction d) const;

  struct State;

 private:
  explicit UdpConditioner(std::unique_ptr<State> state);

  std::unique_ptr<State> _state;
};

}  // namespace net
