/*
 * Checks the wire codecs from the smallest unit up: byte messages, the variable-length and Rice
 * bit codes, whole snapshots, and remote-call arguments. Valid values are encoded, decoded and
 * compared. Malformed ones are mostly made by encoding a value past a limit, or by writing the
 * bits by hand where the encoder has no way to produce them, and each must give one exact
 * DecodeError. Snapshot tests pass the same baseline and previous frame to encoder and decoder,
 * since a delta means nothing without them. The samples and frames built near the top feed the
 * later tests, and a seeded mutation run at the end drives all the decoders together.
 */
#include "net/wire.h"

#include <gtest/gtest.h>

#include <limits>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <variant>

#include "codec_cases.h"
#include "net/bits.h"

namespace net::wire {
// GoogleTest finds this overload by argument-dependent lookup, so it has to sit in the namespace
// of DecodeError. Moved into the anonymous namespace below, it would no longer be found and
// failures would print without the error's name.
void PrintTo(DecodeError e, std::ostream* os) { *os << DecodeErrorName(e); }
}  // namespace net::wire

namespace {

using namespace net;
using namespace net::wire;
using Bytes = std::vector<uint8_t>;

// --- The byte-oriented messages, handled alike through a variant.

using Message = std::variant<Hello, Welcome, Refuse, Bye, SessionHeader, SceneLoaded, Input, Rpc, ReliableData>;

// One valid message with the type it should carry. The variant in `message` does double duty: it
// is the value to encode, and when handed to DecodeAs its alternative picks the decoder, as the
// mutation test at the end does.
struct Sample {
  const char* name;
  MessageType type;
  Message message;
};

// The refusal tests edit this header by position, so its shape matters. The properties stand in
// ascending name order with "difficulty" first, at least two are needed for the swap and duplicate
// cases, and the two flags end up in the last encoded byte, which one case overwrites.
SessionHeader SomeSession() { return {"Deep Mine", {{"difficulty", 3}, {"map", -7}, {"mode", 1}}, 2, 4, true, false}; }

// The list pairs full messages with their emptiest forms, such as a Hello without a token or an
// Input that only acknowledges, so that zero lengths and counts are coded too. The mutation test
// also draws its starting bytes from here, so a new message type added to this list is covered in
// both places.
std::vector<Sample> Samples() {
  return {
      {"Hello", MessageType::Hello, Hello{kProtocolVersion, 0xDEADBEEF, {1, 2, 3, 250}}},
      {"HelloNoToken", MessageType::Hello, Hello{7, 0, {}}},
      {"Welcome", MessageType::Welcome, Welcome{2, 123456, SomeSession()}},
      {"Refuse", MessageType::Refuse, Refuse{static_cast<int32_t>(ShutdownReason::GameIsFull)}},
      {"Bye", MessageType::Bye, Bye{-5}},
      {"SessionInfo", MessageType::SessionInfo, SomeSession()},
      {"SessionInfoEmpty", MessageType::SessionInfo, SessionHeader{}},
      {"SceneLoaded", MessageType::SceneLoaded, SceneLoaded{0xFFFFFFFF}},
      {"Input", MessageType::Input, Input{99, 104, 0xA5C3, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}}},
      {"InputAckOnly", MessageType::Input, Input{99, 0, 0, {}}},
      {"Rpc", MessageType::Rpc, Rpc{SceneObjectId(1, 4), 2, 7, 3, {9, 8, 7, 6}}},
      {"ReliableData", MessageType::ReliableData, ReliableData{0, 2, Bytes(300, 0xAB)}},
  };
}

using net_testing::DecodeAs;
using net_testing::EncodeAny;

TEST(WireMessageTest, EveryMessageRoundTrips) { net_testing::ExpectEveryMessageRoundTrips(Samples()); }

TEST(WireMessageTest, DecodersRefuseOtherTypesTruncationsAndTrailingBytes) {
  net_testing::ExpectDecodersRefuseOtherTypesTruncationsAndTrailingBytes(Samples(), [](std::span<const uint8_t> bytes) {
    // Null frames are enough here because the type must be judged before any baseline is looked
    // up. A decoder that checked in the other order could answer UnknownBaseline instead of
    // UnknownType.
    SnapshotFrame frame;
    Tick ack = 0;
    EXPECT_EQ(DecodeSnapshot(bytes, nullptr, nullptr, frame, ack), DecodeError::UnknownType);
  });
  // An empty message counts as an unknown type rather than a truncated one, and 0 and 11 are type
  // bytes with no message behind them. The truncation loops further down rely on the same answer
  // for length zero.
  MessageType type{};
  EXPECT_EQ(PeekType(Bytes{}, type), DecodeError::UnknownType);
  EXPECT_EQ(PeekType(Bytes{0}, type), DecodeError::UnknownType);
  EXPECT_EQ(PeekType(Bytes{11}, type), DecodeError::UnknownType);
}

