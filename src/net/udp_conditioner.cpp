/*
 * Relays datagrams between an outer UDP socket and one loopback socket per remote, holding each
 * back or dropping it on the way. One thread polls the sockets, draws loss and delay for what it
 * reads, keeps survivors in a queue ordered by due time and sends them when due. Callers share
 * only the route table with it, under a mutex, plus the atomic counters and stop flag; the rest of
 * the running state belongs to the thread. An eventfd interrupts the thread's wait when a route is
 * added or a stop is requested.
 */
#include "net/udp_conditioner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <queue>
#include <random>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace net {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSocketBufferBytes = 256 * 1024;  // as ENet's own sockets
// Above the largest UDP payload over IPv4 (65507 bytes), so a read never cuts a datagram short.
constexpr size_t kMaxDatagram = 65536;

// Connected to the inner side, so only its datagrams go out through the route.
int OpenRoute(const sockaddr_in& inner) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 in `local` lets the kernel pick a free port, which PortOf reads back later.
  if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd, reinterpret_cast<const sockaddr*>(&inner), sizeof inner) != 0) {
    close(fd);
    return -1;
  }
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBufferBytes, sizeof kSocketBufferBytes);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBufferBytes, sizeof kSocketBufferBytes);
  return fd;
}

// The local port in host order. 0 means the lookup failed, the same value Route() returns for no
// route.
uint16_t PortOf(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return 0;
  return ntohs(a.sin_port);
}

// Address in bits 16 to 47, port in the low 16, so two remotes never share a key. Both stay in
// network order: the key is only compared, never decoded.
uint64_t KeyOf(const sockaddr_in& a) { return (static_cast<uint64_t>(a.sin_addr.s_addr) << 16) | a.sin_port; }

// Two independent streams from one seed, so each direction's draws do not depend on how the two
// directions' datagrams interleave.
uint64_t SplitMix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

}  // namespace

struct UdpConditioner::State {
  struct Route {
    int fd = -1;
    sockaddr_in remote{};
  };
  struct Datagram {
    Clock::time_point due;
    uint64_t order = 0;  // keeps equal due times in arrival order
    size_t route = 0;
    Direction direction = Direction::Outgoing;
    std::vector<uint8_t> bytes;
  };
  // std::priority_queue puts its greatest element on top, so "greater" here means later and the
  // top is the next datagram to send. With equal due times the lower order wins.
  struct Later {
    bool operator()(const Datagram& a, const Datagram& b) const {
      return a.due != b.due ? a.due > b.due : a.order > b.order;
    }
  };
  // One direction's share of the state. Only the thread touches `random` and `queuedBytes`; the
  // counters are atomic because Forwarded() and Dropped() read them from other threads.
  struct Leg {
    std::mt19937_64 random;
    size_t queuedBytes = 0;
    std::atomic<uint64_t> forwarded{0};
    std::atomic<uint64_t> dropped{0};
  };

  NetConditions conditions;
  int outer = -1;
  int wake = -1;
  sockaddr_in inner{};
  std::thread thread;
  std::atomic<bool> stop{false};

  std::mutex mutex;  // guards routes and byRemote
  // Only grows while the thread runs, so an index held by a queued Datagram or by `byRemote` stays
  // valid. References do not: push_back may move the elements, hence indices and the lock.
  std::vector<Route> routes;
  std::unordered_map<uint64_t, size_t> byRemote;

