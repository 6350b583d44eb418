#pragma once
// The runner's messages and their codecs: plain functions over byte spans. Decoders never trust
// their input: anything truncated, oversized, out of range or inconsistent is refused with a
// DecodeError and leaves the output in an unspecified but valid state.

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/types.h"

namespace net::wire {

inline constexpr uint16_t kProtocolVersion = 3;

// Limits every decoder enforces.
inline constexpr size_t kMaxMessageBytes = 256 * 1024;
inline constexpr size_t kMaxObjects = 4096;          // objects in one snapshot
inline constexpr size_t kMaxWords = 256;             // replicated words of one object
inline constexpr size_t kMaxTemplateName = 96;       // bytes
inline constexpr size_t kMaxSessionName = 64;        // bytes
inline constexpr size_t kMaxPropertyName = 32;       // bytes
inline constexpr size_t kMaxProperties = 16;
inline constexpr size_t kMaxInputBytes = 64;         // one tick input record
inline constexpr size_t kMaxInputRedundancy = 8;     // tick inputs in one input message
inline constexpr size_t kMaxRpcArgBytes = 4096;
inline constexpr size_t kMaxTokenBytes = 512;
inline constexpr size_t kMaxReliableData = 64 * 1024;

// The first byte of every message.
enum class MessageType : uint8_t {
  Hello = 1,        // client → host, control: asks to join
  Welcome = 2,      // host → client, control: accepted, with the slot and the session
  Refuse = 3,       // host → client, control: refused, with a shutdown reason
  SessionInfo = 4,  // host → clients, control: the session header changed
  SceneLoaded = 5,  // client → host, control: the client finished a scene switch
  Snapshot = 6,     // host → client, state
  Input = 7,        // client → host, state: tick input plus the snapshot acknowledgement
  Rpc = 8,          // either way, rpc channel
  ReliableData = 9, // either way, rpc channel
  Bye = 10,         // either way, control: leaving, with a shutdown reason
};

enum class DecodeError {
  None = 0,
  Truncated,       // ran out of bytes
  Oversized,       // a count, length or the message itself above its limit
  OutOfRange,      // a value outside what its field allows
  UnknownType,     // first byte names no message (or another message than the decoder's)
  UnknownBaseline, // a snapshot delta against a baseline the caller does not have
  BaselineMismatch,// the caller's baseline (or previous frame) is not the one the sender encoded against
  Inconsistent,    // e.g. an update for an object the baseline lacks, ids out of order
  TrailingBytes,   // bytes left after a complete message
};
std::string_view DecodeErrorName(DecodeError error);

// Type of a message, without decoding the rest. UnknownType for an empty or unknown message.
DecodeError PeekType(std::span<const uint8_t> data, MessageType& type);

struct SessionProperty {
  std::string name;
  int32_t value = 0;
  friend bool operator==(const SessionProperty&, const SessionProperty&) = default;
};

struct SessionHeader {
  std::string name;
  std::vector<SessionProperty> properties;  // sorted by name, names unique
  int32_t playerCount = 0;                  // players now in the session
  int32_t maxPlayers = 0;
  bool open = true;
  bool visible = true;
  friend bool operator==(const SessionHeader&, const SessionHeader&) = default;
};

struct Hello {
  uint16_t protocol = kProtocolVersion;
  uint32_t configHash = 0;   // ComputeConfigHash; differing ones are incompatible
  std::vector<uint8_t> token;  // the connection token the host's connect request sees
  friend bool operator==(const Hello&, const Hello&) = default;
};

struct Welcome {
  int32_t slot = -1;
  Tick tick = 0;
  SessionHeader session;
  friend bool operator==(const Welcome&, const Welcome&) = default;
};

struct Refuse {
  int32_t reason = 0;  // a ShutdownReason code
  friend bool operator==(const Refuse&, const Refuse&) = default;
};

struct Bye {
  int32_t reason = 0;
  friend bool operator==(const Bye&, const Bye&) = default;
};

struct SceneLoaded {
  uint32_t sceneSequence = 0;
  friend bool operator==(const SceneLoaded&, const SceneLoaded&) = default;
};

// Tick input: `inputs[i]` is the record for tick `latestTick - i`. All records have one size (the
// encoder pads shorter ones with zeros to the longest).
struct Input {
  Tick ackedSnapshot = 0;  // the newest snapshot tick the client decoded; 0 = none
  Tick latestTick = 0;
  // How far behind `latestTick` the client was drawing remote objects, in 1/256 ticks (lag
  // compensation tests shots against that moment).
  uint16_t viewLag = 0;
  std::vector<std::vector<uint8_t>> inputs;
  friend bool operator==(const Input&, const Input&) = default;
};

// Arguments are pre-encoded by the caller (see RpcArgWriter); the codec carries them as bytes.
struct Rpc {
  NetId object = kNoNetId;
  uint8_t component = 0;  // index among the object's network components
  uint8_t method = 0;     // index among the component's remote calls
  int32_t sender = -1;    // filled in by the host when it forwards; ignored from clients
  std::vector<uint8_t> args;
  friend bool operator==(const Rpc&, const Rpc&) = default;
};

struct ReliableData {
  int32_t sender = -1;  // filled in by the host
  int32_t target = -1;  // slot the data is for (host forwards)
  std::vector<uint8_t> data;
  friend bool operator==(const ReliableData&, const ReliableData&) = default;
};

// --- Snapshots. Replicated state is a list of 32-bit words per object (quantised values).
struct ObjectState {
  NetId id = kNoNetId;
  std::string templateName;     // empty for scene objects (they are never created from a template)
  int32_t inputAuthority = -1;  // slot id or -1
  std::vector<int32_t> words;
  friend bool operator==(const ObjectState&, const ObjectState&) = default;
};

// The whole replicated state at one host tick. Objects sorted by id, ids unique.
struct SnapshotFrame {
  Tick tick = 0;
  int32_t activeScene = -1;    // build index, -1 = none
  uint32_t sceneSequence = 0;  // bumped on every active-scene change
  int32_t playerCount = 0;
  bool open = true;
  bool visible = true;
  std::vector<ObjectState> objects;
  friend bool operator==(const SnapshotFrame&, const SnapshotFrame&) = default;
};

// What a decoded frame holds in memory, by the measure kMaxFrameBytes bounds: per object its record,
// its template name and its words.
size_t ObjectBytes(const ObjectState& object);
size_t FrameBytes(const SnapshotFrame& frame);
// A snapshot whose decoded frame would exceed this is refused (Oversized), whatever its message size:
// a small delta can add large objects to a large baseline, and a client keeps many frames.
inline constexpr size_t kMaxFrameBytes = 1024 * 1024;

// Largest tick distances a snapshot extrapolates over (baseline to current, previous to baseline);
// beyond them the encoder leaves the previous frame out.
inline constexpr Tick kMaxPredictionSpan = 4096;

// Appends the encoding of `current` to `out`, as a delta against `baseline` (null: a full snapshot).
// Only objects and words that differ are written; spawns carry their template, authority and words,
// despawns only their id.
// `previous`, when given, is an older frame than `baseline` that the receiver also holds: changed words
// of objects in both are then sent against the motion extrapolated from the two. It is left out (and the
// message is the plain delta) without a baseline, when it is not older than the baseline, when it is of
// tick 0 or when either span exceeds kMaxPredictionSpan.
// `inputAck` (the newest tick input the host holds from this client) travels in the header.
void EncodeSnapshot(const SnapshotFrame& current, const SnapshotFrame* baseline, const SnapshotFrame* previous,
                    Tick inputAck, std::vector<uint8_t>& out);
// The baseline and previous frame ticks a snapshot message was encoded against (0 = none); checks only
// the header.
DecodeError PeekSnapshotBaseline(std::span<const uint8_t> data, Tick& baselineTick, Tick& previousTick, Tick& tick);
// A delta carries a 16-bit check of the frames it was encoded against, so a receiver whose copy of
// them differs (a corrupt or forged frame taken earlier) refuses it with BaselineMismatch instead of
// building on it.
uint16_t SnapshotBaselineCheck(const SnapshotFrame& baseline, const SnapshotFrame* previous);
// Decodes into `out` the full state: `baseline` with the message applied. `baseline` and `previous` must
// be the frames of the peeked ticks; a frame the message does not name is ignored, one it names but is
// not given (or of another tick) is UnknownBaseline, one that differs from the sender's is
// BaselineMismatch. `out` may be one of them.
DecodeError DecodeSnapshot(std::span<const uint8_t> data, const SnapshotFrame* baseline, const SnapshotFrame* previous,
                           SnapshotFrame& out, Tick& inputAck);

void Encode(const Hello& m, std::vector<uint8_t>& out);
void Encode(const Welcome& m, std::vector<uint8_t>& out);
void Encode(const Refuse& m, std::vector<uint8_t>& out);
void Encode(const Bye& m, std::vector<uint8_t>& out);
void Encode(const SessionHeader& m, std::vector<uint8_t>& out);  // MessageType::SessionInfo
void Encode(const SceneLoaded& m, std::vector<uint8_t>& out);
void Encode(const Input& m, std::vector<uint8_t>& out);
void Encode(const Rpc& m, std::vector<uint8_t>& out);
void Encode(const ReliableData& m, std::vector<uint8_t>& out);

DecodeError Decode(std::span<const uint8_t> data, Hello& m);
DecodeError Decode(std::span<const uint8_t> data, Welcome& m);
DecodeError Decode(std::span<const uint8_t> data, Refuse& m);
DecodeError Decode(std::span<const uint8_t> data, Bye& m);
DecodeError Decode(std::span<const uint8_t> data, SessionHeader& m);
DecodeError Decode(std::span<const uint8_t> data, SceneLoaded& m);
DecodeError Decode(std::span<const uint8_t> data, Input& m);
DecodeError Decode(std::span<const uint8_t> data, Rpc& m);
DecodeError Decode(std::span<const uint8_t> data, ReliableData& m);

// --- Remote-call arguments: a typed byte stream, each value tagged with its type so a mismatch
// between sender and receiver is refused rather than misread.
class ArgWriter {
 public:
  void Bool(bool v);
  void Int(int64_t v);
  void Float(float v);
  void String(std::string_view v);
  void Vector(float x, float y, float z);
  std::vector<uint8_t>& Bytes() { return _bytes; }

 private:
  std::vector<uint8_t> _bytes;
};

class ArgReader {
 public:
  explicit ArgReader(std::span<const uint8_t> data) : _data(data) {}
  // Each returns false (and reads nothing) when the next value is missing or of another type, or is
  // a float that is not finite.
  bool Bool(bool& v);
  bool Int(int64_t& v);
  bool Float(float& v);
  bool String(std::string& v);
  bool Vector(float& x, float& y, float& z);
  bool AtEnd() const { return _pos == _data.size(); }

 private:
  std::span<const uint8_t> _data;
  size_t _pos = 0;
};

}  // namespace net::wire