TEST(WireMessageTest, RefusesMalformedMessages) {
  // Changes one thing in a valid header and then encodes it. This works because the encoder writes
  // values past the limits as they are, leaving the refusal to the decoder, and it keeps
  // everything else in the message valid so that the expected error has a single cause.
  auto session = [](auto change) {
    SessionHeader h = SomeSession();
    change(h);
    return EncodeAny(h);
  };
  // Overwrites one byte of an encoded message; `at` throws if the offset lies outside it, so a
  // changed layout cannot turn a case into a silent no-op.
  auto patched = [](Bytes b, size_t at, uint8_t value) {
    b.at(at) = value;
    return b;
  };
  const Bytes header = EncodeAny(SomeSession());
  struct Case {
    const char* name;
    Message kind;
    Bytes bytes;
    DecodeError expected;
  };
  // The two hand-written Hello messages have the type byte and six bytes of fixed fields before
  // the length. In a five-byte varint the last byte supplies bits 28 and up, so 0x0F is the most
  // that fits in 32 bits, and 0x1F also sets bit 32. For the unknown flags, 0x07 sets a third bit
  // where the header has two flags. For the input records, a newest tick of 1 with three records
  // would reach ticks 1, 0 and -1.
  const Case cases[] = {
      {"token too long", Hello{}, EncodeAny(Hello{1, 0, Bytes(kMaxTokenBytes + 1, 1)}), DecodeError::Oversized},
      {"length varint of six bytes",
       Hello{},
       {1, 1, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
       DecodeError::OutOfRange},
      {"length varint above 32 bits",
       Hello{},
       {1, 1, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F},
       DecodeError::OutOfRange},
      {"message above the size limit", ReliableData{}, Bytes(kMaxMessageBytes + 1, 9), DecodeError::Oversized},
      {"negative slot", Welcome{}, EncodeAny(Welcome{-1, 1, SomeSession()}), DecodeError::OutOfRange},
      {"session name too long", SessionHeader{},
       session([](SessionHeader& h) { h.name.assign(kMaxSessionName + 1, 'n'); }), DecodeError::Oversized},
      {"NUL in session name", SessionHeader{}, session([](SessionHeader& h) { h.name = std::string("a\0b", 3); }),
       DecodeError::OutOfRange},
      {"too many properties", SessionHeader{}, session([](SessionHeader& h) {
         // The old properties go first, so that the count is the one thing wrong with this header.
         h.properties.clear();
         // Running to `<=` gives one property more than allowed. Counting from 100 gives names of
         // equal length, so p100, p101 and on sort as text in the same order as the numbers; names
         // such as p9 and p10 would break the required order and could be refused as Inconsistent
         // instead.
         for (size_t i = 0; i <= kMaxProperties; ++i) h.properties.push_back({"p" + std::to_string(100 + i), 0});
       }),
       DecodeError::Oversized},
      {"property name too long", SessionHeader{},
       session([](SessionHeader& h) { h.properties[0].name.assign(kMaxPropertyName + 1, 'a'); }),
       DecodeError::Oversized},
      {"NUL in property name", SessionHeader{},
       session([](SessionHeader& h) { h.properties[0].name = std::string("\0", 1); }), DecodeError::OutOfRange},
      {"properties out of order", SessionHeader{},
       session([](SessionHeader& h) { std::swap(h.properties[0], h.properties[1]); }), DecodeError::Inconsistent},
      {"duplicate property", SessionHeader{}, session([](SessionHeader& h) { h.properties[1].name = "difficulty"; }),
       DecodeError::Inconsistent},
      {"negative player count", SessionHeader{}, session([](SessionHeader& h) { h.playerCount = -1; }),
       DecodeError::OutOfRange},
      {"unknown flag bits", SessionHeader{}, patched(header, header.size() - 1, 0x07), DecodeError::OutOfRange},
      {"too many input records", Input{},
       EncodeAny(Input{0, 100, 0, std::vector<Bytes>(kMaxInputRedundancy + 1, Bytes(4))}), DecodeError::Oversized},
      {"input record too large", Input{}, EncodeAny(Input{0, 100, 0, {Bytes(kMaxInputBytes + 1)}}),
       DecodeError::Oversized},
      {"input records before tick 0", Input{}, EncodeAny(Input{0, 1, 0, {Bytes(2), Bytes(2), Bytes(2)}}),
       DecodeError::OutOfRange},
      {"rpc arguments too long", Rpc{}, EncodeAny(Rpc{1, 0, 0, -1, Bytes(kMaxRpcArgBytes + 1)}),
       DecodeError::Oversized},
      {"reliable data too long", ReliableData{}, EncodeAny(ReliableData{0, 1, Bytes(kMaxReliableData + 1)}),
       DecodeError::Oversized},
  };
  // `kind` is a default-made message whose alternative says which decoder should read the bytes.
  // The loop uses EXPECT, so one wrong case does not hide the ones after it.
  for (const Case& c : cases) EXPECT_EQ(DecodeAs(c.kind, c.bytes), c.expected) << c.name;
}

TEST(WireMessageTest, InputRecordsOfUnequalSizeArePaddedToTheLongest) {
  Input in{5, 10, 300, {{1, 2, 3}, {4}}};
  Input out;
  ASSERT_EQ(Decode(EncodeAny(in), out), DecodeError::None);
  // The original length of a shorter record is lost: {4} comes back as {4, 0, 0}. Whoever reads a
  // record must therefore accept zero bytes after its own data.
  EXPECT_EQ(out.inputs, (std::vector<Bytes>{{1, 2, 3}, {4, 0, 0}}));
}

// --- The bit codes the snapshot is made of.

TEST(BitCodeTest, VarCodesRoundTripAtEveryClassEdge) {
  struct Code {
    const char* name;
    const bits::VarCode& code;
  };
  const Code codes[] = {{"small", bits::kSmallCode}, {"id gap", bits::kIdGapCode}, {"tick", bits::kTickCode}};
  for (const Code& c : codes) {
    SCOPED_TRACE(c.name);
    // Zero and the two largest values cover the ends of the range, which the loop below does not
    // reach.
    std::vector<uint32_t> values = {0, 1, UINT32_MAX, UINT32_MAX - 1};
    // For each width this adds the largest value that fits and the smallest that does not, such as
    // 7 and 8 for width 3, because an off-by-one in a size class shows up there. It stops at 31
    // since shifting a 32-bit value by 32 is undefined.
    for (int width = 1; width < 32; ++width) {
      values.push_back((1u << width) - 1);
      values.push_back(1u << width);
    }
    Bytes out;
    size_t bitCount = 0;
    {
      // The writer lives in its own block so that it is finished, with its last partial byte
      // written, before the size of `out` is checked and the reader starts.
      bits::BitWriter w(out);
      for (uint32_t v : values) {
        bits::WriteVar(w, v, c.code);
        bitCount += static_cast<size_t>(c.code.Bits(v));
      }
    }
    // Ties the cost that Bits() reports to what WriteVar really writes, rounded up to whole bytes:
    // 13 bits take 2 bytes. Code that picks the cheaper of two forms by Bits() would choose
    // wrongly if the two disagreed.
    EXPECT_EQ(out.size(), (bitCount + 7) / 8);
    bits::BitReader r(out);
    for (uint32_t v : values) EXPECT_EQ(bits::ReadVar(r, c.code), v);
    // Up to seven padding bits may be left in the last byte, and the reader must still report the
    // end.
    EXPECT_TRUE(r.AtEnd());
  }
  EXPECT_EQ(bits::kIdGapCode.Bits(0), 1);  // the next object's id
}

// Rice-coded sequences: the reader's context follows the writer's value by value, whatever the values.
TEST(BitCodeTest, RiceCodesRoundTripWithBothContextsInStep) {
  std::vector<uint32_t> edges;
  // At k 0 this gives 1 and 0, at k 31 it gives 0x80000000 and 0x7FFFFFFF, so the sequence sweeps
  // through all the widths and forces the context to keep adapting upwards.
  for (int k = 0; k < 32; ++k) {
    edges.push_back(1u << k);
    edges.push_back((1u << k) - 1);
  }
  std::vector<uint32_t> geometric(200);
  std::mt19937 random(3);
  // With p at 0.02 the mean is 49, a spread of mostly small values with a long tail, which is the
  // kind of data a Rice code suits. The seed is fixed, so the bit counts are the same from run to
  // run with a given library.
  for (uint32_t& v : geometric) v = static_cast<uint32_t>(std::geometric_distribution<>(0.02)(random));
  struct Case {
    const char* name;
    std::vector<uint32_t> values;
  };
  const Case cases[] = {
      {"zeros", std::vector<uint32_t>(80, 0)},
      {"largest", std::vector<uint32_t>(40, UINT32_MAX)},
      {"small then huge then small", {1, 2, 1, 3, 0x80000000u, UINT32_MAX, 2, 1, 0, 0, 5}},
      {"alternating extremes", {0, UINT32_MAX, 0, UINT32_MAX, 1, UINT32_MAX - 1}},
      {"powers of two and one below", edges},
      {"geometric", geometric},
  };
  for (const Case& c : cases) {
    for (int startK : {0, 4, 14, bits::RiceContext::kMaxK}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", k starting at " << startK);
      bits::RiceContext writing = bits::RiceContext::Start(startK);
      // The reader's context must start as a copy of the writer's, taken before the first value.
      // The stream carries no k, so a different start would make the very first value read
      // wrongly.
      bits::RiceContext reading = writing;
      Bytes out;
      size_t bitCount = 0;
      std::vector<int> ks;
      {
        bits::BitWriter w(out);
        for (uint32_t v : c.values) {
          // The length is asked for before the write, because WriteRice also adds the value to the
          // context and may move k, after which Bits() would answer for the next value.
          const int length = writing.Bits(v);
          // Bounds the cost of any single value. A plain Rice code at k 0 spells the quotient in
          // unary, so UINT32_MAX would take billions of bits; the code must switch to a bounded
          // form well before that.
          EXPECT_LE(length, 49);
          bitCount += static_cast<size_t>(length);
          bits::WriteRice(w, v, writing);
          ks.push_back(writing.K());
        }
      }
      EXPECT_EQ(out.size(), (bitCount + 7) / 8);
      bits::BitReader r(out);
      for (size_t i = 0; i < c.values.size(); ++i) {
        ASSERT_EQ(bits::ReadRice(r, reading), c.values[i]) << "value " << i;
        ASSERT_EQ(reading.K(), ks[i]) << "value " << i;
      }
      EXPECT_TRUE(r.AtEnd());
      // Equal k values are not proof enough: two contexts can agree on k while their sums differ
      // and then part some values later. Comparing sum and count shows that the states themselves
      // match.
      EXPECT_EQ(reading.sum, writing.sum);
      EXPECT_EQ(reading.count, writing.count);

      // Cut anywhere, the values before the cut still read and the one across it fails the reader.
      for (size_t length = 0; length < out.size(); ++length) {
        // Each cut drops at least the last byte. Since `out` has no spare bytes, that byte holds
        // at least one real bit, so some value must always fail, even when the cut removes little
        // more than padding.
        bits::BitReader cut{std::span<const uint8_t>(out).first(length)};
        bits::RiceContext context = bits::RiceContext::Start(startK);
        size_t read = 0;
        for (uint32_t v : c.values) {
          const uint32_t got = bits::ReadRice(cut, context);
          // The failure is tested before the value, as the number returned by a failed read means
          // nothing.
          if (cut.Failed()) break;
          ASSERT_EQ(got, v) << "value " << read << " of a cut at " << length;
          ++read;
        }
        EXPECT_TRUE(cut.Failed()) << "cut at " << length;
        EXPECT_LT(read, c.values.size());
      }
    }
  }
}

// k follows the mean of what a context carried: values of a like size cost about their width, and a
// lone outlier among them changes little.
TEST(BitCodeTest, RiceParameterFollowsTheValuesOfItsContext) {
  struct Case {
    uint32_t value;
    int k;  // after many values of that size
  };
  // For 40 and 1000 the settled k is the largest power of two not above the mean: 32 gives 5 and
  // 512 gives 9. The exact power 1 << 20 settles just below, at 19, and the largest value stops at
  // 24 however wide it is.
  const Case cases[] = {{0, 0}, {1, 0}, {3, 1}, {40, 5}, {1000, 9}, {1u << 20, 19}, {UINT32_MAX, 24}};
  for (const Case& c : cases) {
    for (int startK : {0, 14, 24}) {
      SCOPED_TRACE(::testing::Message() << c.value << ", k starting at " << startK);
      bits::RiceContext context = bits::RiceContext::Start(startK);
      // A hundred values are enough to outweigh the starting guess, so all three starts must reach
      // the same k.
      for (int i = 0; i < 100; ++i) context.Add(c.value);
      EXPECT_EQ(context.K(), c.k);
      // And back down once the values shrink.
      for (int i = 0; i < 1000; ++i) context.Add(1);
      EXPECT_EQ(context.K(), 0);
    }
  }
  bits::RiceContext context = bits::kPredictedStart;
  for (int i = 0; i < 20; ++i) context.Add(40);
  context.Add(40000);
  // One value a thousand times the usual size may raise k by about one step. The cost of a 40 does
  // not suffer: at k 5 it is two unary bits and five low bits, at k 6 one and six, 7 bits both
  // ways.
  EXPECT_LE(context.K(), 6);
  EXPECT_EQ(context.Bits(40), 7);
}

// --- Snapshots.

ObjectState Object(NetId id, std::string templateName, int32_t authority, std::vector<int32_t> words) {
  return {id, std::move(templateName), authority, std::move(words)};
}

// Words rise in steps of 1000 from `from`, so neighbours differ clearly and a word decoded into
// the wrong index is noticed.
std::vector<int32_t> Counting(size_t n, int32_t from) {
  std::vector<int32_t> words(n);
  for (size_t i = 0; i < n; ++i) words[i] = from + static_cast<int32_t>(i) * 1000;
  return words;
}

