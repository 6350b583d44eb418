#pragma once
// Messages between a peer and the session service (the relay), and their codecs: plain functions over
// byte spans, like net/wire.h. A peer holds one connection to the relay; the relay keeps the session
// directory and carries game payloads between the peers of a session without reading them.
//
// Peer → relay: Handshake first, then session requests (Host, Join, HostOrJoin, UpdateSession, Kick,
// LeaveSession), lobby membership (JoinLobby, LeaveLobby) and Forward. Relay → peer: Ready or Refused
// (then the relay disconnects), Hosting / Joined / JoinFailed, PeerJoined / PeerLeft (to a host),
// SessionEnded (to a client), SessionList then SessionListUpdate (to lobby members), RoundTrips and
// Forwarded. Session
// messages travel on the control channel; a forward keeps the channel it came on.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/wire.h"

namespace net::relay_wire {

using wire::DecodeError;

inline constexpr uint32_t kMagic = 0x4C52424F;  // "OBRL" little-endian
inline constexpr uint16_t kProtocolVersion = 2;

// A forwarded payload is at most one runner message; the relay's own header comes on top of it.
inline constexpr size_t kMaxPayloadBytes = wire::kMaxMessageBytes;
inline constexpr size_t kMaxMessageBytes = kMaxPayloadBytes + 16;
inline constexpr size_t kMaxText = 256;            // bytes of a refusal's or failure's text
inline constexpr size_t kMaxListedSessions = 256;  // entries of one session list
inline constexpr int32_t kMaxPlayerLimit = 256;    // a session's player limit, host included
// The relay reports a longer round trip as this.
inline constexpr uint32_t kMaxRoundTripMicroseconds = 10'000'000;

// A peer as the relay names it; never 0.
using PeerId = uint32_t;

enum class MessageType : uint8_t {
  // Peer → relay.
  Handshake = 1,
  Host = 2,
  Join = 3,
  HostOrJoin = 4,
  JoinLobby = 5,
  LeaveLobby = 6,
  UpdateSession = 7,
  Kick = 8,
  Forward = 9,
  LeaveSession = 10,
  // Relay → peer.
  Ready = 32,
  Refused = 33,
  Hosting = 34,
  Joined = 35,
  JoinFailed = 36,
  SessionEnded = 37,
  PeerJoined = 38,
  PeerLeft = 39,
  SessionList = 40,
  Forwarded = 41,
  RoundTrips = 42,
  SessionListUpdate = 43,
};

// Type of a relay message, without decoding the rest. UnknownType for an empty or unknown message.
DecodeError PeekType(std::span<const uint8_t> data, MessageType& type);

// Session names (and request names) are 1..wire::kMaxSessionName bytes without control characters.
bool ValidSessionName(std::string_view name);

struct Handshake {
  uint32_t magic = kMagic;
  uint16_t version = kProtocolVersion;
  friend bool operator==(const Handshake&, const Handshake&) = default;
};

// Properties are sorted by name, names unique and 1..wire::kMaxPropertyName bytes.
struct Host {
  std::optional<std::string> name;  // none: the relay makes one up
  std::vector<wire::SessionProperty> properties;
  int32_t maxPlayers = 2;  // 1..kMaxPlayerLimit, the host included
  bool open = true;
  bool visible = true;
  friend bool operator==(const Host&, const Host&) = default;
};

struct Join {
  std::string name;
  friend bool operator==(const Join&, const Join&) = default;
};

// Without a name: join an open, visible, not full session with exactly these properties, else host
// one. With a name: join that session, or host it when there is none.
struct HostOrJoin {
  std::optional<std::string> name;
  std::vector<wire::SessionProperty> properties;
  int32_t maxPlayers = 2;
  friend bool operator==(const HostOrJoin&, const HostOrJoin&) = default;
};

struct JoinLobby {
  friend bool operator==(const JoinLobby&, const JoinLobby&) = default;
};
struct LeaveLobby {
  friend bool operator==(const LeaveLobby&, const LeaveLobby&) = default;
};
struct LeaveSession {
  friend bool operator==(const LeaveSession&, const LeaveSession&) = default;
};

// Host only.
struct UpdateSession {
  bool open = true;
  bool visible = true;
  friend bool operator==(const UpdateSession&, const UpdateSession&) = default;
};

// Host only: ends a member's membership; the member gets SessionEnded with `reason`.
struct Kick {
  PeerId peer = 0;
  int32_t reason = 0;  // a ShutdownReason code
  friend bool operator==(const Kick&, const Kick&) = default;
};

struct Forward {
  PeerId target = 0;
  std::vector<uint8_t> payload;
  friend bool operator==(const Forward&, const Forward&) = default;
};

struct Ready {
  PeerId id = 0;  // this peer's relay id
  friend bool operator==(const Ready&, const Ready&) = default;
};

struct Refused {
  int32_t reason = 0;  // ShutdownReason::ProtocolMismatch, ConnectionRefused, …
  std::string text;
  friend bool operator==(const Refused&, const Refused&) = default;
};

// To the requester that now hosts `session`.
struct Hosting {
  wire::SessionHeader session;
  friend bool operator==(const Hosting&, const Hosting&) = default;
};

// To the requester that is now a member of `session`, whose host is `host`.
struct Joined {
  PeerId host = 0;
  wire::SessionHeader session;
  friend bool operator==(const Joined&, const Joined&) = default;
};

struct JoinFailed {
  int32_t reason = 0;
  std::string text;
  friend bool operator==(const JoinFailed&, const JoinFailed&) = default;
};

struct SessionEnded {
  int32_t reason = 0;
  friend bool operator==(const SessionEnded&, const SessionEnded&) = default;
};

struct PeerJoined {
  PeerId peer = 0;
  friend bool operator==(const PeerJoined&, const PeerJoined&) = default;
};
struct PeerLeft {
  PeerId peer = 0;
  friend bool operator==(const PeerLeft&, const PeerLeft&) = default;
};

// The visible sessions, sorted by name.
struct SessionList {
  std::vector<wire::SessionHeader> sessions;
  friend bool operator==(const SessionList&, const SessionList&) = default;
};

// What changed in the lobby's list since the last list or update: sessions gone from it (by name)
// and sessions new to it or changed (whole). Both sorted by name, names unique, no name in both.
struct SessionListUpdate {
  std::vector<std::string> removed;
  std::vector<wire::SessionHeader> changed;
  friend bool operator==(const SessionListUpdate&, const SessionListUpdate&) = default;
};

struct Forwarded {
  PeerId source = 0;
  std::vector<uint8_t> payload;
  friend bool operator==(const Forwarded&, const Forwarded&) = default;
};

struct PeerRoundTrip {
  PeerId peer = 0;
  uint32_t microseconds = 0;  // at most kMaxRoundTripMicroseconds
  friend bool operator==(const PeerRoundTrip&, const PeerRoundTrip&) = default;
};

// The round trips between the relay and the other peers of this peer's session, so that a peer can
// add the far leg to its own: a member hears of its host's, a host of its members'. Sorted by peer,
// ids unique, at most kMaxPlayerLimit - 1 entries.
struct RoundTrips {
  std::vector<PeerRoundTrip> peers;
  friend bool operator==(const RoundTrips&, const RoundTrips&) = default;
};

void Encode(const Handshake& m, std::vector<uint8_t>& out);
void Encode(const Host& m, std::vector<uint8_t>& out);
void Encode(const Join& m, std::vector<uint8_t>& out);
void Encode(const HostOrJoin& m, std::vector<uint8_t>& out);
void Encode(const JoinLobby& m, std::vector<uint8_t>& out);
void Encode(const LeaveLobby& m, std::vector<uint8_t>& out);
void Encode(const LeaveSession& m, std::vector<uint8_t>& out);
void Encode(const UpdateSession& m, std::vector<uint8_t>& out);
void Encode(const Kick& m, std::vector<uint8_t>& out);
void Encode(const Forward& m, std::vector<uint8_t>& out);
void Encode(const Ready& m, std::vector<uint8_t>& out);
void Encode(const Refused& m, std::vector<uint8_t>& out);
void Encode(const Hosting& m, std::vector<uint8_t>& out);
void Encode(const Joined& m, std::vector<uint8_t>& out);
void Encode(const JoinFailed& m, std::vector<uint8_t>& out);
void Encode(const SessionEnded& m, std::vector<uint8_t>& out);
void Encode(const PeerJoined& m, std::vector<uint8_t>& out);
void Encode(const PeerLeft& m, std::vector<uint8_t>& out);
void Encode(const SessionList& m, std::vector<uint8_t>& out);
void Encode(const SessionListUpdate& m, std::vector<uint8_t>& out);
void Encode(const Forwarded& m, std::vector<uint8_t>& out);
void Encode(const RoundTrips& m, std::vector<uint8_t>& out);

// A handshake of our version must end after its fields; one of another version may carry more, so
// the relay can still read its version and answer.
DecodeError Decode(std::span<const uint8_t> data, Handshake& m);
DecodeError Decode(std::span<const uint8_t> data, Host& m);
DecodeError Decode(std::span<const uint8_t> data, Join& m);
DecodeError Decode(std::span<const uint8_t> data, HostOrJoin& m);
DecodeError Decode(std::span<const uint8_t> data, JoinLobby& m);
DecodeError Decode(std::span<const uint8_t> data, LeaveLobby& m);
DecodeError Decode(std::span<const uint8_t> data, LeaveSession& m);
DecodeError Decode(std::span<const uint8_t> data, UpdateSession& m);
DecodeError Decode(std::span<const uint8_t> data, Kick& m);
DecodeError Decode(std::span<const uint8_t> data, Forward& m);
DecodeError Decode(std::span<const uint8_t> data, Ready& m);
DecodeError Decode(std::span<const uint8_t> data, Refused& m);
DecodeError Decode(std::span<const uint8_t> data, Hosting& m);
DecodeError Decode(std::span<const uint8_t> data, Joined& m);
DecodeError Decode(std::span<const uint8_t> data, JoinFailed& m);
DecodeError Decode(std::span<const uint8_t> data, SessionEnded& m);
DecodeError Decode(std::span<const uint8_t> data, PeerJoined& m);
DecodeError Decode(std::span<const uint8_t> data, PeerLeft& m);
DecodeError Decode(std::span<const uint8_t> data, SessionList& m);
DecodeError Decode(std::span<const uint8_t> data, SessionListUpdate& m);
DecodeError Decode(std::span<const uint8_t> data, Forwarded& m);
DecodeError Decode(std::span<const uint8_t> data, RoundTrips& m);

// The relaying path without copies: the payload is a view into `data`.
void EncodeForward(PeerId target, std::span<const uint8_t> payload, std::vector<uint8_t>& out);
void EncodeForwarded(PeerId source, std::span<const uint8_t> payload, std::vector<uint8_t>& out);
DecodeError DecodeForward(std::span<const uint8_t> data, PeerId& target, std::span<const uint8_t>& payload);
DecodeError DecodeForwarded(std::span<const uint8_t> data, PeerId& source, std::span<const uint8_t>& payload);

}  // namespace net::relay_wire
