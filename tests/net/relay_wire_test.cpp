/*
 * Checks the encoding of the messages between runners and relay, from bytes to values and back.
 * One table of valid samples feeds the round-trip, truncation and fuzz tests, while a second table
 * pairs broken bytes with the exact error expected. Both go through helpers that take any message
 * of the variant, so a message passed as the kind selects the decoder to run. The remaining tests
 * cover two special promises: a handshake of another version stays readable, and a forwarded
 * payload is read in place.
 */
#include "net/relay_wire.h"

#include <gtest/gtest.h>

#include <random>
#include <variant>

#include "codec_cases.h"

namespace net::wire {
// Declared in the enum's own namespace so that gtest finds it by argument-dependent lookup and
// uses it for failed comparisons.
void PrintTo(DecodeError e, std::ostream* os);
}  // namespace net::wire

namespace {

using namespace net;
using namespace net::relay_wire;
using Bytes = std::vector<uint8_t>;
using wire::SessionHeader;

using Message = std::variant<Handshake, Host, Join, HostOrJoin, JoinLobby, LeaveLobby, LeaveSession, UpdateSession,
                             Kick, Forward, Ready, Refused, Hosting, Joined, JoinFailed, SessionEnded, PeerJoined,
                             PeerLeft, SessionList, SessionListUpdate, Forwarded, RoundTrips>;

// The message serves twice: as the value to encode and, by the alternative it holds, as the choice
// of decoder.
struct Sample {
  const char* name;
  MessageType type;
  Message message;
};

// Property names must ascend, hence "custom" before "map". The negative value makes sure that the
// sign survives.
SessionHeader SomeSession(std::string name = "Deep Mine") {
  return {std::move(name), {{"custom", 1}, {"map", -7}}, 2, 4, true, false};
}

// Besides plain values the samples hold the edges: absent names, empty lists and payloads, the
// highest player limit and round trip, and a peer id with all bits set. Lists are in ascending
// order, and an update's removed and changed names do not overlap, since the decoders refuse
// anything else. A new message type needs a row here to be covered by the shared tests.
std::vector<Sample> Samples() {
  return {
      {"Handshake", MessageType::Handshake, Handshake{}},
      {"Host", MessageType::Host, Host{"Deep Mine", {{"custom", 1}, {"map", 3}}, 4, false, true}},
      {"HostUnnamed", MessageType::Host, Host{std::nullopt, {}, 1, true, true}},
      {"Join", MessageType::Join, Join{"Deep Mine"}},
      {"HostOrJoin", MessageType::HostOrJoin, HostOrJoin{std::nullopt, {{"custom", 0}}, 2}},
      {"HostOrJoinNamed", MessageType::HostOrJoin, HostOrJoin{"lobby-7", {}, kMaxPlayerLimit}},
      {"JoinLobby", MessageType::JoinLobby, JoinLobby{}},
      {"LeaveLobby", MessageType::LeaveLobby, LeaveLobby{}},
      {"LeaveSession", MessageType::LeaveSession, LeaveSession{}},
      {"UpdateSession", MessageType::UpdateSession, UpdateSession{false, true}},
      {"Kick", MessageType::Kick, Kick{7, static_cast<int32_t>(ShutdownReason::ConnectionRefused)}},
      {"Forward", MessageType::Forward, Forward{3, {1, 2, 3, 250}}},
      {"ForwardEmpty", MessageType::Forward, Forward{3, {}}},
      {"Ready", MessageType::Ready, Ready{0xFFFFFFFF}},
      {"Refused", MessageType::Refused, Refused{static_cast<int32_t>(ShutdownReason::ProtocolMismatch), "version 2"}},
      {"Hosting", MessageType::Hosting, Hosting{SomeSession()}},
      {"Joined", MessageType::Joined, Joined{9, SomeSession()}},
      {"JoinFailed", MessageType::JoinFailed,
       JoinFailed{static_cast<int32_t>(ShutdownReason::GameIsFull), "game is full"}},
      {"SessionEnded", MessageType::SessionEnded, SessionEnded{static_cast<int32_t>(ShutdownReason::HostLeft)}},
      {"PeerJoined", MessageType::PeerJoined, PeerJoined{12}},
      {"PeerLeft", MessageType::PeerLeft, PeerLeft{12}},
      {"SessionList", MessageType::SessionList, SessionList{{SomeSession("a"), SomeSession("b")}}},
      {"SessionListEmpty", MessageType::SessionList, SessionList{}},
      {"SessionListUpdate", MessageType::SessionListUpdate,
       SessionListUpdate{{"gone", "left"}, {SomeSession("a"), SomeSession("b")}}},
      {"SessionListUpdateEmpty", MessageType::SessionListUpdate, SessionListUpdate{}},
      {"Forwarded", MessageType::Forwarded, Forwarded{5, Bytes(300, 0xAB)}},
      {"RoundTrips", MessageType::RoundTrips, RoundTrips{{{2, 40000}, {9, kMaxRoundTripMicroseconds}}}},
      {"RoundTripsEmpty", MessageType::RoundTrips, RoundTrips{}},
  };
}

using net_testing::DecodeAs;
using net_testing::EncodeAny;

TEST(RelayWireTest, EveryMessageRoundTrips) { net_testing::ExpectEveryMessageRoundTrips(Samples()); }

TEST(RelayWireTest, DecodersRefuseOtherTypesTruncationsAndTrailingBytes) {
  net_testing::ExpectDecodersRefuseOtherTypesTruncationsAndTrailingBytes(Samples());
  MessageType type{};
  // One byte is enough, as the type is the first byte of a message. The values lie outside and
  // between those in use, so a type added at one of them has to leave this list.
  for (uint8_t unknown : {0, 11, 31, 44, 255}) EXPECT_EQ(PeekType(Bytes{unknown}, type), DecodeError::UnknownType);
}

TEST(RelayWireTest, RefusesMalformedMessages) {
  // Starts from a valid message and changes one thing, so that each row breaks a single rule and
  // the error can only come from that.
  auto host = [](auto change) {
    Host h{"room", {{"a", 1}, {"b", 2}}, 2, true, true};
    change(h);
    return EncodeAny(h);
  };
  // Relies on the flags being the last byte of both messages it is used on. The bytes are taken by
  // value, so the caller's stay as they were.
  auto patchedLast = [](Bytes b, uint8_t value) {
    b.back() = value;
    return b;
  };
  Bytes otherMagic = EncodeAny(Handshake{});
  // Byte 0 is the type, so this flips one bit in the first byte of the magic.
  otherMagic[1] ^= 1;
  Bytes oversizedForward = EncodeAny(Forward{1, Bytes(kMaxPayloadBytes, 1)});
  // The total ends up one byte above the message limit, which tests the size of the whole message
  // apart from that of the payload.
  oversizedForward.resize(kMaxMessageBytes + 1);
  // Only the type of kind matters; its contents are not looked at, which is why the rows pass
  // default messages.
  struct Case {
    const char* name;
    Message kind;
    Bytes bytes;
    DecodeError expected;
  };
  // Encoders do not check their input, so most rows simply encode a bad value. As a rule a bad
  // single value gives OutOfRange, a length or count above its limit Oversized, and wrong order or
  // a repeated entry Inconsistent.
  const Case cases[] = {
      {"another magic", Handshake{}, otherMagic, DecodeError::OutOfRange},
      {"empty name", Host{}, host([](Host& h) { h.name = ""; }), DecodeError::OutOfRange},
      {"name too long", Host{}, host([](Host& h) { h.name = std::string(wire::kMaxSessionName + 1, 'n'); }),
       DecodeError::Oversized},
      {"control character in name", Host{}, host([](Host& h) { h.name = "a\nb"; }), DecodeError::OutOfRange},
      {"NUL in name", Join{}, EncodeAny(Join{std::string("a\0b", 3)}), DecodeError::OutOfRange},
      {"name flag not 0 or 1", Host{},
       [] {
         Bytes b = EncodeAny(Host{std::nullopt, {}, 2, true, true});
         // With the type in byte 0, byte 1 is the flag telling whether a name follows.
         b[1] = 2;
         return b;
       }(),
       DecodeError::OutOfRange},
      {"empty property name", Host{}, host([](Host& h) { h.properties[0].name = ""; }), DecodeError::OutOfRange},
      {"property name too long", Host{},
       host([](Host& h) { h.properties[1].name = std::string(wire::kMaxPropertyName + 1, 'p'); }),
       DecodeError::Oversized},
      {"properties out of order", Host{}, host([](Host& h) { std::swap(h.properties[0], h.properties[1]); }),
       DecodeError::Inconsistent},
      {"duplicate property", Host{}, host([](Host& h) { h.properties[1].name = "a"; }), DecodeError::Inconsistent},
      {"too many properties", Host{}, host([](Host& h) {
         h.properties.clear();
         // The loop includes its bound and so makes one property too many. Counting from 100 keeps
         // the names equally long and thus in order; "p10" would sort before "p9" and break
         // another rule as well.
         for (size_t i = 0; i <= wire::kMaxProperties; ++i) h.properties.push_back({"p" + std::to_string(100 + i), 0});
       }),
       DecodeError::Oversized},
      {"player limit 0", Host{}, host([](Host& h) { h.maxPlayers = 0; }), DecodeError::OutOfRange},
      {"player limit too high", HostOrJoin{}, EncodeAny(HostOrJoin{std::nullopt, {}, kMaxPlayerLimit + 1}),
       DecodeError::OutOfRange},
      {"unknown flag bits", Host{}, patchedLast(host([](Host&) {}), 0x04), DecodeError::OutOfRange},
      {"unknown update flag bits", UpdateSession{}, patchedLast(EncodeAny(UpdateSession{}), 0x83),
       DecodeError::OutOfRange},
      {"kick of peer 0", Kick{}, EncodeAny(Kick{0, 1}), DecodeError::OutOfRange},
      {"forward to peer 0", Forward{}, EncodeAny(Forward{0, {1}}), DecodeError::OutOfRange},
      {"forward above the size limit", Forward{}, oversizedForward, DecodeError::Oversized},
      {"payload above its limit", Forwarded{}, EncodeAny(Forwarded{1, Bytes(kMaxPayloadBytes + 1, 1)}),
       DecodeError::Oversized},
      {"ready with id 0", Ready{}, EncodeAny(Ready{0}), DecodeError::OutOfRange},
      {"text too long", Refused{}, EncodeAny(Refused{1, std::string(kMaxText + 1, 't')}), DecodeError::Oversized},
      {"joined with host 0", Joined{}, EncodeAny(Joined{0, SomeSession()}), DecodeError::OutOfRange},
      {"listed session without a name", SessionList{}, EncodeAny(SessionList{{SomeSession(""), SomeSession("b")}}),
       DecodeError::OutOfRange},
      {"hosting a session without a name", Hosting{}, EncodeAny(Hosting{SomeSession("")}), DecodeError::OutOfRange},
      {"round trip of peer 0", RoundTrips{}, EncodeAny(RoundTrips{{{0, 1000}}}), DecodeError::OutOfRange},
      {"round trip above its limit", RoundTrips{}, EncodeAny(RoundTrips{{{1, kMaxRoundTripMicroseconds + 1}}}),
       DecodeError::OutOfRange},
      {"round trips out of order", RoundTrips{}, EncodeAny(RoundTrips{{{3, 1}, {2, 1}}}), DecodeError::Inconsistent},
      {"round trip listed twice", RoundTrips{}, EncodeAny(RoundTrips{{{2, 1}, {2, 5}}}), DecodeError::Inconsistent},
      {"round trips of more peers than a session has", RoundTrips{},
       [] {
         RoundTrips m;
         // As many entries as a session has players is already one too many, because a host has no
         // round trip to itself. Ids start at 1 and ascend, so only the count is wrong.
         for (int32_t i = 1; i <= kMaxPlayerLimit; ++i) m.peers.push_back({static_cast<PeerId>(i), 1});
         return EncodeAny(m);
       }(),
       DecodeError::Oversized},
      {"update removing names out of order", SessionListUpdate{}, EncodeAny(SessionListUpdate{{"b", "a"}, {}}),
       DecodeError::Inconsistent},
      {"update changing a session twice", SessionListUpdate{},
       EncodeAny(SessionListUpdate{{}, {SomeSession("a"), SomeSession("a")}}), DecodeError::Inconsistent},
      {"update removing and changing one session", SessionListUpdate{},
       EncodeAny(SessionListUpdate{{"a"}, {SomeSession("a")}}), DecodeError::Inconsistent},
      {"update removing a name with a control character", SessionListUpdate{},
       EncodeAny(SessionListUpdate{{std::string("a\x01")}, {}}), DecodeError::OutOfRange},
      {"too many listed sessions", SessionList{},
       EncodeAny(SessionList{std::vector<SessionHeader>(kMaxListedSessions + 1, SomeSession("s"))}),
       DecodeError::Oversized},
  };
  // EXPECT lets the remaining rows run after a failure, and the name tells which one it was.
  for (const Case& c : cases) EXPECT_EQ(DecodeAs(c.kind, c.bytes), c.expected) << c.name;
}

TEST(RelayWireTest, AHandshakeOfAnotherVersionStillReadsItsVersion) {
  // A newer version may have fields we do not know. Decoding must still succeed despite the extra
  // bytes, so that the receiver can read the version and refuse by it.
  Bytes bytes = EncodeAny(Handshake{kMagic, kProtocolVersion + 1});
  bytes.insert(bytes.end(), {9, 9, 9});
  Handshake h;
  ASSERT_EQ(Decode(bytes, h), DecodeError::None);
  EXPECT_EQ(h.version, kProtocolVersion + 1);
  // Our own version has no room for more.
  Bytes ours = EncodeAny(Handshake{});
  ours.push_back(9);
  EXPECT_EQ(Decode(ours, h), DecodeError::TrailingBytes);
}

TEST(RelayWireTest, ForwardViewsPointIntoTheMessage) {
  const Bytes payload{4, 5, 6};
  Bytes bytes;
  // The message is written into a buffer the test keeps, because the view decoded below points
  // into it and is valid only as long as it.
  EncodeForward(77, payload, bytes);
  PeerId target = 0;
  std::span<const uint8_t> view;
  ASSERT_EQ(DecodeForward(bytes, target, view), DecodeError::None);
  EXPECT_EQ(target, 77u);
  EXPECT_EQ(Bytes(view.begin(), view.end()), payload);
  // Equal contents could also come from a copy. Equal end addresses prove that the view lies in
  // the message and reaches to its last byte.
  EXPECT_EQ(view.data() + view.size(), bytes.data() + bytes.size());
}

TEST(RelayWireFuzzTest, MutatedMessagesAreRefusedOrDecodeToSomethingThatReEncodes) {
  std::vector<Bytes> corpus;
  const std::vector<Sample> samples = Samples();
  for (const Sample& s : samples) corpus.push_back(EncodeAny(s.message));
  // A fixed seed makes a failure repeatable with the same standard library.
  std::mt19937 random(20261223);
  // The distribution includes both ends, hence n - 1; n must not be 0.
  auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  int decoded = 0;
  for (int iteration = 0; iteration < 20000; ++iteration) {
    // Works on a copy, so that mutations do not pile up in the corpus.
    Bytes data = corpus[below(corpus.size())];
    net_testing::Mutate(data, random, false);
    // Each mutated message goes to the decoder of each sample, not only its own. Types with two
    // samples are tried twice, so one Host that still decodes adds 2 to the count.
    for (const Sample& s : samples) {
      Message m;
      if (DecodeAs(s.message, data, m) != DecodeError::None) continue;
      ++decoded;
      Message again;
      // Whatever a decoder accepts must be a value that its encoder can write and that reads back
      // equal. Values are compared rather than bytes.
      ASSERT_EQ(DecodeAs(s.message, EncodeAny(m), again), DecodeError::None) << s.name;
      ASSERT_TRUE(again == m) << s.name;
    }
  }
  // The mutations are not all refused: the decoders were exercised past their first byte.
  EXPECT_GT(decoded, 100);
}

}  // namespace