// Holds a baseline and a later `current` in which each object shows a different kind of change, so
// one round trip covers them together. Objects must stay in ascending id order, because the codec
// writes ids as gaps from the one before. Tests may edit both frames, as each test gets a fresh
// fixture.
class SnapshotCodecTest : public ::testing::Test {
 protected:
  SnapshotCodecTest() {
    baseline.tick = 100;
    baseline.activeScene = 1;
    baseline.sceneSequence = 2;
    baseline.playerCount = 2;
    baseline.objects = {
        Object(1, "Monster", -1, Counting(16, -5000)),
        Object(2, "Player", 1, Counting(12, 7)),
        Object(3, "Crate", -1, {4, 5}),
        Object(5, "Monster", -1, Counting(16, 300)),
        Object(6, "Ore", -1, {1, 2, 3}),
        Object(7, "Boss", -1, Counting(200, 0)),
        Object(8, "Turret", -1, {INT32_MIN, INT32_MAX, 0}),
        Object(SceneObjectId(1, 0), "", -1, {10, 20, 30}),
    };
    // The edits below use the baseline's positions, 0 for id 1 up to 7 for the scene object.
    // Anything that adds or removes objects has to come after them, or the indexes point at other
    // objects.
    current = baseline;
    current.tick = 103;
    current.activeScene = 2;
    current.sceneSequence = 3;
    current.open = false;
    auto& o = current.objects;
    // The eight even words change by -200 up to 318 and none of them by zero, so exactly eight
    // words count as changed. Older() relies on these same words.
    for (size_t i = 0; i < 16; i += 2) o[0].words[i] += static_cast<int32_t>(i * 37) - 200;  // mask
    o[1].inputAuthority = 2;                                                                 // authority only
    o[4] = Object(6, "GoldOre", -1, {1, 2, 3, 4});                                           // replaced
    o[5].words[150] = -1;                                                                    // one of 200
    // Deltas are taken modulo 2^32: going from INT32_MIN to INT32_MAX is a step of -1, and the
    // reverse a step of +1. Plain signed subtraction would overflow here.
    o[6].words = {INT32_MAX, INT32_MIN, -1};                                                 // wrapping deltas
    o[7].words[2] = 31;
    o.erase(o.begin() + 2);                                              // despawn 3
    // With id 3 gone, position 2 lies between ids 2 and 5, which is where id 4 belongs.
    o.insert(o.begin() + 2, Object(4, "Monster", 1, Counting(16, 40)));  // spawn 4
    // Scene object ids are larger than 0x7FFFFFFF, so the largest ordinary id goes just before the
    // last entry and not at the end.
    o.insert(o.end() - 1, Object(0x7FFFFFFF, "Projectile", -1, {}));     // spawn, no words
  }

  // Mind the argument order: `previous` comes last here but third in EncodeSnapshot. The defaults
  // give a plain delta, or a full snapshot when `base` is null.
  Bytes Encoded(const SnapshotFrame& frame, const SnapshotFrame* base, Tick ack = 0,
                const SnapshotFrame* previous = nullptr) const {
    Bytes out;
    EncodeSnapshot(frame, base, previous, ack, out);
    return out;
  }

  DecodeError Decoded(std::span<const uint8_t> data, const SnapshotFrame* base,
                      const SnapshotFrame* previous = nullptr) const {
    SnapshotFrame out;
    Tick ack = 0;
    return DecodeSnapshot(data, base, previous, out, ack);
  }

  // An older frame than the baseline: object 1 moves linearly through it, the baseline and `current`;
  // Boss is missing, the scene object has another template, Turret's extrapolation leaves the int32 range.
  SnapshotFrame Older() const {
    SnapshotFrame f = baseline;
    f.tick = 97;
    // Sets each word to baseline - (current - baseline). The ticks 97, 100 and 103 are evenly
    // spaced, so continuing that motion lands exactly on `current` and leaves a residual of zero.
    for (size_t i = 0; i < 16; i += 2)
      f.objects[0].words[i] = 2 * baseline.objects[0].words[i] - current.objects[0].words[i];
    // From 0 at tick 97 to INT32_MIN at tick 100, the line continues to twice INT32_MIN at tick
    // 103, so the prediction has to be clamped, and the same happens at the upper end for the
    // second word.
    f.objects[6].words = {0, 0, 0};
    f.objects[7].templateName = "Lever";
    // Boss is removed last since this shifts the objects behind it, which the two lines above
    // address by index.
    f.objects.erase(f.objects.begin() + 5);
    return f;
  }

  SnapshotFrame baseline;
  SnapshotFrame current;
};

TEST_F(SnapshotCodecTest, DeltaReproducesTheCurrentFrame) {
  const Bytes bytes = Encoded(current, &baseline, 105);
  Tick baselineTick = 0;
  // Starts at 1 so that the zero expected below must have been written by the call and cannot be
  // left over from the initial value.
  Tick previousTick = 1;
  Tick tick = 0;
  ASSERT_EQ(PeekSnapshotBaseline(bytes, baselineTick, previousTick, tick), DecodeError::None);
  EXPECT_EQ(baselineTick, 100u);
  EXPECT_EQ(previousTick, 0u);
  EXPECT_EQ(tick, 103u);

  // A previous frame the message does not name is ignored.
  const SnapshotFrame older = Older();
  for (const SnapshotFrame* previous : std::initializer_list<const SnapshotFrame*>{nullptr, &older}) {
    SnapshotFrame out;
    Tick ack = 0;
    ASSERT_EQ(DecodeSnapshot(bytes, &baseline, previous, out, ack), DecodeError::None);
    EXPECT_EQ(out, current);
    EXPECT_EQ(ack, 105u);
  }

  // Decoding over the baseline itself.
  SnapshotFrame inPlace = baseline;
  Tick ack = 0;
  // Output and baseline are the same object here. The decoder must not overwrite baseline data
  // that it still has to read, or clear the output before it is done.
  ASSERT_EQ(DecodeSnapshot(bytes, &inPlace, nullptr, inPlace, ack), DecodeError::None);
  EXPECT_EQ(inPlace, current);
}

TEST_F(SnapshotCodecTest, DeltaWithAPreviousFrameReproducesTheCurrentFrame) {
  const SnapshotFrame older = Older();
  const Bytes bytes = Encoded(current, &baseline, 105, &older);
  Tick baselineTick = 0;
  Tick previousTick = 0;
  Tick tick = 0;
  ASSERT_EQ(PeekSnapshotBaseline(bytes, baselineTick, previousTick, tick), DecodeError::None);
  EXPECT_EQ(baselineTick, 100u);
  EXPECT_EQ(previousTick, 97u);
  EXPECT_EQ(tick, 103u);

  SnapshotFrame out;
  Tick ack = 0;
  ASSERT_EQ(DecodeSnapshot(bytes, &baseline, &older, out, ack), DecodeError::None);
  EXPECT_EQ(out, current);
  EXPECT_EQ(ack, 105u);
  // Object 1's eight words are predicted exactly: four bits or more saved on each.
  EXPECT_LE(bytes.size() + 4, Encoded(current, &baseline, 105).size());

  // Decoding over the baseline and over the previous frame.
  for (bool overPrevious : {false, true}) {
    // Both frames are copied anew for each round, because decoding replaces one of them and the
    // next round needs it intact.
    SnapshotFrame base = baseline;
    SnapshotFrame previous = older;
    SnapshotFrame& target = overPrevious ? previous : base;
    ASSERT_EQ(DecodeSnapshot(bytes, &base, &previous, target, ack), DecodeError::None);
    EXPECT_EQ(target, current);
  }
}

TEST_F(SnapshotCodecTest, APreviousFrameNotOlderThanTheBaselineIsLeftOut) {
  // The baseline is moved up so that a previous frame can be one tick too old and still have a
  // tick above zero: tooOld lands on tick 9. Otherwise the span case would also be a tick 0 case.
  baseline.tick = kMaxPredictionSpan + 10;
  current.tick = baseline.tick + 3;
  SnapshotFrame same = Older();
  same.tick = baseline.tick;
  SnapshotFrame newer = Older();
  newer.tick = baseline.tick + 1;
  SnapshotFrame zero = Older();
  zero.tick = 0;
  SnapshotFrame tooOld = Older();
  tooOld.tick = baseline.tick - kMaxPredictionSpan - 1;
  SnapshotFrame farBase = baseline;
  // `current` is at kMaxPredictionSpan + 13, which is kMaxPredictionSpan + 8 ahead of tick 5,
  // while the one tick between farPrevious and farBase is fine. This isolates the limit on looking
  // ahead.
  farBase.tick = 5;  // current is more than kMaxPredictionSpan ahead of it
  SnapshotFrame farPrevious = Older();
  farPrevious.tick = 4;
  struct Case {
    const char* name;
    const SnapshotFrame* base;
    const SnapshotFrame* previous;
  };
  const Case cases[] = {
      {"no baseline", nullptr, &same},         {"same tick", &baseline, &same},
      {"newer", &baseline, &newer},            {"tick 0", &baseline, &zero},
      {"span too long", &baseline, &tooOld},   {"too far ahead", &farBase, &farPrevious},
  };
  for (const Case& c : cases) {
    const Bytes bytes = Encoded(current, c.base, 0, c.previous);
    // Identical bytes show that the encoder drops an unusable previous frame altogether instead of
    // naming one the decoder would refuse. The caller may thus pass whatever older frame it holds.
    EXPECT_EQ(bytes, Encoded(current, c.base)) << c.name;
    EXPECT_EQ(Decoded(bytes, c.base, c.previous), DecodeError::None) << c.name;
  }
}

TEST_F(SnapshotCodecTest, FullSnapshotNeedsNoBaseline) {
  const Bytes bytes = Encoded(current, nullptr, 90);
  Tick baselineTick = 1;
  Tick previousTick = 1;
  Tick tick = 0;
  ASSERT_EQ(PeekSnapshotBaseline(bytes, baselineTick, previousTick, tick), DecodeError::None);
  EXPECT_EQ(baselineTick, 0u);
  EXPECT_EQ(previousTick, 0u);
  // A receiver may offer a baseline although the message is full. It must be ignored, and the
  // result must be the same as with none.
  for (const SnapshotFrame* base : std::initializer_list<const SnapshotFrame*>{nullptr, &baseline}) {
    SnapshotFrame out;
    Tick ack = 0;
    ASSERT_EQ(DecodeSnapshot(bytes, base, nullptr, out, ack), DecodeError::None);
    EXPECT_EQ(out, current);
    EXPECT_EQ(ack, 90u);
  }
  // A frame of tick 0 cannot be named as a baseline: encoded in full.
  SnapshotFrame zero = baseline;
  zero.tick = 0;
  // A baseline tick of 0 is how the peek reports a full snapshot, so a real frame of tick 0 cannot
  // serve as a baseline. The encoder has to fall back to the full form.
  ASSERT_EQ(PeekSnapshotBaseline(Encoded(current, &zero), baselineTick, previousTick, tick), DecodeError::None);
  EXPECT_EQ(baselineTick, 0u);
}

