#pragma once
// A UDP proxy on 127.0.0.1 for tests: one client talks to it as it would to the server, and every
// datagram each way waits a fixed delay and is lost with a set probability, drawn from a seeded
// random source. It runs on a thread of its own, over real sockets.

#include <atomic>
#include <cstdint>
#include <thread>

namespace net_testing {

class LossyUdpProxy {
 public:
  struct Leg {
    double delaySeconds = 0.1;
    double loss = 0.2;  // 0..1
  };

  // Forwards to 127.0.0.1:`serverPort`. Port() is 0 when the sockets could not be made.
  LossyUdpProxy(uint16_t serverPort, Leg toServer, Leg toClient, uint64_t seed);
  ~LossyUdpProxy();
  LossyUdpProxy(const LossyUdpProxy&) = delete;
  LossyUdpProxy& operator=(const LossyUdpProxy&) = delete;

  // Where the client sends.
  uint16_t Port() const { return _port; }
  uint64_t Forwarded() const { return _forwarded; }
  uint64_t Dropped() const { return _dropped; }

 private:
  void Run(uint16_t serverPort, Leg toServer, Leg toClient, uint64_t seed);

  int _front = -1;  // the client's side
  int _back = -1;   // the server's side
  uint16_t _port = 0;
  std::atomic<bool> _stop{false};
  std::atomic<uint64_t> _forwarded{0}, _dropped{0};
  std::thread _thread;
};

}  // namespace net_testing