  // The thread's own.
  std::array<Leg, 2> legs;
  std::priority_queue<Datagram, std::vector<Datagram>, Later> queue;
  uint64_t nextOrder = 0;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kMaxDatagram);

  // Closes the sockets the thread uses, so the thread must have been joined or never started.
  ~State() {
    for (const Route& r : routes) close(r.fd);
    if (outer >= 0) close(outer);
    if (wake >= 0) close(wake);
  }

  Leg& LegOf(Direction d) { return legs[static_cast<size_t>(d)]; }

  // Under the mutex. SIZE_MAX when no route can be made.
  size_t RouteFor(const sockaddr_in& remote) {
    const uint64_t key = KeyOf(remote);
    // Looked up before the limit is checked, so known remotes keep working when the table is full.
    if (auto it = byRemote.find(key); it != byRemote.end()) return it->second;
    if (routes.size() >= kMaxRoutes) return SIZE_MAX;
    const int fd = OpenRoute(inner);
    if (fd < 0) return SIZE_MAX;
    routes.push_back({fd, remote});
    byRemote.emplace(key, routes.size() - 1);
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wake, &one, sizeof one);  // the thread polls the new socket
    return routes.size() - 1;
  }

  // Decides the fate of the `length` bytes now in `buffer`; the caller must not read again before
  // this returns, as survivors are copied from there.
  void Admit(Direction d, size_t route, size_t length, Clock::time_point now) {
    Leg& leg = LegOf(d);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const bool lost = unit(leg.random) * 100.0 < conditions.lossPct;
    // Drawn even for a lost datagram: each one uses up a loss draw and a jitter draw, so changing
    // the loss share does not shift the later draws. With latency 50, jitter 20 and a draw of 0.25
    // the delay is 55 ms.
    const double delayMs = conditions.latencyMs + conditions.jitterMs * unit(leg.random);
    if (lost || leg.queuedBytes + length > kMaxQueuedBytes) {
      ++leg.dropped;
      return;
    }
    Datagram datagram;
    datagram.due =
        now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(delayMs));
    datagram.order = nextOrder++;
    datagram.route = route;
    datagram.direction = d;
    datagram.bytes.assign(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(length));
    leg.queuedBytes += length;
    queue.push(std::move(datagram));
  }

  // Reads everything waiting on the routes (outgoing) and the outer socket (incoming).
  void Take(size_t routeCount) {
    // One time for the whole batch. Without jitter its datagrams fall due together, and `order`
    // keeps them in sequence.
    const Clock::time_point now = Clock::now();
    for (size_t i = 0; i < routeCount; ++i) {
      int fd;
      {
        std::lock_guard lock(mutex);
        // Copied under the lock because Route() may grow the vector from another thread; the
        // descriptor itself stays open until State is destroyed.
        fd = routes[i].fd;
      }
      for (;;) {
        const ssize_t got = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        // Only a negative result ends the loop: 0 is an empty datagram, which is carried like the
        // others.
        if (got < 0) break;
        Admit(Direction::Outgoing, i, static_cast<size_t>(got), now);
      }
    }
    for (;;) {
      sockaddr_in from{};
      socklen_t n = sizeof from;
      const ssize_t got =
          recvfrom(outer, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &n);
      if (got < 0) break;
      if (n != sizeof from || from.sin_family != AF_INET) {
        ++LegOf(Direction::Incoming).dropped;
        continue;
      }
      size_t route;
      {
        std::lock_guard lock(mutex);
        route = RouteFor(from);
      }
      if (route == SIZE_MAX) {
        ++LegOf(Direction::Incoming).dropped;
        continue;
      }
      Admit(Direction::Incoming, route, static_cast<size_t>(got), now);
    }
  }

  // Outgoing leaves through the outer socket to the remote; incoming leaves through the route's
  // socket, so the inner side sees the route's port as the sender.
  void Send(const Datagram& d) {
    int fd;
    sockaddr_in to;
    {
      std::lock_guard lock(mutex);
      const Route& r = routes[d.route];
      fd = d.direction == Direction::Outgoing ? outer : r.fd;
      to = d.direction == Direction::Outgoing ? r.remote : inner;
    }
    // A full socket buffer loses the datagram, as the network would.
    if (sendto(fd, d.bytes.data(), d.bytes.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to) >=
        0) {
      ++LegOf(d.direction).forwarded;
    } else {
      ++LegOf(d.direction).dropped;
    }
  }

  void SendDue(bool all) {
    const Clock::time_point now = Clock::now();
    while (!queue.empty() && (all || queue.top().due <= now)) {
      Send(queue.top());
      // Gives the bytes back to the limit checked in Admit. It must come before pop, which
      // destroys the datagram.
      LegOf(queue.top().direction).queuedBytes -= queue.top().bytes.size();
      queue.pop();
    }
  }

  void Run() {
    std::vector<pollfd> fds;
    for (;;) {
      // Read before the routes are listed, so once a stop is seen, the final pass covers each
      // route made before it.
      const bool stopping = stop.load();
      size_t routeCount;
      {
        std::lock_guard lock(mutex);
        routeCount = routes.size();
        fds.assign({{wake, POLLIN, 0}, {outer, POLLIN, 0}});
        for (const Route& r : routes) fds.push_back({r.fd, POLLIN, 0});
      }
      if (stopping) {
        Take(routeCount);
        SendDue(true);
        return;
      }
      // With nothing queued the thread sleeps up to a second, or until a socket or `wake` has
      // something.
      timespec wait{1, 0};
      if (!queue.empty()) {
        const auto left = std::max(Clock::duration::zero(), queue.top().due - Clock::now());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        // Split for timespec, whose nanoseconds must stay below one second: 1.5 s left becomes {1,
        // 500000000}.
        wait = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
      }
      if (ppoll(fds.data(), fds.size(), &wait, nullptr) > 0 && (fds[0].revents & POLLIN)) {
        uint64_t count;
        // Resets the eventfd's counter; left set, it would make each ppoll return at once.
        [[maybe_unused]] const ssize_t n = read(wake, &count, sizeof count);
      }
      Take(routeCount);
      SendDue(false);
    }
  }
};