TEST_F(SnapshotCodecTest, IdleSnapshotIsAFewBytes) {
  SnapshotFrame later = baseline;
  later.tick = 216000;  // an hour in
  // `later` was copied before this line, so the frames differ in their tick alone. The large ticks
  // matter: they are the costliest part left once no object has changed.
  baseline.tick = later.tick - 3;
  const Bytes bytes = Encoded(later, &baseline, later.tick + 2);
  // The type byte and the check take three bytes, leaving seven for the tick, the distance to the
  // baseline, the flags, the input acknowledgement and a change count of zero.
  EXPECT_LE(bytes.size(), 10u);  // two of them the baseline check
  SnapshotFrame out;
  Tick ack = 0;
  ASSERT_EQ(DecodeSnapshot(bytes, &baseline, nullptr, out, ack), DecodeError::None);
  EXPECT_EQ(out, later);
  EXPECT_EQ(ack, later.tick + 2);
}

TEST_F(SnapshotCodecTest, UnchangedObjectsAndWordsCostNothing) {
  // Object 5 changes one word, once among many unchanged objects and once alone.
  SnapshotFrame many = baseline;
  many.tick = 101;
  many.objects[3].words[4] += 250;
  // The lone-object baseline copies the scene fields and the tick, so both messages have headers
  // of the same size. The gap is the same too: unchanged objects are not written, so id 5 is a gap
  // of 4 in either message.
  SnapshotFrame aloneBase;
  aloneBase.tick = baseline.tick;
  aloneBase.activeScene = baseline.activeScene;
  aloneBase.sceneSequence = baseline.sceneSequence;
  aloneBase.playerCount = baseline.playerCount;
  aloneBase.objects = {baseline.objects[3]};
  SnapshotFrame alone = aloneBase;
  alone.tick = 101;
  alone.objects[0].words[4] += 250;
  EXPECT_EQ(Encoded(many, &baseline).size(), Encoded(alone, &aloneBase).size());

  // One changed word out of 200 costs a few bytes, not a 200-bit mask.
  SnapshotFrame idle = baseline;
  idle.tick = 101;
  SnapshotFrame one = idle;
  one.objects[5].words[199] += 3;
  // A mask over 200 words would take 25 bytes. Five extra bytes are enough only if the one changed
  // word is written as an index.
  EXPECT_LE(Encoded(one, &baseline).size(), Encoded(idle, &baseline).size() + 5);
}

TEST(SnapshotChangedSetTest, UpdatesRepeatingTheChangedWordsOfTheirWordCountCostOneBitForThem) {
  // Objects of 16 and 12 words alternate; each changes words 0, 3, 5 and 9 by one, object 20 words 1 and 2.
  SnapshotFrame base;
  base.tick = 10;
  for (NetId id = 1; id <= 40; ++id)
    base.objects.push_back(Object(id, id % 2 ? "Monster" : "Player", -1, Counting(id % 2 ? 16 : 12, 0)));
  SnapshotFrame now = base;
  now.tick = 12;
  for (ObjectState& o : now.objects) {
    if (o.id == 20) {
      // Object 20 has 12 words, so it interrupts the repeated set for that word count. Object 22
      // must then spell its set out again, while the 16-word objects go on repeating theirs.
      o.words[1] += 1;
      o.words[2] -= 1;
      continue;
    }
    for (size_t i : {0, 3, 5, 9}) o.words[i] += 1;
  }
  Bytes bytes;
  EncodeSnapshot(now, &base, nullptr, 0, bytes);
  SnapshotFrame out;
  Tick ack = 0;
  ASSERT_EQ(DecodeSnapshot(bytes, &base, nullptr, out, ack), DecodeError::None);
  EXPECT_EQ(out, now);
  // A repeated set: gap 5, kind 1, authority 1, same set 1, four residuals of 5 bits. The first of each word
  // count, object 20 and the one after it write their set too.
  const size_t repeated = 5 + 1 + 1 + 1 + 4 * 5;
  // A repeated update comes to 28 bits, so 40 of them make 1120. Objects 1, 2, 20 and 22 write
  // their set and get 18 bits more each, and 64 bits are for the header: 1256 bits, or 157 bytes.
  EXPECT_LE(bytes.size() * 8, 40 * repeated + 4 * 18 + 64);
}

// Crafted messages, written field by field in the snapshot's bit layout.
// A snapshot message by hand; `checked` (and `checkedPrevious`) give the baseline check it carries.
Bytes Craft(const std::function<void(bits::BitWriter&)>& body, Tick tick = 50, uint32_t baselineDelta = 0,
            std::optional<uint32_t> previousSpan = std::nullopt, const SnapshotFrame* checked = nullptr,
            const SnapshotFrame* checkedPrevious = nullptr) {
  // Writes a header with unchanged scene fields and no acknowledgement, then hands over to `body`,
  // which must begin with the change count. Without `checked` the check is sent as zero, which
  // does for messages that must be refused before the check is compared. `previousSpan` has no
  // effect unless there is a baseline.
  Bytes out;
  bits::BitWriter w(out);
  w.Write(static_cast<uint8_t>(MessageType::Snapshot), 8);
  bits::WriteVar(w, tick, bits::kTickCode);
  w.WriteBit(baselineDelta != 0);
  if (baselineDelta != 0) {
    bits::WriteVar(w, baselineDelta, bits::kSmallCode);
    w.WriteBit(previousSpan.has_value());
    if (previousSpan) bits::WriteVar(w, *previousSpan, bits::kSmallCode);
    w.Write(checked ? SnapshotBaselineCheck(*checked, checkedPrevious) : 0u, 16);
  }
  w.WriteBit(false);  // scene fields unchanged
  w.WriteBit(false);  // no input ack
  body(w);
  // `w` is still alive when `out` is returned, so the last partial byte has to be pushed out here
  // and cannot wait for the writer's end.
  w.Flush();
  return out;
}

// The gap counts the ids skipped since the last object written, starting from 0: a first gap of 0
// is id 1 and a first gap of 3 is id 4.
void Gap(bits::BitWriter& w, uint32_t gap) { bits::WriteVar(w, gap, bits::kIdGapCode); }

// A word in a fresh context (the first of its layout and index in the message).
void FirstWord(bits::BitWriter& w, uint32_t code, bits::RiceContext start) { bits::WriteRice(w, code, start); }

// A spawn up to its word count; the words' encoding follows.
void SpawnHeader(bits::BitWriter& w, uint32_t gap, uint32_t words) {
  Gap(w, gap);
  // Write sends the lowest bit first, so 0b011 goes out as 1, 1, 0. The kinds form a prefix code:
  // 0 is an update with the same authority, 1 0 a despawn and 1 1 0 a spawn.
  w.Write(0b011, 3);
  w.WriteBit(false);                       // name spelled out:
  bits::WriteVar(w, 0, bits::kSmallCode);  // no template
  // ZigZag folds signed values into small unsigned ones, so -1 becomes 1 and stays cheap, where
  // its plain 32-bit pattern would be the largest value there is.
  bits::WriteVar(w, bits::ZigZag(-1), bits::kSmallCode);
  bits::WriteVar(w, words, bits::kSmallCode);
}

void Spawn(bits::BitWriter& w, uint32_t gap, uint32_t words) {
  SpawnHeader(w, gap, words);
  w.WriteBit(false);  // dense words
  // FirstWord takes its context by value, so each word is coded from the starting state. That
  // matches the decoder because each word index has its own context.
  for (uint32_t i = 0; i < words; ++i) FirstWord(w, 0, bits::kSpawnStart);
}

