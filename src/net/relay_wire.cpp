/*
 * Turns relay messages into bytes and back. Each Encode opens a ByteWriter with its message type
 * and writes the fields in the order the matching Decode reads them, so the two must change
 * together. Most decoders go through DecodeBody, which checks size and type, hands the rest to a
 * ByteReader and takes the result from it; the handshake and the routed messages do these steps
 * themselves. The encoders here don't check the range, order and uniqueness rules that the
 * decoders enforce, so a sender must keep them. After a failed decode the output may be partly
 * filled.
 */
#include "net/relay_wire.h"

#include <algorithm>

#include "net/byte_io.h"

namespace net::relay_wire {
namespace {

using wire::ByteReader;
using wire::ByteWriter;

// Covers the two runs of enum values, 1..10 and 32..43, so 20, in the gap, is unknown. A type
// added after LeaveSession or SessionListUpdate needs the matching bound moved, or PeekType
// rejects it.
constexpr bool IsKnown(uint8_t t) {
  return (t >= static_cast<uint8_t>(MessageType::Handshake) && t <= static_cast<uint8_t>(MessageType::LeaveSession)) ||
         (t >= static_cast<uint8_t>(MessageType::Ready) && t <= static_cast<uint8_t>(MessageType::SessionListUpdate));
}

// Empty data has to be ruled out first because data[0] is read below. Size comes before type, so
// an overlong message is Oversized whatever its first byte.
DecodeError CheckEnvelope(std::span<const uint8_t> data, MessageType expected) {
  if (data.empty()) return DecodeError::UnknownType;
  if (data.size() > kMaxMessageBytes) return DecodeError::Oversized;
  if (data[0] != static_cast<uint8_t>(expected)) return DecodeError::UnknownType;
  return DecodeError::None;
}

// The body's result is not used: a failed read or r.Fail leaves its error in the reader, and
// Finish turns that into the return value. Finish also rejects unread bytes, so a body must
// consume every field.
template <class Body>
DecodeError DecodeBody(std::span<const uint8_t> data, MessageType type, Body&& body) {
  if (DecodeError e = CheckEnvelope(data, type); e != DecodeError::None) return e;
  ByteReader r(data.subspan(1));
  body(r);
  return r.Finish();
}

// Zero is the unset value of the PeerId fields, so a message that carries it names no peer and is
// refused.
bool ReadPeer(ByteReader& r, PeerId& id) {
  if (!r.U32(id)) return false;
  return id != 0 || r.Fail(DecodeError::OutOfRange);
}

bool ReadSessionName(ByteReader& r, std::string& name) {
  if (!r.Name(wire::kMaxSessionName, name)) return false;
  return ValidSessionName(name) || r.Fail(DecodeError::OutOfRange);
}

void WriteOptionalName(ByteWriter& w, const std::optional<std::string>& name) {
  w.U8(name ? 1 : 0);
  if (name) w.String(*name);
}

// A presence byte of 2 or more fails instead of counting as true. The reset drops a name already
// held by the caller's object, so a 0 byte gives no name even when the struct is reused.
bool ReadOptionalName(ByteReader& r, std::optional<std::string>& name) {
  uint8_t has = 0;
  if (!r.U8(has)) return false;
  if (has > 1) return r.Fail(DecodeError::OutOfRange);
  name.reset();
  if (has == 0) return true;
  name.emplace();
  return ReadSessionName(r, *name);
}

void WriteProperties(ByteWriter& w, const std::vector<wire::SessionProperty>& properties) {
  w.Var(properties.size());
  for (const auto& p : properties) {
    w.String(p.name);
    w.I32(p.value);
  }
}

// Names must rise strictly, so comparing neighbours catches both wrong order and duplicates: "a",
// "b" passes, while "b", "a" and "a", "a" are Inconsistent. The count is bounded before assign, so
// a message cannot make the vector larger than kMaxProperties.
bool ReadProperties(ByteReader& r, std::vector<wire::SessionProperty>& properties) {
  size_t count = 0;
  if (!r.Count(wire::kMaxProperties, count)) return false;
  properties.assign(count, {});
  for (size_t i = 0; i < count; ++i) {
    wire::SessionProperty& p = properties[i];
    if (!r.Name(wire::kMaxPropertyName, p.name) || !r.I32(p.value)) return false;
    if (p.name.empty()) return r.Fail(DecodeError::OutOfRange);
    if (i > 0 && !(properties[i - 1].name < p.name)) return r.Fail(DecodeError::Inconsistent);
  }
  return true;
}

// Both ends are allowed: 1 and 256 pass, 0 and 257 are OutOfRange.
bool ReadPlayerLimit(ByteReader& r, int32_t& limit) {
  if (!r.I32(limit)) return false;
  return (limit >= 1 && limit <= kMaxPlayerLimit) || r.Fail(DecodeError::OutOfRange);
}

// A session as the relay describes it: the header's fields with a valid name.
bool ReadSession(ByteReader& r, wire::SessionHeader& s) {
  if (!wire::ReadSessionHeader(r, s)) return false;
  return ValidSessionName(s.name) || r.Fail(DecodeError::OutOfRange);
}

// Bit 0 is open and bit 1 is visible: open but hidden gives 1, both give 3.
uint8_t Flags(bool open, bool visible) { return static_cast<uint8_t>((open ? 1 : 0) | (visible ? 2 : 0)); }

// Bits 2 to 7 must be zero, so a byte of 4 fails rather than reading as closed and hidden. The
// outputs are written only once the byte has passed.
bool ReadFlags(ByteReader& r, bool& open, bool& visible) {
  uint8_t flags = 0;
  if (!r.U8(flags)) return false;
  if ((flags & ~3u) != 0) return r.Fail(DecodeError::OutOfRange);
  open = (flags & 1) != 0;
  visible = (flags & 2) != 0;
  return true;
}

void EncodeRouted(MessageType type, PeerId peer, std::span<const uint8_t> payload, std::vector<uint8_t>& out) {
  ByteWriter w(out, type);
  w.U32(peer);
  w.Bytes(payload);
}

// Does not use DecodeBody, because the payload is viewed and never consumed from the reader, so
// Finish would count it as trailing bytes. The view is usable only as long as the buffer behind
// data; on failure payload is left untouched, though peer may already be set.
DecodeError DecodeRouted(std::span<const uint8_t> data, MessageType type, PeerId& peer,
                         std::span<const uint8_t>& payload) {
  if (DecodeError e = CheckEnvelope(data, type); e != DecodeError::None) return e;
  ByteReader r(data.subspan(1));
  size_t n = 0;
  if (!ReadPeer(r, peer) || !r.Count(kMaxPayloadBytes, n) || !r.Need(n)) return r.Finish();
  // Need has ruled out too few bytes, so a mismatch means extra ones. The payload is then exactly
  // the last n bytes: with 100 bytes and n = 94 the view starts at offset 6.
  if (r.Remaining() != n) return DecodeError::TrailingBytes;
  payload = data.subspan(data.size() - n);
  return DecodeError::None;
}

}  // namespace

// Looks at the first byte alone, so None here does not mean that Decode will succeed. On failure
// type keeps its old value.
DecodeError PeekType(std::span<const uint8_t> data, MessageType& type) {
  if (data.empty() || !IsKnown(data[0])) return DecodeError::UnknownType;
  type = static_cast<MessageType>(data[0]);
  return DecodeError::None;
}

bool ValidSessionName(std::string_view name) {
  if (name.empty() || name.size() > wire::kMaxSessionName) return false;
  for (char c : name) {
    // Where char is signed, a byte such as 0xC3 would be negative and fall below 0x20; the cast
    // lets UTF-8 names through. Whether the bytes form valid UTF-8 is not checked.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

void Encode(const Handshake& m, std::vector<uint8_t>& out) {
  ByteWriter w(out, MessageType::Handshake);
  w.U32(m.magic);
  w.U16(m.version);
}

DecodeError Decode(std::span<const uint8_t> data, Handshake& m) {
  if (DecodeError e = CheckEnvelope(data, MessageType::Handshake); e != DecodeError::None) return e;
  ByteReader r(data.subspan(1));
  if (!r.U32(m.magic) || !r.U16(m.version)) return r.Finish();
  if (m.magic != kMagic) return DecodeError::OutOfRange;
  // Returns before Finish, which would fail a longer handshake of another version on its extra
  // bytes. None therefore does not mean the versions match: the caller must compare m.version.
  if (m.version != kProtocolVersion) return DecodeError::None;
  return r.Finish();
}

void Encode(const Host& m, std::vector<uint8_t>& out) {
  ByteWriter w(out, MessageType::Host);
  WriteOptionalName(w, m.name);
  WriteProperties(w, m.properties);
  w.I32(m.maxPlayers);
  w.U8(Flags(m.open, m.visible));
}

DecodeError Decode(std::span<const uint8_t> data, Host& m) {
  return DecodeBody(data, MessageType::Host, [&](ByteReader& r) {
    // The chain stops at the first failed read, so later fields are not parsed from a wrong
    // position. Its value is dropped because the reader holds the error.
    ReadOptionalName(r, m.name) && ReadProperties(r, m.properties) && ReadPlayerLimit(r, m.maxPlayers) &&
        ReadFlags(r, m.open, m.visible);
  });
}

void Encode(const Join& m, std::vector<uint8_t>& out) {
  ByteWriter w(out, MessageType::Join);
  w.String(m.name);
}

DecodeError Decode(std::span<const uint8_t> data, Join& m) {
  return DecodeBody(data, MessageType::Join, [&](ByteReader& r) { ReadSessionName(r, m.name); });
}

// Same layout as Host but without the closing flags byte.
void Encode(const HostOrJoin& m, std::vector<uint8_t>& out) {
  ByteWriter w(out, MessageType::HostOrJoin);
  WriteOptionalName(w, m.name);
  WriteProperties(w, m.properties);
  w.I32(m.maxPlayers);
}

DecodeError Decode(std::span<const uint8_t> data, HostOrJoin& m) {
  return DecodeBody(data, MessageType::HostOrJoin, [&](ByteReader& r) {
    ReadOptionalName(r, m.name) && ReadProperties(r, m.properties) && ReadPlayerLimit(r, m.maxPlayers);
  });
}

// These messages have no fields, so the type passed to the writer's constructor is the whole
// message.
void Encode(const JoinLobby&, std::vector<uint8_t>& out) { ByteWriter w(out, MessageType::JoinLobby); }
void Encode(const LeaveLobby&, std::vector<uint8_t>& out) { ByteWriter w(out, MessageType::LeaveLobby); }
void Encode(const LeaveSession&, std::vector<uint8_t>& out) { ByteWriter w(out, MessageType::LeaveSession); }

// The empty body still passes through DecodeBody, so the type is checked and a byte after it makes
// Finish fail.
DecodeError Decode(std::span<const uint8_t> data, JoinLobby&) {
  return DecodeBody(data, MessageType::JoinLobby, [](ByteReader&) {});
}
DecodeError Decode(std::span<const uint8_t> data, LeaveLobby&) {
  return DecodeBody(data, MessageType::LeaveLobby, [](ByteReader&) {});
}
DecodeError Decode(std::span<const uint8_t> data, LeaveSession&) {
  return DecodeBody(data, MessageType::LeaveSession, [](ByteReader&) {});
}

void Encode(const UpdateSession& m, std::vector<uint8_t>& out) {
  ByteWriter w(out, MessageType::UpdateSession);
  w.U8(Flags(m.open, m.visible));
}

DecodeError Decode(std::span<const uint8_t> data, UpdateSession& m) {
  return DecodeBody(data, MessageType::UpdateSession, [&](ByteReader& r) { ReadFlags(r, m.open, m.visible); });
}

void Encode(const Kick& m, std::vector<uint8_t>& out) {
  ByteWriter w(out, MessageType::Kick);
  w.U32(m.peer);
  w.I32(m.reason);
}

// The reason may be any 32-bit value; it is not checked against known codes, so the receiver must
// cope with others.
DecodeError Decode(std::span<const uint8_t> data, Kick& m) {
  return DecodeBody(data, MessageType::Kick, [&](ByteReader& r) { ReadPeer(r, m.peer) && r.I32(m.reason); });
}

void EncodeForward(PeerId target, std::span<const uint8_t> payload, std::vector<uint8_t>& out) {
  EncodeRouted(MessageType::Forward, target, payload, out);
}
void EncodeForwarded(PeerId source, std::span<const uint8_t> payload, std::vector<uint8_t>& out) {
  EncodeRouted(MessageType::Forwarded, source, payload, out);
}
DecodeError DecodeForward(std::span<const uint8_t> data, PeerId& target, std::span<const uint8_t>& payload) {
  return DecodeRouted(data, MessageType::Forward, target, payload);
}
DecodeError DecodeForwarded(std::span<const uint8_t> data, PeerId& source, std::span<const uint8_t>& payload) {
  return DecodeRouted(data, MessageType::Forwarded, source, payload);
}

void Encode(const Forward& m, std::vector<uint8_t>& out) { EncodeForward(m.target, m.payload, out); }
void Encode(const Forwarded& m, std::vector<uint8_t>& out) { EncodeForwarded(m.source, m.payload, out); }

// Copies the payload out of the view, so m does not depend on data afterwards. On failure the old
// payload stays, but m.target may already be overwritten.
DecodeError Decode(std::span<const uint8_t> data, Forward& m) {
  std::span<const uint8_t> payload;
  DecodeError e = DecodeForward(data, m.target, payload);
  if (e == DecodeError::None) m.payload.assign(payload.begin(), payload.end());
  return e;
}

DecodeError Decode(std::span<const uint8_t> data, Forwarded& m) {
  std::span<const uint8_t> payload;
  DecodeError e = DecodeForwarded(data, m.source, payload);
  if (e == DecodeError::None) m.payload.assign(payload.begin(), payload.end());
  return e;
}

void Encode(const Ready& m, std::vector<uint8_t>& out) {
  ByteWriter w(out, MessageType::Ready);
  w.U32(m.id);
}

DecodeError Decode(std::span<const uint8_t> data, Ready& m) {
  return DecodeBody(data, MessageType::Ready, [&](ByteReader& r) { ReadPeer(r, m.id); });
}

void Encode(const Refused& m, std::vector<uint8_t>& out) {
  ByteWriter w(out, MessageType::Refused);
  w.I32(m.reason);
  w.String(m.text);
}

// The text must fit in kMaxText bytes. Encode passes it on unshortened, so the sender has to keep
// to the limit or the message fails to decode.
DecodeError Decode(std::span<const uint8_t> data, Refused& m) {
  return DecodeBody(data, MessageType::Refused, [&](ByteReader& r) { r.I32(m.reason) && r.Name(kMaxText, m.text); });
}

void Encode(const Hosting& m, std::vector<uint8_t>& out) {
  ByteWriter w(out, MessageType::Hosting);
  wire::WriteSessionHeader(w, m.session);
}

DecodeError Decode(std::span<const uint8_t> data, Hosting& m) {
  return DecodeBody(data, MessageType::Hosting, [&](ByteReader& r) { ReadSession(r, m.session); });
}

void Encode(const Joined& m, std::vector<uint8_t>& out) {
  ByteWriter w(out, MessageType::Joined);
  w.U32(m.host);
  wire::WriteSessionHeader(w, m.session);
}

DecodeError Decode(std::span<const uint8_t> data, Joined& m) {
  return DecodeBody(data, MessageType::Joined,
                    [&](ByteReader& r) { ReadPeer(r, m.host) && ReadSession(r, m.session); });
}

void Encode(const JoinFailed& m, std::vector<uint8_t>& out) {
  ByteWriter w(out, MessageType::JoinFailed);
  w.I32(m.reason);
  w.String(m.text);
}

DecodeError Decode(std::span<const uint8_t> data, JoinFailed& m) {
  return DecodeBody(data, MessageType::JoinFailed, [&](ByteReader& r) { r.I32(m.reason) && r.Name(kMaxText, m.text); });
}

void Encode(const SessionEnded& m, std::vector<uint8_t>& out) {
  ByteWriter w(out, MessageType::SessionEnded);
  w.I32(m.reason);
}

DecodeError Decode(std::span<const uint8_t> data, SessionEnded& m) {
  return DecodeBody(data, MessageType::SessionEnded, [&](ByteReader& r) { r.I32(m.reason); });
}

void Encode(const PeerJoined& m, std::vector<uint8_t>& out) {
  ByteWriter w(out, MessageType::PeerJoined);
  w.U32(m.peer);
}

DecodeError Decode(std::span<const uint8_t> data, PeerJoined& m) {
  return DecodeBody(data, MessageType::PeerJoined, [&](ByteReader& r) { ReadPeer(r, m.peer); });
}

void Encode(const PeerLeft& m, std::vector<uint8_t>& out) {
  ByteWriter w(out, MessageType::PeerLeft);
  w.U32(m.peer);
}

DecodeError Decode(std::span<const uint8_t> data, PeerLeft& m) {
  return DecodeBody(data, MessageType::PeerLeft, [&](ByteReader& r) { ReadPeer(r, m.peer); });
}

void Encode(const SessionList& m, std::vector<uint8_t>& out) {
  ByteWriter w(out, MessageType::SessionList);
  w.Var(m.sessions.size());
  for (const auto& s : m.sessions) wire::WriteSessionHeader(w, s);
}

DecodeError Decode(std::span<const uint8_t> data, SessionList& m) {
  return DecodeBody(data, MessageType::SessionList, [&](ByteReader& r) {
    size_t count = 0;
    // The limit applies before the vector is sized, so a count of 257 fails without allocating. A
    // bad entry ends the loop, and the reader's error then fails the whole message.
    if (!r.Count(kMaxListedSessions, count)) return;
    m.sessions.assign(count, {});
    for (auto& s : m.sessions)
      if (!ReadSession(r, s)) return;
  });
}

// The removed names go first because the decoder looks them up while it reads the changed
// sessions. Both vectors must already be sorted when they get here.
void Encode(const SessionListUpdate& m, std::vector<uint8_t>& out) {
  ByteWriter w(out, MessageType::SessionListUpdate);
  w.Var(m.removed.size());
  for (const auto& name : m.removed) w.String(name);
  w.Var(m.changed.size());
  for (const auto& s : m.changed) wire::WriteSessionHeader(w, s);
}

DecodeError Decode(std::span<const uint8_t> data, SessionListUpdate& m) {
  return DecodeBody(data, MessageType::SessionListUpdate, [&](ByteReader& r) {
    size_t count = 0;
    if (!r.Count(kMaxListedSessions, count)) return;
    m.removed.assign(count, {});
    for (size_t i = 0; i < count; ++i) {
      if (!ReadSessionName(r, m.removed[i])) return;
      // Strict order rules out duplicates and also makes removed fit for the binary search below.
      if (i > 0 && !(m.removed[i - 1] < m.removed[i])) {
        r.Fail(DecodeError::Inconsistent);
        return;
      }
    }
    if (!r.Count(kMaxListedSessions, count)) return;
    m.changed.assign(count, {});
    for (size_t i = 0; i < count; ++i) {
      if (!ReadSession(r, m.changed[i])) return;
      if (i > 0 && !(m.changed[i - 1].name < m.changed[i].name)) {
        r.Fail(DecodeError::Inconsistent);
        return;
      }
      // A name in both lists would be gone and present at once. With removed holding "a" and "c",
      // a changed "c" is Inconsistent while "b" passes.
      if (std::binary_search(m.removed.begin(), m.removed.end(), m.changed[i].name)) {
        r.Fail(DecodeError::Inconsistent);
        return;
      }
    }
  });
}

// Writes the entries as given, so the caller must have sorted them by peer and capped the times.
void Encode(const RoundTrips& m, std::vector<uint8_t>& out) {
  ByteWriter w(out, MessageType::RoundTrips);
  w.Var(m.peers.size());
  for (const auto& p : m.peers) {
    w.U32(p.peer);
    w.U32(p.microseconds);
  }
}

DecodeError Decode(std::span<const uint8_t> data, RoundTrips& m) {
  return DecodeBody(data, MessageType::RoundTrips, [&](ByteReader& r) {
    size_t count = 0;
    // One less than the player limit, as the receiving peer is not listed: at most 255 entries.
    if (!r.Count(static_cast<size_t>(kMaxPlayerLimit - 1), count)) return;
    m.peers.assign(count, {});
    for (size_t i = 0; i < count; ++i) {
      PeerRoundTrip& p = m.peers[i];
      if (!ReadPeer(r, p.peer) || !r.U32(p.microseconds)) return;
      // The limit itself has to pass, since it stands for longer round trips: 10,000,000 is
      // accepted and 10,000,001 is not.
      if (p.microseconds > kMaxRoundTripMicroseconds) {
        r.Fail(DecodeError::OutOfRange);
        return;
      }
      // Ids 3, 7 pass, while 7, 3 and 3, 3 fail, so a peer occurs at most once.
      if (i > 0 && !(m.peers[i - 1].peer < p.peer)) {
        r.Fail(DecodeError::Inconsistent);
        return;
      }
    }
  });
}

}  // namespace net::relay_wire
