/*
 * Datagrams are relayed between one client and a server on loopback by a background thread, some
 * lost at random and the rest held back. Whatever arrives on one socket passes a loss draw, waits
 * in its direction's queue until due, then leaves through the other socket. The queues and the
 * client's address belong to that thread alone; the owner shares only the stop flag and the
 * counters with it, all atomic.
 */
#include "lossy_udp_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <random>
#include <vector>

namespace net_testing {
namespace {

using Clock = std::chrono::steady_clock;

struct Datagram {
  Clock::time_point due;
  std::vector<uint8_t> bytes;
};

int BindLocal() {
  // Non-blocking, because the relay loop reads each socket until it is empty and must not hang
  // there. The port stays 0 in the address, so the system picks a free one.
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

uint16_t PortOf(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return 0;
  return ntohs(a.sin_port);
}

}  // namespace

LossyUdpProxy::LossyUdpProxy(uint16_t serverPort, Leg toServer, Leg toClient, uint64_t seed) {
  _front = BindLocal();
  _back = BindLocal();
  // On failure the port stays 0 and no thread starts; the destructor closes whichever socket did
  // open.
  if (_front < 0 || _back < 0) return;
  _port = PortOf(_front);
  _thread = std::thread([=, this] { Run(serverPort, toServer, toClient, seed); });
}

LossyUdpProxy::~LossyUdpProxy() {
  _stop = true;
  // Joined before the sockets close, since the thread polls and sends on them until it sees the
  // flag.
  if (_thread.joinable()) _thread.join();
  if (_front >= 0) close(_front);
  if (_back >= 0) close(_back);
}

void LossyUdpProxy::Run(uint16_t serverPort, Leg toServer, Leg toClient, uint64_t seed) {
  // Both directions draw from this one generator, so the seed fixes the sequence of draws, while
  // arrival order decides which datagram gets which.
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  server.sin_port = htons(serverPort);
  sockaddr_in client{};
  bool clientKnown = false;
  // A fixed delay keeps each direction in order, so a queue each is enough.
  std::deque<Datagram> upstream, downstream;
  std::vector<uint8_t> buffer(65536);

  auto take = [&](int fd, const Leg& leg, std::deque<Datagram>& queue, bool fromClient) {
    for (;;) {
      sockaddr_in from{};
      socklen_t n = sizeof from;
      const ssize_t got = recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &n);
      if (got < 0) return;
      if (fromClient) {
        // Learned before the loss draw, so even a dropped datagram tells where replies go.
        client = from;
        clientKnown = true;
      }
      if (chance(random) < leg.loss) {
        ++_dropped;
        continue;
      }
      const auto delay = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(leg.delaySeconds));
      queue.push_back({Clock::now() + delay, std::vector<uint8_t>(buffer.begin(), buffer.begin() + got)});
    }
  };
  auto deliver = [&](int fd, std::deque<Datagram>& queue, const sockaddr_in& to) {
    const auto now = Clock::now();
    while (!queue.empty() && queue.front().due <= now) {
      const auto& d = queue.front().bytes;
      sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      ++_forwarded;
      queue.pop_front();
    }
  };

  while (!_stop) {
    int waitMs = 2;
    for (const auto* q : {&upstream, &downstream}) {
      if (q->empty()) continue;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(q->front().due - Clock::now()).count();
      // At most 2 ms, so a stop request is soon noticed; an overdue head gives a negative wait,
      // clamped to 0.
      waitMs = static_cast<int>(std::clamp<long long>(left, 0, waitMs));
    }
    pollfd fds[2] = {{_front, POLLIN, 0}, {_back, POLLIN, 0}};
    poll(fds, 2, waitMs);
    take(_front, toServer, upstream, true);
    take(_back, toClient, downstream, false);
    deliver(_back, upstream, server);
    if (clientKnown) deliver(_front, downstream, client);
  }
}

}  // namespace net_testing
