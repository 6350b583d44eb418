#pragma once
// The session service: the directory of sessions, the lobby's session lists, matchmaking, and the
// relay of traffic between the peers of a session. It listens on any net::Transport, so it runs over
// the loopback transport in tests and over UDP in orebound-relay. Everything a peer sends is
// validated; game payloads are carried, never decoded.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/time.h"
#include "net/relay_wire.h"
#include "net/transport.h"

namespace engine {
class Log;
}

namespace relay {

struct RelaySettings {
  size_t maxSessions = 1024;
  // The UDP transport visits every peer slot on each pass, used or not: slots cost CPU, so the
  // default is what a relay of this size needs, not the transport's most (4095).
  size_t maxPeers = 1024;
  // A connection that has not completed the handshake by then is dropped (seconds).
  double handshakeTimeout = 5.0;
  // A peer whose malformed messages pass this many is disconnected.
  int maxMalformedPerPeer = 32;
  // Malformed-message warnings are logged at most this often (seconds); the rest are counted.
  double warningInterval = 1.0;
  // How often each peer in a session hears the round trips of the others' connections (seconds).
  double roundTripInterval = 1.0;
  // The lobby hears what changed in the session list at most this often (seconds).
  double listInterval = 0.25;
  // Per-peer rate limits (0: none); each allows a burst of its rate times burstSeconds. Control
  // messages are everything but forwards. A host's forward limits grow with the members it reaches.
  // A real session stays far below: a client sends one input per frame, a host a snapshot per
  // member every other tick, plus remote calls.
  double controlPerSecond = 20.0;
  double forwardsPerSecond = 1000.0;
  double forwardBytesPerSecond = 512.0 * 1024.0;
  double burstSeconds = 2.0;
  // A peer whose messages over the limits (dropped and counted) pass this many is disconnected.
  int maxOverLimitPerPeer = 256;
};

struct RelayStats {
  uint64_t sessions = 0;  // now
  uint64_t peers = 0;     // connections now, handshake done or not
  uint64_t messagesRelayed = 0;
  uint64_t bytesRelayed = 0;  // payload bytes
  uint64_t malformedDropped = 0;
  uint64_t forwardsRefused = 0;  // forwards to a peer the sender may not reach
  uint64_t peersDisconnectedForAbuse = 0;
  uint64_t handshakeTimeouts = 0;
  uint64_t datagramsRefused = 0;  // refused by the transport before they were messages (when it says)
  uint64_t overLimitDropped = 0;  // messages over a peer's rate limits
  uint64_t listUpdatesSent = 0;   // session lists and list updates sent to lobby members
};

class RelayServer {
 public:
  // `transport` must already listen; the relay handles every connection it accepts.
  RelayServer(net::Transport& transport, engine::Log& log, std::shared_ptr<const engine::ClockSource> clock,
              RelaySettings settings = {});
  ~RelayServer();
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  // Services the transport, then Process().
  void Service();
  // Handles everything the transport has received, drops stale handshakes, pushes what changed in the
  // lobby's session list (at most once per listInterval), sends the sessions' round trips when they are due
  // and services the transport once more to send.
  // For a loop that has just serviced the transport itself (UdpTransport::Wait).
  void Process();

  const RelayStats& Stats() const { return _stats; }
  // Where RelayStats::datagramsRefused comes from (the UDP transport's counters).
  void SetDatagramsRefusedSource(std::function<uint64_t()> source) { _datagramsRefused = std::move(source); }
  // Every session, visible or not, sorted by name.
  std::vector<net::wire::SessionHeader> Sessions() const;

