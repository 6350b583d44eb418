#pragma once
// The runner's side of the session service: a Transport over one connection (an inner transport) to
// the relay. To the runner it looks like the direct transports: on a host, each peer that joined the
// session is a connection (Connected, Data, Disconnected); on a client, the host is one connection.
// The session operations (host, join, host-or-join, the lobby, open/visible) are methods here; their
// outcomes come through Poll as Kind::Session events, in order with the rest, each one taken with
// TakeSessionEvent right after Poll returned it.
//
// The relay connection is made on the first operation; operations before the relay is ready wait
// for it. Close() ends the connection to the relay (after what is queued has gone).

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/callbacks.h"
#include "net/net_conditions.h"
#include "net/relay_wire.h"
#include "net/transport.h"

namespace net {

struct ServiceEvent {
  enum class Kind {
    Hosting,      // this peer hosts `session`
    Joined,       // this peer is a member of `session`; its host is the connection `host`
    Failed,       // a host or join request failed: `reason`, `text`
    SessionList,  // the lobby's visible sessions
    Ended,        // a client's session ended: `reason` (HostLeft, or the host's kick)
    Lost,         // the relay refused or lost the connection: `reason`, `text`
  };
  Kind kind = Kind::Failed;
  ShutdownReason reason = ShutdownReason::Ok;
  std::string text;
  SessionInfo session;
  ConnectionId host = 0;
  std::vector<SessionInfo> sessions;
};

struct ServiceCounters {
  uint64_t malformedDropped = 0;  // relay messages this side refused
  uint64_t oversizedSends = 0;    // payloads above relay_wire::kMaxPayloadBytes, not sent
};

class ServiceTransport final : public Transport {
 public:
  // `address` is the relay's address as `inner` names it.
  ServiceTransport(std::shared_ptr<Transport> inner, std::string address);
  ~ServiceTransport() override;

  // --- Session operations.
  void Host(const std::optional<std::string>& name, const std::map<std::string, int32_t>& properties,
            int32_t maxPlayers, bool open, bool visible);
  void Join(const std::string& name);
  void HostOrJoin(const std::optional<std::string>& name, const std::map<std::string, int32_t>& properties,
                  int32_t maxPlayers);
  void JoinLobby();
  void LeaveLobby();
  // Host: whether the session takes new players, and whether the lobby lists it.
  void UpdateSession(bool open, bool visible);
  // Ends this peer's part in its session (a host's ends the session) and keeps the relay connection.
  void LeaveSession();
  // A host's removal of a member; the member learns `reason`. Disconnect() kicks with ConnectionRefused.
  void Kick(ConnectionId connection, ShutdownReason reason);

  // The event the Kind::Session transport event Poll returned last stands for.
  ServiceEvent TakeSessionEvent();

  // Whether the relay accepted the handshake and the connection is up.
  bool IsReady() const { return _state == State::Ready; }
  // Whether the connection to the relay failed, was refused or was closed.
  bool IsLost() const { return _state == State::Lost || _state == State::Closed; }
  relay_wire::PeerId RelayId() const { return _relayId; }
  const ServiceCounters& Counters() const { return _counters; }
  Transport& Inner() { return *_inner; }

  // --- Transport. Hosting and joining go through the operations above: Listen and Connect refuse.
  bool Listen(const std::string& address) override;
  ConnectionId Connect(const std::string& address) override;
  void Send(ConnectionId connection, Channel channel, std::span<const uint8_t> data) override;
  void Disconnect(ConnectionId connection) override;
  void Close() override;
  void Service() override;
  bool Poll(TransportEvent& event) override;
  // Every peer is reached through the relay, so these are the figures of the connection to it, but
  // for a peer's connection rttSeconds is the whole way: this side's round trip to the relay plus the
  // relay's to that peer, as the relay reports it (twice this side's until the first report).
  TransportStats Stats(ConnectionId connection) const override;

 private:
  enum class State { Idle, Connecting, Handshaking, Ready, Lost, Closed };

  void EnsureConnected();
  void SendControl(std::vector<uint8_t> bytes);
  void HandleRelayMessage(Channel channel, std::span<const uint8_t> data);
  void Lose(ShutdownReason reason, std::string text);
  void PushSession(ServiceEvent event);
  // The lobby's list as this side holds it, as a SessionList event.
  void PushLobby();
  void PushTransport(TransportEvent::Kind kind, ConnectionId connection, Channel channel = Channel::Control,
                     std::span<const uint8_t> data = {});
  ConnectionId AddPeer(relay_wire::PeerId id);
  void ForgetPeers();
  void Malformed();

  std::shared_ptr<Transport> _inner;
  std::string _address;
  State _state = State::Idle;
  ConnectionId _relay = 0;
  relay_wire::PeerId _relayId = 0;
  std::vector<std::vector<uint8_t>> _waiting;  // control messages for when the relay is ready
  std::map<ConnectionId, relay_wire::PeerId> _peerOf;
  std::map<relay_wire::PeerId, ConnectionId> _connectionOf;
  std::map<relay_wire::PeerId, double> _farRoundTrip;  // the relay's round trip to each peer, seconds
  ConnectionId _nextConnection = 1;
  std::deque<TransportEvent> _events;
  std::deque<ServiceEvent> _sessionEvents;  // one per queued Kind::Session event
  ServiceEvent _current;                    // the one the last Kind::Session event Poll returned stands for
  bool _joinedAsClient = false;
  std::map<std::string, wire::SessionHeader> _lobby;  // by name, from the relay's list and its updates
  std::vector<uint8_t> _scratch;
  ServiceCounters _counters;
};

// A service transport over a new UDP connection to `address` ("host:port"), under `conditions`.
std::shared_ptr<ServiceTransport> MakeUdpServiceTransport(const std::string& address,
                                                          const NetConditions& conditions = {});

}  // namespace net