TEST_F(SnapshotCodecTest, RefusesMalformedSnapshots) {
  const Bytes delta = Encoded(current, &baseline, 7);
  const Bytes full = Encoded(current, nullptr);
  // Gives the baseline without one object but with the same tick, so that only the check, and not
  // the tick, can tell it from the real one.
  auto without = [&](NetId id) {
    SnapshotFrame f = baseline;
    std::erase_if(f.objects, [&](const ObjectState& o) { return o.id == id; });
    return f;
  };
  SnapshotFrame withSpawned = baseline;
  withSpawned.objects.insert(withSpawned.objects.begin() + 3, Object(4, "Monster", 1, Counting(16, 40)));
  SnapshotFrame otherTick = baseline;
  otherTick.tick = 99;
  // Starts from a small valid frame, so the change made is the single reason for refusal, and
  // encodes it in full, which needs no baseline.
  auto fullOf = [&](auto change) {
    SnapshotFrame f;
    f.tick = 10;
    f.objects = {Object(1, "Monster", -1, {1, 2})};
    change(f);
    return Encoded(f, nullptr);
  };
  // The baseline for the crafted updates: id 1 with three words at tick 49, one tick before
  // Craft's default of 50. Valid word indexes are therefore 0 to 2.
  const SnapshotFrame noWords = [] {
    SnapshotFrame f;
    f.tick = 49;
    f.objects = {Object(1, "", -1, {1, 2, 3})};
    return f;
  }();
  // The encoder already padded the message to a whole byte, so another byte is surplus even when
  // it is zero.
  auto trailing = delta;
  trailing.push_back(0);

  struct Case {
    const char* name;
    Bytes bytes;
    const SnapshotFrame* base;
    DecodeError expected;
  };
  const Case cases[] = {
      {"trailing byte", trailing, &baseline, DecodeError::TrailingBytes},
      {"delta without a baseline", delta, nullptr, DecodeError::UnknownBaseline},
      {"delta against another tick", delta, &otherTick, DecodeError::UnknownBaseline},
      {"delta against another frame of that tick", delta, &withSpawned, DecodeError::BaselineMismatch},
      {"spawn of a present id",
       Craft(
           [](bits::BitWriter& w) {
             // The message carries the right check for `withSpawned`, so decoding gets past the
             // baseline comparison and fails on the spawn itself. With a zero check it would end
             // as BaselineMismatch and prove nothing about duplicates.
             bits::WriteVar(w, 1, bits::kSmallCode);
             Spawn(w, 3, 0);  // id 4
           },
           baseline.tick + 1, 1, std::nullopt, &withSpawned),
       &withSpawned, DecodeError::Inconsistent},
      {"too many objects", fullOf([](SnapshotFrame& f) {
         f.objects.clear();
         for (NetId id = 1; id <= kMaxObjects + 1; ++id) f.objects.push_back(Object(id, "", -1, {}));
       }),
       nullptr, DecodeError::Oversized},
      {"too many words", fullOf([](SnapshotFrame& f) { f.objects[0].words.resize(kMaxWords + 1); }), nullptr,
       DecodeError::Oversized},
      {"template name too long",
       fullOf([](SnapshotFrame& f) { f.objects[0].templateName.assign(kMaxTemplateName + 1, 't'); }), nullptr,
       DecodeError::Oversized},
      {"NUL in template name", fullOf([](SnapshotFrame& f) { f.objects[0].templateName = std::string("M\0", 2); }),
       nullptr, DecodeError::OutOfRange},
      {"authority below -1", fullOf([](SnapshotFrame& f) { f.objects[0].inputAuthority = -2; }), nullptr,
       DecodeError::OutOfRange},
      {"negative player count", fullOf([](SnapshotFrame& f) { f.playerCount = -3; }), nullptr, DecodeError::OutOfRange},
      {"baseline tick 0", Craft([](bits::BitWriter& w) { bits::WriteVar(w, 0, bits::kSmallCode); }, 50, 50), nullptr,
       DecodeError::OutOfRange},
      {"change count above the limit",
       Craft([](bits::BitWriter& w) { bits::WriteVar(w, 2 * kMaxObjects + 1, bits::kSmallCode); }), nullptr,
       DecodeError::Oversized},
      {"change count beyond the message", Craft([](bits::BitWriter& w) { bits::WriteVar(w, 4000, bits::kSmallCode); }),
       nullptr, DecodeError::Truncated},
      {"word count beyond the message", Craft([](bits::BitWriter& w) {
         bits::WriteVar(w, 1, bits::kSmallCode);
         // The count is at its limit and so acceptable in itself. What must stop it is that the
         // few bits left cannot hold that many words, ideally before any memory is set aside for
         // them.
         SpawnHeader(w, 0, kMaxWords);  // and no words follow
         w.WriteBit(false);
       }),
       nullptr, DecodeError::Truncated},
      {"id past the largest", Craft([](bits::BitWriter& w) {
         bits::WriteVar(w, 2, bits::kSmallCode);
         // This gap leads to id 0xFFFFFFF1. Adding 0x21 for the next object passes 2^32, and an
         // unchecked 32-bit sum would wrap around to id 0x12, out of order.
         Spawn(w, 0xFFFFFFF0u, 0);
         Spawn(w, 0x20, 0);
       }),
       nullptr, DecodeError::OutOfRange},
      {"word index beyond the count",
       Craft(
           [](bits::BitWriter& w) {
             bits::WriteVar(w, 1, bits::kSmallCode);
             Gap(w, 0);          // id 1
             w.WriteBit(false);  // update, authority same
             w.WriteBit(true);   // index list
             bits::WriteVar(w, 1, bits::kSmallCode);
             bits::WriteVar(w, 3, bits::kSmallCode);  // index 3 of 3
             bits::WriteVar(w, 2, bits::kSmallCode);
           },
           50, 1, std::nullopt, &noWords),
       &noWords, DecodeError::OutOfRange},
      {"sparse word marked nonzero sent as zero", Craft([](bits::BitWriter& w) {
         bits::WriteVar(w, 1, bits::kSmallCode);
         SpawnHeader(w, 0, 2);
         w.WriteBit(true);  // sparse
         // The lowest bit stands for word 0, so 0b10 marks word 1 alone. A marked word must then
         // not be zero, which leaves one way to write any given set of words.
         w.Write(0b10, 2);  // word 1 nonzero
         FirstWord(w, 0, bits::kSpawnStart);
       }),
       nullptr, DecodeError::Inconsistent},
      {"new authority below -1",
       Craft(
           [](bits::BitWriter& w) {
             bits::WriteVar(w, 1, bits::kSmallCode);
             Gap(w, 0);
             w.Write(0b1111, 4);  // update with a new authority
             // The authority is written as ZigZag(-2), which is 3. An empty index list follows, so
             // the message is complete and its authority is the only thing wrong.
             bits::WriteVar(w, bits::ZigZag(-2), bits::kSmallCode);
             w.WriteBit(true);
             bits::WriteVar(w, 0, bits::kSmallCode);
           },
           50, 1, std::nullopt, &noWords),
       &noWords, DecodeError::OutOfRange},
      {"more changed words than words",
       Craft(
           [](bits::BitWriter& w) {
             bits::WriteVar(w, 1, bits::kSmallCode);
             Gap(w, 0);
             w.WriteBit(false);
             w.WriteBit(true);
             bits::WriteVar(w, 4, bits::kSmallCode);
             // Filler long enough that the decoder does not run out of bits first. Otherwise the
             // answer could be Truncated instead of the OutOfRange that four changes among three
             // words deserve.
             for (int i = 0; i < 8; ++i) bits::WriteVar(w, 0, bits::kSmallCode);
           },
           50, 1, std::nullopt, &noWords),
       &noWords, DecodeError::OutOfRange},
  };
  for (const Case& c : cases) EXPECT_EQ(Decoded(c.bytes, c.base), c.expected) << c.name;

  // Messages naming a previous frame.
  const SnapshotFrame older = Older();
  SnapshotFrame olderElsewhen = older;
  olderElsewhen.tick = 96;
  const Bytes predicted = Encoded(current, &baseline, 7, &older);
  // A message with no changes whose baseline tick is tick - ahead and whose previous tick is that
  // minus span. With 50 and 10 the baseline is 40, so a span of 40 names tick 0 and a span of 41
  // would fall below it.
  auto header = [](Tick tick, uint32_t ahead, uint32_t span) {
    return Craft([](bits::BitWriter& w) { bits::WriteVar(w, 0, bits::kSmallCode); }, tick, ahead, span);
  };
  SnapshotFrame at40 = baseline;
  at40.tick = 40;
  SnapshotFrame farAhead = baseline;
  farAhead.tick = 10;
  struct PreviousCase {
    const char* name;
    Bytes bytes;
    const SnapshotFrame* base;
    const SnapshotFrame* previous;
    DecodeError expected;
  };
  // In the last five cases the ticks named are impossible by themselves, and the check sent is
  // zero. They expect OutOfRange, so the ranges must be judged before the frames given are matched
  // by tick or by check.
  const PreviousCase previousCases[] = {
      {"previous not given", predicted, &baseline, nullptr, DecodeError::UnknownBaseline},
      {"previous of another tick", predicted, &baseline, &olderElsewhen, DecodeError::UnknownBaseline},
      {"previous without the baseline", predicted, nullptr, &older, DecodeError::UnknownBaseline},
      {"previous as old as the baseline", header(50, 10, 0), &at40, &older, DecodeError::OutOfRange},
      {"previous at tick 0", header(50, 10, 40), &at40, &older, DecodeError::OutOfRange},
      {"previous before tick 0", header(50, 10, 41), &at40, &older, DecodeError::OutOfRange},
      {"previous span too long", header(kMaxPredictionSpan + 100, 10, kMaxPredictionSpan + 1), &at40, &older,
       DecodeError::OutOfRange},
      {"baseline too far behind", header(kMaxPredictionSpan + 11, kMaxPredictionSpan + 1, 1), &farAhead, &older,
       DecodeError::OutOfRange},
  };
  for (const PreviousCase& c : previousCases)
    EXPECT_EQ(Decoded(c.bytes, c.base, c.previous), c.expected) << c.name;
  // No prefix may decode. The last byte always holds at least one bit of the message, so losing it
  // has to be noticed.
  for (size_t length = 0; length < predicted.size(); ++length) {
    EXPECT_EQ(Decoded(std::span(predicted).first(length), &baseline, &older),
              length == 0 ? DecodeError::UnknownType : DecodeError::Truncated)
        << "length " << length;
  }

  const SnapshotFrame lacking1 = without(1);
  const SnapshotFrame lacking3 = without(3);
  EXPECT_EQ(Decoded(delta, &lacking1), DecodeError::BaselineMismatch) << "a baseline the sender did not have";
  // The two crafted messages below carry a check that fits the baseline with the object removed.
  // This gets them past the test that stops `delta` above and reaches the handling of an id that
  // is not there.
  const Bytes updateOfUnknown = Craft(
      [](bits::BitWriter& w) {
        bits::WriteVar(w, 1, bits::kSmallCode);
        Gap(w, 0);          // id 1
        w.WriteBit(false);  // update, authority unchanged
        w.WriteBit(true);   // index list
        bits::WriteVar(w, 1, bits::kSmallCode);
        bits::WriteVar(w, 0, bits::kSmallCode);
        // Code 2 is ZigZag of +1, a real change to word 0. The update is well formed, and the
        // absent object is the only reason to refuse it.
        FirstWord(w, 2, bits::kBaselineStart);
      },
      baseline.tick + 1, 1, std::nullopt, &lacking1);
  EXPECT_EQ(Decoded(updateOfUnknown, &lacking1), DecodeError::Inconsistent) << "update of an unknown id";
  const Bytes despawnOfUnknown = Craft(
      [](bits::BitWriter& w) {
        bits::WriteVar(w, 1, bits::kSmallCode);
        Gap(w, 2);         // id 3
        w.Write(0b01, 2);  // despawn
      },
      baseline.tick + 1, 1, std::nullopt, &lacking3);
  EXPECT_EQ(Decoded(despawnOfUnknown, &lacking3), DecodeError::Inconsistent) << "despawn of an unknown id";

  for (const Bytes* message : {&delta, &full}) {
    for (size_t length = 0; length < message->size(); ++length) {
      EXPECT_EQ(Decoded(std::span(*message).first(length), &baseline),
                length == 0 ? DecodeError::UnknownType : DecodeError::Truncated)
          << "length " << length;
    }
  }
}