 private:
  struct Session;
  // A token bucket: `rate` tokens a second, at most `rate * burst` held.
  struct Bucket {
    double tokens = -1.0;  // full on first use
    double at = 0.0;
    bool Take(double cost, double rate, double burst, double now);
  };
  struct Peer {
    net::ConnectionId connection = 0;
    net::relay_wire::PeerId id = 0;
    bool ready = false;
    bool inLobby = false;
    double connectedAt = 0.0;
    int malformed = 0;
    int overLimit = 0;
    Bucket control, forwards, forwardBytes;
    Session* session = nullptr;
  };
  struct Session {
    std::string name;
    std::vector<net::wire::SessionProperty> properties;
    int32_t maxPlayers = 2;
    bool open = true;
    bool visible = true;
    Peer* host = nullptr;
    std::vector<Peer*> members;  // join order, host not included
    int32_t PlayerCount() const { return static_cast<int32_t>(members.size()) + 1; }
  };

  void HandleData(Peer& peer, net::Channel channel, std::span<const uint8_t> data);
  void HandleHandshake(Peer& peer, std::span<const uint8_t> data);
  void HandleHost(Peer& peer, std::span<const uint8_t> data);
  void HandleJoin(Peer& peer, std::span<const uint8_t> data);
  void HandleHostOrJoin(Peer& peer, std::span<const uint8_t> data);
  void HandleForward(Peer& peer, net::Channel channel, std::span<const uint8_t> data);
  void HandleKick(Peer& peer, std::span<const uint8_t> data);
  void HandleUpdate(Peer& peer, std::span<const uint8_t> data);

  // Hosting `name` (or a made-up one); false after telling the peer why not.
  bool HostSession(Peer& peer, std::optional<std::string> name, std::vector<net::wire::SessionProperty> properties,
                   int32_t maxPlayers, bool open, bool visible);
  void JoinSession(Peer& peer, Session& session);
  void Fail(Peer& peer, net::ShutdownReason reason, std::string_view text);
  // The peer's membership ends; the members of a session it hosted get SessionEnded (HostLeft).
  void LeaveSession(Peer& peer);
  void RemoveMember(Session& session, Peer& member);
  void EndSession(Session& session, net::ShutdownReason reason);
  void Drop(Peer& peer);
  void Refuse(Peer& peer, net::ShutdownReason reason, std::string_view text);
  void Malformed(Peer& peer, std::string_view what, net::wire::DecodeError error);
  void Warn(std::string text);
  std::string MakeName();
  net::wire::SessionHeader HeaderOf(const Session& session) const;
  // False (after counting it against the peer, who may be dropped) when the message is over a limit.
  bool WithinLimits(Peer& peer, bool forward, size_t bytes);
  // The lobby's list now: the first kMaxListedSessions visible sessions by name.
  std::map<std::string, net::wire::SessionHeader> CurrentList() const;
  // Sends the lobby what changed since the last push, if anything did.
  void PushListChanges();
  void SendListTo(Peer& peer);
  // Tells `to` the relay's round trips to `others` (those the transport has measured), if any.
  void SendRoundTrips(Peer& to, std::span<Peer* const> others);
  void SendAllRoundTrips();
  template <class M>
  void Send(Peer& peer, const M& message);
  Peer* ById(net::relay_wire::PeerId id);
  double Now() const { return _clock->Now(); }

  net::Transport& _transport;
  engine::Log& _log;
  std::shared_ptr<const engine::ClockSource> _clock;
  RelaySettings _settings;
  RelayStats _stats;
  std::unordered_map<net::ConnectionId, std::unique_ptr<Peer>> _peers;
  std::unordered_map<net::relay_wire::PeerId, Peer*> _byId;
  std::map<std::string, std::unique_ptr<Session>> _sessions;
  net::relay_wire::PeerId _nextId = 1;
  uint64_t _nameCounter = 0;
  bool _listDirty = false;
  double _nextListPush = 0.0;
  // The list as the lobby last heard it; a peer joining the lobby gets it whole, then the changes.
  std::map<std::string, net::wire::SessionHeader> _pushed;
  std::vector<uint8_t> _scratch;
  std::vector<uint8_t> _list;
  std::vector<net::ConnectionId> _toDrop;
  std::function<uint64_t()> _datagramsRefused;
  net::relay_wire::RoundTrips _roundTrips;
  double _nextRoundTrips = 0.0;
  double _lastWarning = -1e9;
  uint64_t _suppressedWarnings = 0;
};

}  // namespace relay