UdpConditioner::UdpConditioner(std::unique_ptr<State> state) : _state(std::move(state)) {}

std::unique_ptr<UdpConditioner> UdpConditioner::Start(int outerSocket, uint16_t innerPort,
                                                      const NetConditions& conditions) {
  auto state = std::make_unique<State>();
  state->outer = outerSocket;
  state->conditions = conditions;
  // NaN and infinity become 0, and 150 becomes 100. Draws lie in [0, 1), so 0 loses nothing and
  // 100 loses everything.
  state->conditions.lossPct = std::clamp(std::isfinite(conditions.lossPct) ? conditions.lossPct : 0.0, 0.0, 100.0);
  state->conditions.latencyMs = std::isfinite(conditions.latencyMs) ? std::max(0.0, conditions.latencyMs) : 0.0;
  state->conditions.jitterMs = std::isfinite(conditions.jitterMs) ? std::max(0.0, conditions.jitterMs) : 0.0;
  state->inner.sin_family = AF_INET;
  state->inner.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  state->inner.sin_port = htons(innerPort);
  // Leg 0 is Outgoing and leg 1 Incoming, as Direction numbers them. SplitMix maps different
  // inputs to different outputs, so the two seeds always differ.
  state->legs[0].random.seed(SplitMix(conditions.seed));
  state->legs[1].random.seed(SplitMix(conditions.seed ^ 0x5bd1e995u));
  state->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // From here on, returning null also closes `outerSocket`, through State's destructor.
  if (outerSocket < 0 || state->wake < 0) return nullptr;
  setsockopt(outerSocket, SOL_SOCKET, SO_RCVBUF, &kSocketBufferBytes, sizeof kSocketBufferBytes);
  setsockopt(outerSocket, SOL_SOCKET, SO_SNDBUF, &kSocketBufferBytes, sizeof kSocketBufferBytes);
  // Stays valid after the unique_ptr is moved below, since the State itself does not move.
  State* s = state.get();
  try {
    s->thread = std::thread([s] { s->Run(); });
  } catch (const std::system_error&) {
    return nullptr;
  }
  return std::unique_ptr<UdpConditioner>(new UdpConditioner(std::move(state)));
}

UdpConditioner::~UdpConditioner() {
  // Set before the wake-up: the other way round, the thread could use up the wake, still see false
  // and sleep on. The join then has to finish before `_state` closes the sockets.
  _state->stop = true;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(_state->wake, &one, sizeof one);
  _state->thread.join();
}

// Asking again for the same remote gives the same port, as RouteFor finds the existing route.
uint16_t UdpConditioner::Route(uint32_t address, uint16_t port) {
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_addr.s_addr = address;
  remote.sin_port = htons(port);
  std::lock_guard lock(_state->mutex);
  const size_t route = _state->RouteFor(remote);
  return route == SIZE_MAX ? 0 : PortOf(_state->routes[route].fd);
}

uint16_t UdpConditioner::OuterPort() const { return PortOf(_state->outer); }

uint64_t UdpConditioner::Forwarded(Direction d) const { return _state->LegOf(d).forwarded; }

uint64_t UdpConditioner::Dropped(Direction d) const { return _state->LegOf(d).dropped; }

}  // namespace net