// A hostile host cannot make a client hold more than kMaxFrameBytes per frame, neither in one full
// snapshot nor by growing a baseline with small deltas.
TEST_F(SnapshotCodecTest, DecodedFramesAreCappedInBytes) {
  // All words are zero so that huge frames still encode small: sparse spawns cost a mask bit per
  // word. The id is a placeholder that frameOf replaces.
  const ObjectState big = Object(0, "Big", -1, std::vector<int32_t>(kMaxWords, 0));
  const size_t fit = kMaxFrameBytes / ObjectBytes(big);
  ASSERT_LT(fit, kMaxObjects) << "the byte cap binds before the object count";
  auto frameOf = [&](Tick tick, NetId firstId, size_t count) {
    SnapshotFrame f;
    f.tick = tick;
    for (size_t i = 0; i < count; ++i) {
      f.objects.push_back(big);
      f.objects.back().id = firstId + static_cast<NetId>(i);
    }
    return f;
  };
  // The ids run from 2 to fit + 1, which leaves id 1 free for a spawn in front and fit + 2 for one
  // at the end.
  const SnapshotFrame full = frameOf(10, 2, fit);
  ASSERT_LE(FrameBytes(full), kMaxFrameBytes);
  SnapshotFrame grownAtTheEnd = full;
  grownAtTheEnd.tick = 11;
  grownAtTheEnd.objects.push_back(big);
  grownAtTheEnd.objects.back().id = static_cast<NetId>(fit + 2);
  SnapshotFrame grownAtTheStart = full;
  grownAtTheStart.tick = 11;
  // The spawn comes before all the baseline's objects. The decoder has built almost nothing when
  // it reads it, so the cap must also count the unchanged objects still to be carried over.
  grownAtTheStart.objects.insert(grownAtTheStart.objects.begin(), big);
  grownAtTheStart.objects.front().id = 1;
  SnapshotFrame updated = full;
  updated.tick = 11;
  updated.objects[fit / 2].words[7] = 42;

  struct Case {
    const char* name;
    const SnapshotFrame& frame;
    const SnapshotFrame* base;
    DecodeError expected;
  };
  const SnapshotFrame overFull = frameOf(10, 1, fit + 1);
  const Case cases[] = {
      {"full snapshot at the cap", full, nullptr, DecodeError::None},
      {"full snapshot over the cap", overFull, nullptr, DecodeError::Oversized},
      {"delta within the cap", updated, &full, DecodeError::None},
      {"delta spawning past the cap", grownAtTheEnd, &full, DecodeError::Oversized},
      {"delta spawning before a baseline at the cap", grownAtTheStart, &full, DecodeError::Oversized},
  };
  for (const Case& c : cases) {
    const Bytes bytes = Encoded(c.frame, c.base);
    // Keeps the message itself under its own size limit. Without this, Oversized could come from
    // the message length, and the cap on the decoded frame would go untested.
    ASSERT_LE(bytes.size(), kMaxMessageBytes) << c.name;
    EXPECT_EQ(Decoded(bytes, c.base), c.expected) << c.name;
  }
}

// A spawn names a template the baseline (or an earlier spawn of the message) has by index, and writes
// mostly-zero words as a bitmask plus the nonzero ones.
TEST(SnapshotSpawnTest, KnownTemplatesGoByIndexAndSparseWordsByMask) {
  std::vector<int32_t> fresh(15, 0);
  fresh[2] = 4200;
  fresh[7] = -10000;
  SnapshotFrame base;
  base.tick = 10;
  base.objects = {Object(1, "Bullet", -1, fresh), Object(2, "Monster", 3, Counting(10, 5))};
  SnapshotFrame current = base;
  current.tick = 12;
  current.objects.push_back(Object(3, "Bullet", 0, fresh));
  // Ingot is not in the baseline, so the first spawn has to spell the name out, and the second can
  // refer to the entry which that spawn added. The decoder must add names in the same order, or
  // later indexes would mean other templates.
  current.objects.push_back(Object(4, "Ingot", -1, {1, 2, 3}));
  current.objects.push_back(Object(5, "Ingot", -1, {1, 2, 3}));
  std::vector<uint8_t> bytes;
  EncodeSnapshot(current, &base, nullptr, 0, bytes);
  SnapshotFrame out;
  Tick ack = 0;
  ASSERT_EQ(DecodeSnapshot(bytes, &base, nullptr, out, ack), DecodeError::None);
  EXPECT_EQ(out, current);

  // A spawn of a template the baseline has costs an index, not the name; its 13 zero words a mask bit each.
  auto spawnBytes = [&](const std::string& name, std::vector<int32_t> words, int32_t authority = 0) {
    // Measures a message with a single spawn of id 3 over the same base, so a difference between
    // two results comes from the spawn alone. It also decodes the message, so a size is never
    // compared for bytes that do not round-trip.
    SnapshotFrame one = base;
    one.tick = 12;
    one.objects.push_back(Object(3, name, authority, std::move(words)));
    std::vector<uint8_t> b;
    EncodeSnapshot(one, &base, nullptr, 0, b);
    SnapshotFrame decoded;
    Tick decodedAck = 0;
    EXPECT_EQ(DecodeSnapshot(b, &base, nullptr, decoded, decodedAck), DecodeError::None);
    EXPECT_EQ(decoded, one);
    return b.size();
  };
  // "Bulle7" is as long as "Bullet" but unknown, so the difference is the six characters of the
  // name against an index.
  EXPECT_GE(spawnBytes("Bulle7", fresh), spawnBytes("Bullet", fresh) + 6);
  std::vector<int32_t> dense(15, 4200);
  EXPECT_GE(spawnBytes("Bullet", dense), spawnBytes("Bullet", fresh) + 15);
  // The authority and word count of the baseline's Bullet cost a bit when they are the spawn's too.
  EXPECT_GE(spawnBytes("Bullet", fresh), spawnBytes("Bullet", fresh, -1) + 1);
  // With 14 words instead of 15 the shortcut does not apply even when the authority matches,
  // because one bit answers for both. Authority and count are then written out, and -1 and 0 come
  // to the same size.
  EXPECT_EQ(spawnBytes("Bullet", std::vector<int32_t>(14, 0), -1), spawnBytes("Bullet", std::vector<int32_t>(14, 0)));

  // An index the book does not have.
  bytes.clear();
  bits::BitWriter w(bytes);
  w.Write(static_cast<uint8_t>(MessageType::Snapshot), 8);
  bits::WriteVar(w, 12, bits::kTickCode);
  w.WriteBit(true);
  // A baseline two ticks back is tick 10, the tick of `base`, and the check below is the true one,
  // so nothing before the template index gives a reason to refuse.
  bits::WriteVar(w, 2, bits::kSmallCode);
  w.WriteBit(false);
  w.Write(SnapshotBaselineCheck(base, nullptr), 16);
  w.WriteBit(false);
  w.WriteBit(false);
  bits::WriteVar(w, 1, bits::kSmallCode);
  Gap(w, 2);  // id 3
  w.Write(0b011, 3);
  w.WriteBit(true);
  bits::WriteVar(w, 2, bits::kSmallCode);  // names 0 and 1 only
  // The spawn is left unfinished after its index. OutOfRange rather than Truncated shows that the
  // index is judged as soon as it is read.
  w.Flush();
  EXPECT_EQ(DecodeSnapshot(bytes, &base, nullptr, out, ack), DecodeError::OutOfRange);
}

// Frames whose words take every path of the field codes: spawns dense and sparse, updates against
// the baseline and against motion, residuals from zero to the full wrapping range, contexts that
// adapt up and down within a message, authority changes and replacements among updates.
TEST(SnapshotFieldCodeTest, FramesOfExtremeWordsRoundTripThroughEveryBank) {
  const std::vector<int32_t> extremes = {INT32_MIN, INT32_MAX, 0, -1, 1, INT32_MIN + 1, INT32_MAX - 1, 0x40000000};
  auto layout = [](NetId count, auto words) {
    std::vector<ObjectState> objects;
    for (NetId id = 1; id <= count; ++id) objects.push_back(Object(id, "Walker", -1, words(id)));
    return objects;
  };
  auto frame = [](Tick tick, std::vector<ObjectState> objects) {
    SnapshotFrame f;
    f.tick = tick;
    f.objects = std::move(objects);
    return f;
  };
  // 64 objects of 3 words; word 0 moves by a residual that grows to the int32 range and shrinks again.
  auto swing = [](NetId id) {
    // The shift climbs from 0 at id 1 to 31 at id 32, stays there for id 33 and falls back to 0 at
    // id 64. The shared context of word 0 must therefore adapt up and down again within one
    // message.
    const int shift = static_cast<int>(id <= 32 ? id - 1 : 64 - id);
    // A shift of 31 gives 2147483648, one above INT32_MAX, so the step is computed in 64 bits and
    // then clamped. The clamped value can also be negated without overflow on the next line.
    const int32_t step = static_cast<int32_t>(std::min<int64_t>(INT32_MAX, int64_t{1} << shift));
    return std::vector<int32_t>{id % 2 ? step : -step, 7, static_cast<int32_t>(id)};
  };
  const SnapshotFrame still = frame(20, layout(64, [](NetId) { return std::vector<int32_t>{0, 7, 0}; }));
  const SnapshotFrame swung = frame(22, layout(64, swing));
  const SnapshotFrame back = frame(18, layout(64, [](NetId id) {
                                     return std::vector<int32_t>{static_cast<int32_t>(id) * 1000, 7, 0};
                                   }));
  SnapshotFrame extremesBase = frame(30, {Object(1, "Turret", -1, extremes), Object(2, "Turret", 3, extremes)});
  SnapshotFrame extremesNow = extremesBase;
  extremesNow.tick = 31;
  // Reversing the list sets values such as INT32_MIN and 0x40000000 against each other, so the
  // deltas wrap in both directions.
  std::reverse(extremesNow.objects[0].words.begin(), extremesNow.objects[0].words.end());
  extremesNow.objects[1].inputAuthority = -1;
  SnapshotFrame extremesOlder = extremesBase;
  extremesOlder.tick = 29;
  for (int32_t& w : extremesOlder.objects[0].words)
    w = static_cast<int32_t>(0u - static_cast<uint32_t>(w));  // INT32_MIN stays
  SnapshotFrame sparseSpawns = frame(40, {});
  for (NetId id = 1; id <= 30; ++id) {
    std::vector<int32_t> words(40, 0);
    // Ids stop at 30, so this index never reaches 39, which the next line sets. At most two of the
    // 40 words are nonzero, which keeps these spawns well suited to a mask.
    words[id % 40] = extremes[id % extremes.size()];
    words[39] = static_cast<int32_t>(id) * 1777;
    sparseSpawns.objects.push_back(Object(id, id % 3 ? "Bullet" : "Spark", static_cast<int32_t>(id % 4) - 1, words));
  }
  SnapshotFrame mixed = swung;
  mixed.tick = 24;
  mixed.objects[10].inputAuthority = INT32_MAX;  // authority and words
  mixed.objects[11].inputAuthority = 2;          // authority alone
  mixed.objects[11].words = swung.objects[11].words;
  mixed.objects[12] = Object(13, "Walker", -1, {1, 2});      // fewer words: replaced
  mixed.objects[13] = Object(14, "Crawler", -1, {1, 2, 3});  // another template: replaced
  // Removes id 21. It follows the edits by index because it shifts the objects behind it, and the
  // new id 100 can then simply go at the end.
  mixed.objects.erase(mixed.objects.begin() + 20);           // despawned
  mixed.objects.push_back(Object(100, "Walker", 0, {INT32_MIN, 0, INT32_MAX}));

  struct Case {
    const char* name;
    const SnapshotFrame& current;
    const SnapshotFrame* base;
    const SnapshotFrame* previous;
  };
  const Case cases[] = {
      {"full, extreme words", extremesBase, nullptr, nullptr},
      {"full, sparse spawns of two templates", sparseSpawns, nullptr, nullptr},
      {"residuals swinging over the baseline", swung, &still, nullptr},
      {"residuals swinging over motion", swung, &still, &back},
      {"wrapping residuals over the baseline", extremesNow, &extremesBase, nullptr},
      {"wrapping residuals over clamped motion", extremesNow, &extremesBase, &extremesOlder},
      {"authority, replacements, a despawn and a spawn among updates", mixed, &swung, &still},
      {"back to rest", still, &swung, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SnapshotFrame current = c.current;
    // A snapshot must be newer than its baseline. In "back to rest" the frame is from tick 20 and
    // its base from 22, so the copy is moved to 24.
    if (c.base != nullptr && current.tick <= c.base->tick) current.tick = c.base->tick + 2;
    Bytes bytes;
    EncodeSnapshot(current, c.base, c.previous, 0, bytes);
    Tick baselineTick = 0, previousTick = 0, tick = 0;
    ASSERT_EQ(PeekSnapshotBaseline(bytes, baselineTick, previousTick, tick), DecodeError::None);
    // Makes sure the previous frame was really used. The encoder drops an unsuitable one silently,
    // and the motion cases would then pass while testing plain deltas.
    EXPECT_EQ(previousTick, c.previous != nullptr ? c.previous->tick : 0u);
    SnapshotFrame out;
    Tick ack = 0;
    ASSERT_EQ(DecodeSnapshot(bytes, c.base, c.previous, out, ack), DecodeError::None);
    EXPECT_EQ(out, current);
    // Begins at 1 because an empty message is answered with UnknownType.
    for (size_t length = 1; length < bytes.size(); ++length) {
      ASSERT_EQ(DecodeSnapshot(std::span(bytes).first(length), c.base, c.previous, out, ack), DecodeError::Truncated)
          << "length " << length;
    }
  }
}

// Fields of one layout that move alike cost about the width of their residuals: 60 walkers whose two
// position words are off their motion by up to `spread` cost no more than a few bits above that width.
TEST(SnapshotFieldCodeTest, FieldsThatMoveAlikeCostAboutTheWidthOfTheirResiduals) {
  for (int32_t spread : {0, 3, 40, 700, 30000}) {
    SCOPED_TRACE(spread);
    std::mt19937 random(static_cast<uint32_t>(spread));
    std::uniform_int_distribution<int32_t> off(-spread, spread);
    SnapshotFrame older, base, now;
    older.tick = 100;
    base.tick = 102;
    // The motion is measured over two ticks and continued for 14. For x the prediction is x + 2 *
    // vx + 14 * vx, which is the x + 16 * vx used below, so the residual is exactly the random
    // offset.
    now.tick = 116;
    for (NetId id = 1; id <= 60; ++id) {
      const int32_t x = static_cast<int32_t>(id) * 5000, z = -x, vx = 60, vz = -35;
      older.objects.push_back(Object(id, "Walker", -1, {x, 0, z, 1, 100}));
      base.objects.push_back(Object(id, "Walker", -1, {x + 2 * vx, 0, z + 2 * vz, 1, 100}));
      now.objects.push_back(
          Object(id, "Walker", -1, {x + 16 * vx + off(random), 0, z + 16 * vz + off(random), 1, 100}));
    }
    Bytes bytes;
    EncodeSnapshot(now, &base, &older, 0, bytes);
    SnapshotFrame out;
    Tick ack = 0;
    ASSERT_EQ(DecodeSnapshot(bytes, &base, &older, out, ack), DecodeError::None);
    ASSERT_EQ(out, now);
    // Per walker: a gap and a kind (2 bits), the repeated set (1), two residuals of about the width of
    // 2 * spread plus a bit or two each; the message's header and first set beside them.
    const int width = static_cast<int>(std::bit_width(static_cast<uint32_t>(2 * spread)));
    // For a spread of 40 the width of 80 is 7 bits, so a walker may take 3 + 2 * 9 = 21 bits and
    // the whole message 60 * 21 + 96 = 1356 bits, or 169 bytes.
    EXPECT_LE(bytes.size() * 8, static_cast<size_t>(60 * (3 + 2 * (width + 2)) + 96)) << bytes.size();
  }
}

TEST(SnapshotExtrapolationTest, PredictionRoundsHalfAwayFromZeroAndClampsToInt32) {
  struct Case {
    Tick previousTick, baselineTick, tick;
    int32_t previous, baseline, expected;
  };
  // The prediction is baseline + (baseline - previous) * (tick - baselineTick) / (baselineTick -
  // previousTick). In the sixth row that is 1000 + 2000 * 6 / 3 = 5000. The full-range rows need
  // more than 32 bits on the way: a difference of nearly 2^32 times a span of 4096 comes close to
  // 2^44.
  const Case cases[] = {
      {1, 2, 3, 0, 10, 20},                      // linear
      {8, 10, 11, 0, 3, 5},                      // 4.5 up
      {8, 10, 11, 3, 0, -2},                     // -1.5 down
      {7, 10, 11, 0, 1, 1},                      // 1.33
      {7, 10, 11, 0, 2, 3},                      // 2.67
      {7, 10, 16, -1000, 1000, 5000},            // six ticks ahead over three
      {9, 10, 11, INT32_MIN, INT32_MAX, INT32_MAX},
      {9, 10, 11, INT32_MAX, INT32_MIN, INT32_MIN},
      {9, 10, 10 + kMaxPredictionSpan, INT32_MIN, INT32_MAX, INT32_MAX},
      {1, 10, 10 + kMaxPredictionSpan, 0, -9, -9 - 4096},
  };
  for (const Case& c : cases) {
    SnapshotFrame previous;
    previous.tick = c.previousTick;
    previous.objects = {Object(1, "Drill", -1, {c.previous})};
    SnapshotFrame base = previous;
    base.tick = c.baselineTick;
    base.objects[0].words[0] = c.baseline;
    // The word is marked changed with a zero residual: it becomes the prediction.
    const Bytes bytes = Craft(
        [](bits::BitWriter& w) {
          bits::WriteVar(w, 1, bits::kSmallCode);
          Gap(w, 0);      // id 1
          // Two zero bits: the first is the kind, an update with the same authority, and the
          // second chooses a bitmask over an index list. The single mask bit follows.
          w.Write(0, 2);  // update with the same authority, bitmask
          w.WriteBit(true);
          FirstWord(w, 0, bits::kPredictedStart);
        },
        c.tick, c.tick - c.baselineTick, c.baselineTick - c.previousTick, &base, &previous);
    SnapshotFrame out;
    Tick ack = 0;
    ASSERT_EQ(DecodeSnapshot(bytes, &base, &previous, out, ack), DecodeError::None) << c.expected;
    EXPECT_EQ(out.objects[0].words[0], c.expected);
    // Where the prediction equals the baseline, the encoder sees an unchanged word and writes no
    // update, so its bytes would differ from the crafted ones. In the other rows equal bytes prove
    // that both ends compute the same prediction.
    if (c.expected != c.baseline) {
      SnapshotFrame now = base;
      now.tick = c.tick;
      now.objects[0].words[0] = c.expected;
      Bytes encoded;
      EncodeSnapshot(now, &base, &previous, 0, encoded);
      EXPECT_EQ(encoded, bytes) << c.expected;
    }
  }
}

// --- Remote-call arguments.

TEST(ArgCodecTest, ValuesRoundTripInOrder) {
  ArgWriter w;
  w.Bool(true);
  w.Int(INT64_MIN);
  w.Int(INT64_MAX);
  w.Int(-1);
  w.Float(-2.5f);
  w.Float(1e-30f);
  w.String(std::string("ore\0vein", 8));
  w.String("");
  w.Vector(1.f, -2.f, 3.5f);

  ArgReader r(w.Bytes());
  bool b = false;
  int64_t i1 = 0, i2 = 0, i3 = 0;
  float f1 = 0, f2 = 0, x = 0, y = 0, z = 0;
  // `s2` starts non-empty so that reading the empty string has a visible effect.
  std::string s1, s2 = "x";
  // The reads are joined with && and so run from left to right and stop at the first failure. They
  // must follow the order of the writes, because values are read strictly in sequence.
  ASSERT_TRUE(r.Bool(b) && r.Int(i1) && r.Int(i2) && r.Int(i3) && r.Float(f1) && r.Float(f2) && r.String(s1) &&
              r.String(s2) && r.Vector(x, y, z));
  EXPECT_TRUE(b);
  EXPECT_EQ(i1, INT64_MIN);
  EXPECT_EQ(i2, INT64_MAX);
  EXPECT_EQ(i3, -1);
  EXPECT_EQ(f1, -2.5f);
  EXPECT_EQ(f2, 1e-30f);
  EXPECT_EQ(s1, std::string("ore\0vein", 8));
  EXPECT_EQ(s2, "");
  EXPECT_EQ(std::tie(x, y, z), std::make_tuple(1.f, -2.f, 3.5f));
  EXPECT_TRUE(r.AtEnd());
  // Past the end, each read must fail without touching memory beyond the buffer, whichever type is
  // asked for.
  EXPECT_FALSE(r.Bool(b));
  EXPECT_FALSE(r.Int(i1));
}

TEST(ArgCodecTest, FloatsThatAreNotFiniteAreRefused) {
  for (float bad : {std::nanf(""), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
    ArgWriter w;
    w.Float(bad);
    w.Vector(0.f, bad, 0.f);
    ArgReader r(w.Bytes());
    // `f` starts at 7 so that the check below can show that a refused read leaves the caller's
    // variable alone.
    float f = 7, x = 0, y = 0, z = 0;
    EXPECT_FALSE(r.Float(f));
    EXPECT_EQ(f, 7);
    ArgReader vr(std::span(w.Bytes()).subspan(5));  // past the tagged float
    EXPECT_FALSE(vr.Vector(x, y, z));
  }
  // The counterpart with finite values. It proves that offset 5, a tag byte and four bytes of
  // float, really is where the vector starts, so the refusals above are due to the value and not
  // to a wrong offset.
  ArgWriter ok;
  ok.Float(1.f);
  ok.Vector(1.f, 2.f, 3.f);
  float x = 0, y = 0, z = 0;
  EXPECT_TRUE(ArgReader(std::span(ok.Bytes()).subspan(5)).Vector(x, y, z));
}

TEST(ArgCodecTest, AWrongTypeReadsNothing) {
  ArgWriter w;
  w.Int(42);
  ArgReader r(w.Bytes());
  bool b = false;
  float f = 0, x = 0, y = 0, z = 0;
  std::string s;
  EXPECT_FALSE(r.Bool(b));
  EXPECT_FALSE(r.Float(f));
  EXPECT_FALSE(r.String(s));
  EXPECT_FALSE(r.Vector(x, y, z));
  int64_t v = 0;
  // The four failed reads must not have moved the reader, or 42 could no longer be read. The
  // mutation test depends on this when it tries one type after another.
  ASSERT_TRUE(r.Int(v));
  EXPECT_EQ(v, 42);
  EXPECT_TRUE(r.AtEnd());
}

TEST(ArgCodecTest, RefusesMalformedValues) {
  // Tag 4 marks a string, and the varint 0x81 0x20 is 1 + 32 * 128 = 4097. The text is then
  // supplied in full, so the length limit must be what refuses it and not the end of the data.
  Bytes longString = {4, 0x81, 0x20};  // length 4097
  longString.resize(longString.size() + 4097, 'a');
  struct Case {
    const char* name;
    Bytes bytes;
    std::function<bool(ArgReader&)> read;
  };
  auto readBool = [](ArgReader& r) {
    bool v;
    return r.Bool(v);
  };
  auto readInt = [](ArgReader& r) {
    int64_t v;
    return r.Int(v);
  };
  auto readString = [](ArgReader& r) {
    std::string v;
    return r.String(v);
  };
  auto readVector = [](ArgReader& r) {
    float x, y, z;
    return r.Vector(x, y, z);
  };
  // Nine varint bytes carry 63 bits, which leaves room for one more in the tenth: 0x01 is the most
  // it may hold, and 0x02 would be bit 64. The short vector has 11 of the 12 bytes that three
  // floats need.
  const Case cases[] = {
      {"bool of 2", {1, 2}, readBool},
      {"bool without value", {1}, readBool},
      {"int of eleven bytes", {2, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, readInt},
      {"int above 64 bits", {2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}, readInt},
      {"int cut short", {2, 0x80}, readInt},
      {"string too long", longString, readString},
      {"string past the end", {4, 5, 'a', 'b'}, readString},
      {"vector cut short", {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, readVector},
  };
  for (const Case& c : cases) {
    ArgReader r(c.bytes);
    EXPECT_FALSE(c.read(r)) << c.name;
    // A refused value must not look like a fully read message, so a caller that finishes by
    // checking AtEnd() still notices.
    EXPECT_FALSE(r.AtEnd()) << c.name;
  }
}

// --- Random mutations of valid messages through every decoder.

TEST(WireFuzzTest, MutatedMessagesAreRefusedOrDecodeToSomethingThatReEncodes) {
  SnapshotFrame baseline;
  baseline.tick = 40;
  baseline.objects = {Object(1, "Monster", -1, Counting(16, 0)), Object(2, "Player", 1, {1, 2, 3}),
                      Object(9, "Boss", -1, Counting(40, 5)), Object(SceneObjectId(0, 1), "", -1, {7})};
  SnapshotFrame current = baseline;
  current.tick = 42;
  current.playerCount = 3;
  current.objects[0].words[3] = 77;
  current.objects[2].words[30] = -9;
  current.objects.erase(current.objects.begin() + 1);
  current.objects.insert(current.objects.begin() + 1, Object(4, "Crate", -1, {1}));
  SnapshotFrame older = baseline;
  older.tick = 37;
  // The older frame differs in words that also change in `current`, so prediction gives other
  // results than the plain baseline. INT32_MAX in a word whose baseline is much smaller makes the
  // motion steep as well.
  older.objects[0].words[3] = -20;
  older.objects[2].words[30] = 1000;
  older.objects[2].words[31] = INT32_MAX;

  // Decoded with no frames, the baseline alone, and the baseline with the previous frame.
  struct Frames {
    const SnapshotFrame* base;
    const SnapshotFrame* previous;
  };
  const Frames frameSets[] = {{nullptr, nullptr}, {&baseline, nullptr}, {&baseline, &older}};
  std::vector<Bytes> corpus;
  for (const Sample& s : Samples()) corpus.push_back(EncodeAny(s.message));
  // Adds the same frame three times: in full, as a delta, and as a delta with a previous frame, so
  // that mutations start from each form.
  for (const Frames& f : frameSets) {
    corpus.emplace_back();
    EncodeSnapshot(current, f.base, f.previous, 44, corpus.back());
  }
  ArgWriter args;
  args.Bool(false);
  args.Int(-300);
  args.String("pick");
  args.Vector(1, 2, 3);
  args.Float(0.5f);
  corpus.push_back(args.Bytes());

  const std::vector<Sample> samples = Samples();
  // The fixed seed makes a failure repeatable.
  std::mt19937 random(20240611);
  // The distribution includes both ends, hence n - 1. `n` must not be zero, or the bound would
  // wrap around.
  auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  int decoded = 0;
  int decodedWithPrevious = 0;
  for (int iteration = 0; iteration < 20000; ++iteration) {
    Bytes data = corpus[below(corpus.size())];
    net_testing::Mutate(data, random, true);
    for (const Sample& s : samples) {
      Message m;
      // Each sample's decoder is tried on the data whatever its type byte says. Refusal is a fine
      // outcome here; only what decodes has to meet the stricter demand below.
      if (DecodeAs(s.message, data, m) != DecodeError::None) continue;
      ++decoded;
      Message again;
      ASSERT_EQ(DecodeAs(s.message, EncodeAny(m), again), DecodeError::None) << s.name;
      // The messages are compared and not the bytes, since the round trip is asked to keep the
      // meaning, not the exact input.
      ASSERT_TRUE(again == m) << s.name;
    }
    for (const Frames& f : frameSets) {
      SnapshotFrame frame;
      Tick ack = 0;
      if (DecodeSnapshot(data, f.base, f.previous, frame, ack) != DecodeError::None) continue;
      ++decoded;
      Tick baselineTick = 0, previousTick = 0, tick = 0;
      ASSERT_EQ(PeekSnapshotBaseline(data, baselineTick, previousTick, tick), DecodeError::None);
      // Counts snapshots that named a previous frame, so the run can show at the end that mutated
      // data got through the prediction path too.
      if (previousTick != 0) ++decodedWithPrevious;
      Bytes reencoded;
      // Encodes against the frames that were offered, even if the data was a full snapshot and did
      // not use them. The encoder must cope with whatever tick a mutated message decoded to.
      EncodeSnapshot(frame, f.base, f.previous, ack, reencoded);
      SnapshotFrame again;
      Tick againAck = 0;
      ASSERT_EQ(DecodeSnapshot(reencoded, f.base, f.previous, again, againAck), DecodeError::None);
      ASSERT_EQ(again, frame);
    }
    ArgReader r(data);
    bool b;
    int64_t i;
    float f, x, y, z;
    std::string s;
    // A failed read leaves the reader in place, so the next type can be tried at the same spot.
    // Each success consumes at least a tag byte, so the loop ends. The values are never used,
    // which is why the variables need no initial value.
    while (r.Bool(b) || r.Int(i) || r.Float(f) || r.String(s) || r.Vector(x, y, z)) {
    }
  }
  // Without these two checks the test would also pass if the decoders refused everything, and the
  // re-encoding checks would never have run.
  EXPECT_GT(decoded, 0);
  EXPECT_GT(decodedWithPrevious, 0);
}

}  // namespace
