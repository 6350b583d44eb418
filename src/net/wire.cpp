#include "net/wire.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "net/bits.h"
#include "net/byte_io.h"

namespace net::wire {
namespace {

using bits::BitReader;
using bits::BitWriter;
using bits::kIdGapCode;
using bits::kSmallCode;
using bits::kTickCode;
using bits::ReadRice;
using bits::ReadVar;
using bits::RiceContext;
using bits::WriteRice;
using bits::WriteVar;

DecodeError CheckEnvelope(std::span<const uint8_t> data, MessageType expected) {
  if (data.empty()) return DecodeError::UnknownType;
  if (data.size() > kMaxMessageBytes) return DecodeError::Oversized;
  if (data[0] != static_cast<uint8_t>(expected)) return DecodeError::UnknownType;
  return DecodeError::None;
}

// Runs `body` over the message after its type byte and requires it to end exactly there.
template <class Body>
DecodeError DecodeBody(std::span<const uint8_t> data, MessageType type, Body&& body) {
  if (DecodeError e = CheckEnvelope(data, type); e != DecodeError::None) return e;
  ByteReader r(data.subspan(1));
  body(r);
  return r.Finish();
}

}  // namespace

void WriteSessionHeader(ByteWriter& w, const SessionHeader& h) {
  w.String(h.name);
  w.Var(h.properties.size());
  for (const SessionProperty& p : h.properties) {
    w.String(p.name);
    w.I32(p.value);
  }
  w.I32(h.playerCount);
  w.I32(h.maxPlayers);
  w.U8(static_cast<uint8_t>((h.open ? 1 : 0) | (h.visible ? 2 : 0)));
}

bool ReadSessionHeader(ByteReader& r, SessionHeader& h) {
  size_t count = 0;
  if (!r.Name(kMaxSessionName, h.name) || !r.Count(kMaxProperties, count)) return false;
  h.properties.assign(count, {});
  for (size_t i = 0; i < count; ++i) {
    SessionProperty& p = h.properties[i];
    if (!r.Name(kMaxPropertyName, p.name) || !r.I32(p.value)) return false;
    if (i > 0 && !(h.properties[i - 1].name < p.name)) return r.Fail(DecodeError::Inconsistent);
  }
  uint8_t flags = 0;
  if (!r.I32(h.playerCount) || !r.I32(h.maxPlayers) || !r.U8(flags)) return false;
  if (h.playerCount < 0 || h.maxPlayers < 0 || (flags & ~3u) != 0) return r.Fail(DecodeError::OutOfRange);
  h.open = (flags & 1) != 0;
  h.visible = (flags & 2) != 0;
  return true;
}

namespace {

// --- Snapshots.
//
// type:8 tick:T hasBaseline:1 [tick-baselineTick:S hasPrevious:1 [baselineTick-previousTick:S] check:16]
// sceneChanged:1 [activeScene:Z sceneSequence:S playerCount:Z open:1 visible:1] hasAck:1 [inputAck-tick:Z]
// changes:S, then per change in id order idGap:G (id - previousId - 1) and its kind:
//   0    update  [sameSet:1], then unless sameSet: listMode:1 and the changed word indices as a bitmask
//                over the baseline's word count, or as count:S + index gaps:S; then each changed word as
//                a zigzag residual in its context of the predicted or the baseline bank
//   10   despawn
//   110  spawn   known:1 [nameIndex:S sameShape:1 | nameLength:S name:8*n], unless sameShape
//                authority:Z wordCount:S, then sparse:1 and the words, zigzag in their contexts of the
//                spawn bank: all of them, or (sparse) a bitmask of the nonzero ones and those. nameIndex
//                counts the distinct names of the baseline's objects in id order, then those spelled out
//                earlier in the message (NameBook); sameShape takes the authority and word count of
//                the object that put the name in the book
//   1110 replace as spawn, for an id whose template or word count changed
//   1111 update  with a new authority: authority:Z, then as the plain update
// T = kTickCode, S = kSmallCode, G = kIdGapCode, Z = zigzag in kSmallCode. Ids always ascend: a gap
// cannot be negative. check is a 16-bit hash of the baseline and previous frames (SnapshotBaselineCheck).
//
// sameSet is there only when an earlier update of this message has the same word count; set, it says the
// changed indices are those of the latest such update. A word is changed when it differs from the
// baseline. Its residual is taken against the baseline word, or, when the header names a previous frame
// holding the object with the same template and word count, against the word extrapolated from the
// previous frame through the baseline to this tick (Extrapolate).
//
// Words travel in an adaptive Rice code (bits::RiceContext), one context per word count, word index and
// bank (FieldContexts): the same field of objects of one layout has values of a like size, so each
// context's parameter follows the values it has carried so far in the message.

enum class ChangeKind : uint8_t { Update, Despawn, Spawn, Replace };

constexpr size_t kMaxChanges = 2 * kMaxObjects;  // every baseline object gone, a full set new
constexpr size_t kMinChangeBits = 2;             // a gap and a kind
constexpr size_t kMinWordBits = 1;

const SnapshotFrame& EmptyFrame() {
  static const SnapshotFrame frame;
  return frame;
}

bool SceneFieldsDiffer(const SnapshotFrame& a, const SnapshotFrame& b) {
  return a.activeScene != b.activeScene || a.sceneSequence != b.sceneSequence || a.playerCount != b.playerCount ||
         a.open != b.open || a.visible != b.visible;
}

void WriteZ(BitWriter& w, int32_t v) { WriteVar(w, bits::ZigZag(v), kSmallCode); }
int32_t ReadZ(BitReader& r) { return bits::UnZigZag(ReadVar(r, kSmallCode)); }

// Linear motion through the previous frame (tick ta) and the baseline (tick tb) to this frame (tick t).
struct Extrapolation {
  int64_t ahead = 0;  // t - tb, 0..kMaxPredictionSpan
  int64_t span = 1;   // tb - ta, 1..kMaxPredictionSpan
};

// b + (b - a) * ahead / span, rounded half away from zero, clamped to the int32 range. The bounds on
// ahead and span keep every step well inside int64.
int32_t Extrapolate(int32_t b, int32_t a, const Extrapolation& x) {
  const int64_t scaled = (int64_t{b} - int64_t{a}) * x.ahead;
  const int64_t step = (2 * (scaled < 0 ? -scaled : scaled) + x.span) / (2 * x.span);
  const int64_t p = int64_t{b} + (scaled < 0 ? -step : step);
  return static_cast<int32_t>(std::clamp<int64_t>(p, INT32_MIN, INT32_MAX));
}

// The object of `previous` (ids ascending) the update of `base` predicts from, or null. `cursor` only
// moves forward, as updates come in id order.
const ObjectState* PreviousOf(const SnapshotFrame* previous, size_t& cursor, const ObjectState& base) {
  if (previous == nullptr) return nullptr;
  const std::vector<ObjectState>& objects = previous->objects;
  while (cursor < objects.size() && objects[cursor].id < base.id) ++cursor;
  if (cursor == objects.size() || objects[cursor].id != base.id) return nullptr;
  const ObjectState& o = objects[cursor];
  return o.templateName == base.templateName && o.words.size() == base.words.size() ? &o : nullptr;
}

using WordMask = std::array<uint32_t, (kMaxWords + 31) / 32>;

bool MaskHas(const WordMask& mask, size_t i) { return ((mask[i / 32] >> (i % 32)) & 1u) != 0; }

// The changed-word set of the latest update per word count in one message.
class ChangedSets {
 public:
  const WordMask* Latest(size_t wordCount) const {
    if (wordCount > kMaxWords || _slot[wordCount] == 0) return nullptr;
    return &_masks[_slot[wordCount] - 1u];
  }
  void Remember(size_t wordCount, const WordMask& mask) {
    if (wordCount > kMaxWords) return;
    if (_slot[wordCount] == 0) {
      _masks.push_back(mask);
      _slot[wordCount] = static_cast<uint16_t>(_masks.size());
    } else {
      _masks[_slot[wordCount] - 1u] = mask;
    }
  }

 private:
  std::array<uint16_t, kMaxWords + 1> _slot{};  // 1 + index into _masks, 0 = none yet
  std::vector<WordMask> _masks;
};

// The Rice contexts of one message: per word count (the layout, as for ChangedSets) and word index, in
// one bank per way a word travels. Both sides start them alike and feed them the same values.
enum class Bank : uint8_t { Predicted, Baseline, Spawn };
constexpr size_t kBanks = 3;

class FieldContexts {
 public:
  // The word count's contexts of `bank`, one per word; null above kMaxWords. Valid until the next call.
  RiceContext* Of(size_t wordCount, Bank bank) {
    if (wordCount > kMaxWords) return nullptr;
    uint32_t& slot = _slot[static_cast<size_t>(bank)][wordCount];
    if (slot == 0) {
      slot = static_cast<uint32_t>(_contexts.size() + 1);
      _contexts.insert(_contexts.end(), wordCount, kStarts[static_cast<size_t>(bank)]);
    }
    return _contexts.data() + (slot - 1);
  }

 private:
  static constexpr std::array<RiceContext, kBanks> kStarts = {bits::kPredictedStart, bits::kBaselineStart,
                                                              bits::kSpawnStart};
  std::array<std::array<uint32_t, kMaxWords + 1>, kBanks> _slot{};  // 1 + offset into _contexts, 0 = none yet
  std::vector<RiceContext> _contexts;
};

// Template names a spawn can refer to by index: those of the baseline's objects in id order, then
// those spelled out earlier in the same message. Built on the first spawn, identically on both sides.
// Each keeps the authority and word count of the object it came from, which a spawn of that template
// mostly shares.
class NameBook {
 public:
  struct Entry {
    const std::string* name;
    int32_t authority;
    uint32_t wordCount;
  };

  explicit NameBook(const std::vector<ObjectState>& baseline) : _baseline(baseline) {}
  std::optional<uint32_t> Find(const std::string& name) {
    Build();
    for (size_t i = 0; i < _entries.size(); ++i)
      if (*_entries[i].name == name) return static_cast<uint32_t>(i);
    return std::nullopt;
  }
  const Entry* At(uint32_t index) {
    Build();
    return index < _entries.size() ? &_entries[index] : nullptr;
  }
  void Add(const ObjectState& o) {
    Build();
    if (o.templateName.empty() || Find(o.templateName)) return;
    _spelled.push_back(std::make_unique<std::string>(o.templateName));
    _entries.push_back({_spelled.back().get(), o.inputAuthority, static_cast<uint32_t>(o.words.size())});
  }

 private:
  void Build() {
    if (_built) return;
    _built = true;
    for (const ObjectState& o : _baseline) {
      if (o.templateName.empty() || (!_entries.empty() && *_entries.back().name == o.templateName)) continue;
      bool known = false;
      for (const Entry& e : _entries) known = known || *e.name == o.templateName;
      if (!known) _entries.push_back({&o.templateName, o.inputAuthority, static_cast<uint32_t>(o.words.size())});
    }
  }
  const std::vector<ObjectState>& _baseline;
  std::vector<Entry> _entries;
  std::vector<std::unique_ptr<std::string>> _spelled;
  bool _built = false;
};

// known:1 [index:S sameShape:1 | nameLength:S name:8*n], unless sameShape authority:Z wordCount:S, then
// sparse:1 and the words: all of them, or (sparse) a bitmask of the nonzero ones and those.
void WriteObjectBody(BitWriter& w, const ObjectState& o, NameBook& book, FieldContexts& contexts) {
  const std::optional<uint32_t> index = o.templateName.empty() ? std::nullopt : book.Find(o.templateName);
  const size_t n = o.words.size();
  bool sameShape = false;
  w.WriteBit(index.has_value());
  if (index) {
    WriteVar(w, *index, kSmallCode);
    const NameBook::Entry& e = *book.At(*index);
    sameShape = e.authority == o.inputAuthority && e.wordCount == n;
    w.WriteBit(sameShape);
  } else {
    WriteVar(w, static_cast<uint32_t>(o.templateName.size()), kSmallCode);
    for (char c : o.templateName) w.Write(static_cast<uint8_t>(c), 8);
    book.Add(o);
  }
  if (!sameShape) {
    WriteZ(w, o.inputAuthority);
    WriteVar(w, static_cast<uint32_t>(n), kSmallCode);
  }
  RiceContext* context = contexts.Of(n, Bank::Spawn);
  // The choice is written, so sizing it with the contexts as they stand is enough.
  size_t dense = 0, sparse = n;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t z = bits::ZigZag(o.words[i]);
    const int bits = context != nullptr ? context[i].Bits(z) : kSmallCode.Bits(z);
    dense += static_cast<size_t>(bits);
    if (z != 0) sparse += static_cast<size_t>(bits);
  }
  const bool useSparse = sparse < dense;
  w.WriteBit(useSparse);
  if (useSparse) {
    for (int32_t word : o.words) w.WriteBit(word != 0);
  }
  for (size_t i = 0; i < n; ++i) {
    if (useSparse && o.words[i] == 0) continue;
    if (context != nullptr) {
      WriteRice(w, bits::ZigZag(o.words[i]), context[i]);
    } else {
      WriteZ(w, o.words[i]);  // no decoder takes it; written only to stay well defined
    }
  }
}

// The indices of the words that differ, as a list or a bitmask, whichever is shorter.
void WriteChangedSet(BitWriter& w, const int32_t* now, const int32_t* was, size_t n) {
  uint32_t changed = 0;
  size_t listBits = 0;
  size_t previous = static_cast<size_t>(-1);
  for (size_t i = 0; i < n; ++i) {
    if (now[i] == was[i]) continue;
    listBits += static_cast<size_t>(kSmallCode.Bits(static_cast<uint32_t>(i - previous - 1)));
    previous = i;
    ++changed;
  }
  listBits += static_cast<size_t>(kSmallCode.Bits(changed));
  const bool listMode = listBits < n;
  w.WriteBit(listMode);
  if (listMode) {
    WriteVar(w, changed, kSmallCode);
    previous = static_cast<size_t>(-1);
    for (size_t i = 0; i < n; ++i) {
      if (now[i] == was[i]) continue;
      WriteVar(w, static_cast<uint32_t>(i - previous - 1), kSmallCode);
      previous = i;
    }
  } else {
    for (size_t start = 0; start < n; start += 32) {
      const size_t end = std::min(n, start + 32);
      uint32_t mask = 0;
      for (size_t i = start; i < end; ++i) mask |= static_cast<uint32_t>(now[i] != was[i]) << (i - start);
      w.Write(mask, static_cast<int>(end - start));
    }
  }
}

void WriteUpdate(BitWriter& w, const ObjectState& cur, const ObjectState& base, const ObjectState* prev,
                 const Extrapolation& x, ChangedSets& sets, FieldContexts& contexts) {
  if (cur.inputAuthority != base.inputAuthority) WriteZ(w, cur.inputAuthority);

  const size_t n = cur.words.size();
  const int32_t* now = cur.words.data();
  const int32_t* was = base.words.data();
  if (n <= kMaxWords) {
    WordMask mask{};
    for (size_t i = 0; i < n; ++i) mask[i / 32] |= static_cast<uint32_t>(now[i] != was[i]) << (i % 32);
    const WordMask* latest = sets.Latest(n);
    const bool same = latest != nullptr && *latest == mask;
    if (latest != nullptr) w.WriteBit(same);
    if (!same) {
      WriteChangedSet(w, now, was, n);
      sets.Remember(n, mask);
    }
  } else {
    WriteChangedSet(w, now, was, n);  // no decoder takes it; written only to stay well defined
  }
  RiceContext* context = contexts.Of(n, prev != nullptr ? Bank::Predicted : Bank::Baseline);
  for (size_t i = 0; i < n; ++i) {
    if (now[i] == was[i]) continue;
    const int32_t predicted = prev != nullptr ? Extrapolate(was[i], prev->words[i], x) : was[i];
    const uint32_t residual = bits::DeltaCode(now[i], predicted);
    if (context != nullptr) {
      WriteRice(w, residual, context[i]);
    } else {
      WriteVar(w, residual, kSmallCode);
    }
  }
}

DecodeError ReadObjectBody(BitReader& r, ObjectState& o, NameBook& book, FieldContexts& contexts) {
  const NameBook::Entry* known = nullptr;
  bool sameShape = false;
  if (r.ReadBit()) {
    known = book.At(ReadVar(r, kSmallCode));
    sameShape = r.ReadBit();
    if (r.Failed()) return DecodeError::Truncated;
    if (known == nullptr) return DecodeError::OutOfRange;
    o.templateName = *known->name;
  } else {
    const uint32_t nameLength = ReadVar(r, kSmallCode);
    if (nameLength > kMaxTemplateName) return DecodeError::Oversized;
    if (size_t{nameLength} * 8 > r.RemainingBits()) return DecodeError::Truncated;
    o.templateName.resize(nameLength);
    for (char& c : o.templateName) {
      c = static_cast<char>(r.Read(8));
      if (c == '\0') return DecodeError::OutOfRange;
    }
  }
  o.inputAuthority = sameShape ? known->authority : ReadZ(r);
  if (o.inputAuthority < -1) return DecodeError::OutOfRange;
  const uint32_t count = sameShape ? known->wordCount : ReadVar(r, kSmallCode);
  if (count > kMaxWords) return DecodeError::Oversized;
  const bool sparse = r.ReadBit();
  if (size_t{count} * (sparse ? 1 : kMinWordBits) > r.RemainingBits()) return DecodeError::Truncated;
  o.words.assign(count, 0);
  if (known == nullptr) book.Add(o);
  std::array<bool, kMaxWords> present{};
  for (uint32_t i = 0; i < count; ++i) present[i] = !sparse || r.ReadBit();
  RiceContext* context = contexts.Of(count, Bank::Spawn);
  for (uint32_t i = 0; i < count; ++i) {
    if (!present[i]) continue;
    const uint32_t z = ReadRice(r, context[i]);
    // A sparse word marked nonzero is never sent as 0.
    if (sparse && z == 0 && !r.Failed()) return DecodeError::Inconsistent;
    o.words[i] = bits::UnZigZag(z);
  }
  return DecodeError::None;
}

// `o` holds the baseline's state of the object and receives the update.
DecodeError ReadUpdate(BitReader& r, ObjectState& o, bool authorityChanged, const ObjectState* prev,
                       const Extrapolation& x, ChangedSets& sets, FieldContexts& contexts) {
  if (authorityChanged) {
    o.inputAuthority = ReadZ(r);
    if (o.inputAuthority < -1) return DecodeError::OutOfRange;
  }
  const size_t n = o.words.size();
  if (n > kMaxWords) return DecodeError::Oversized;
  WordMask mask{};
  const WordMask* latest = sets.Latest(n);
  if (latest != nullptr && r.ReadBit()) {
    mask = *latest;
  } else if (r.ReadBit()) {
    const uint32_t changed = ReadVar(r, kSmallCode);
    if (changed > n) return DecodeError::OutOfRange;
    uint64_t index = static_cast<uint64_t>(-1);
    for (uint32_t k = 0; k < changed; ++k) {
      index += uint64_t{ReadVar(r, kSmallCode)} + 1;
      if (index >= n) return DecodeError::OutOfRange;
      mask[index / 32] |= 1u << (index % 32);
    }
    sets.Remember(n, mask);
  } else {
    for (size_t start = 0; start < n; start += 32) {
      mask[start / 32] = r.Read(static_cast<int>(std::min<size_t>(32, n - start)));
    }
    sets.Remember(n, mask);
  }
  int32_t* words = o.words.data();
  RiceContext* context = contexts.Of(n, prev != nullptr ? Bank::Predicted : Bank::Baseline);
  for (size_t i = 0; i < n; ++i) {
    if (!MaskHas(mask, i)) continue;
    const int32_t predicted = prev != nullptr ? Extrapolate(words[i], prev->words[i], x) : words[i];
    words[i] = bits::ApplyDelta(predicted, ReadRice(r, context[i]));
  }
  return DecodeError::None;
}

struct SnapshotStart {
  Tick tick = 0;
  Tick baselineTick = 0;
  Tick previousTick = 0;
  uint16_t check = 0;
};

// A multiply-rotate mix over everything a frame holds, in four lanes so the multiplies overlap,
// folded to 16 bits.
struct FrameHash {
  uint32_t lane[4] = {2166136261u, 0x85EBCA6Bu, 0xC2B2AE35u, 0x27D4EB2Fu};
  static uint32_t Mix(uint32_t h, uint32_t v) {
    h = (h ^ v) * 0x9E3779B1u;
    return (h << 13) | (h >> 19);
  }
  void Word(uint32_t v) { lane[0] = Mix(lane[0], v); }
  void Words(const int32_t* w, size_t n) {
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
      for (size_t k = 0; k < 4; ++k) lane[k] = Mix(lane[k], static_cast<uint32_t>(w[i + k]));
    }
    for (; i < n; ++i) lane[i % 4] = Mix(lane[i % 4], static_cast<uint32_t>(w[i]));
  }
  void Text(const std::string& t) {
    Word(static_cast<uint32_t>(t.size()));
    uint32_t packed = 0;
    for (size_t i = 0; i < t.size(); ++i) {
      packed = (packed << 8) | static_cast<uint8_t>(t[i]);
      if (i % 4 == 3) Word(std::exchange(packed, 0));
    }
    Word(packed);
  }
  void Frame(const SnapshotFrame& f) {
    Word(f.tick);
    Word(static_cast<uint32_t>(f.activeScene));
    Word(f.sceneSequence);
    Word(static_cast<uint32_t>(f.playerCount));
    Word((f.open ? 1u : 0u) | (f.visible ? 2u : 0u));
    for (const ObjectState& o : f.objects) {
      Word(o.id);
      Word(static_cast<uint32_t>(o.inputAuthority));
      Text(o.templateName);
      Words(o.words.data(), o.words.size());
    }
  }
  uint16_t Folded() const {
    const uint32_t h = Mix(Mix(Mix(lane[0], lane[1]), lane[2]), lane[3]);
    return static_cast<uint16_t>(h ^ (h >> 16));
  }
};

DecodeError ReadSnapshotStart(std::span<const uint8_t> data, BitReader& r, SnapshotStart& s) {
  if (DecodeError e = CheckEnvelope(data, MessageType::Snapshot); e != DecodeError::None) return e;
  r.Read(8);
  s.tick = ReadVar(r, kTickCode);
  s.baselineTick = 0;
  s.previousTick = 0;
  if (!r.ReadBit()) return r.Failed() ? DecodeError::Truncated : DecodeError::None;
  const uint32_t ahead = ReadVar(r, kSmallCode);
  const bool hasPrevious = r.ReadBit();
  const uint32_t span = hasPrevious ? ReadVar(r, kSmallCode) : 0;
  s.check = static_cast<uint16_t>(r.Read(16));
  if (r.Failed()) return DecodeError::Truncated;
  s.baselineTick = s.tick - ahead;
  if (s.baselineTick == 0) return DecodeError::OutOfRange;  // 0 names no baseline
  if (hasPrevious) {
    // The previous frame is older than the baseline and not tick 0; both spans stay in bounds.
    if (span == 0 || span >= s.baselineTick || span > kMaxPredictionSpan || ahead > kMaxPredictionSpan)
      return DecodeError::OutOfRange;
    s.previousTick = s.baselineTick - span;
  }
  return DecodeError::None;
}

DecodeError ReadSnapshotRest(BitReader& r, const SnapshotFrame& base, const SnapshotFrame* previous,
                             const Extrapolation& x, SnapshotFrame& frame, Tick& inputAck) {
  frame.activeScene = base.activeScene;
  frame.sceneSequence = base.sceneSequence;
  frame.playerCount = base.playerCount;
  frame.open = base.open;
  frame.visible = base.visible;
  if (r.ReadBit()) {
    frame.activeScene = ReadZ(r);
    frame.sceneSequence = ReadVar(r, kSmallCode);
    frame.playerCount = ReadZ(r);
    frame.open = r.ReadBit();
    frame.visible = r.ReadBit();
    if (frame.activeScene < -1 || frame.playerCount < 0) return DecodeError::OutOfRange;
  }
  inputAck = 0;
  if (r.ReadBit()) inputAck = frame.tick + static_cast<uint32_t>(ReadZ(r));

  const uint32_t changes = ReadVar(r, kSmallCode);
  if (changes > kMaxChanges) return DecodeError::Oversized;
  if (size_t{changes} * kMinChangeBits > r.RemainingBits()) return DecodeError::Truncated;

  const std::vector<ObjectState>& was = base.objects;
  std::vector<ObjectState>& now = frame.objects;
  now.reserve(std::min(kMaxObjects, was.size() + changes));
  size_t bytes = 0;  // FrameBytes of `now`
  auto keep = [&](const ObjectState& o) {
    bytes += ObjectBytes(o);
    now.push_back(o);
    return bytes <= kMaxFrameBytes;
  };
  ChangedSets sets;
  FieldContexts contexts;
  NameBook book(was);
  size_t b = 0;
  size_t p = 0;
  uint64_t previousId = 0;
  for (uint32_t k = 0; k < changes; ++k) {
    const uint64_t id = previousId + ReadVar(r, kIdGapCode) + 1;
    if (id > UINT32_MAX) return DecodeError::OutOfRange;
    previousId = id;
    ChangeKind kind = ChangeKind::Update;
    bool authorityChanged = false;
    if (r.ReadBit()) {
      if (!r.ReadBit()) {
        kind = ChangeKind::Despawn;
      } else if (!r.ReadBit()) {
        kind = ChangeKind::Spawn;
      } else if (!r.ReadBit()) {
        kind = ChangeKind::Replace;
      } else {
        authorityChanged = true;
      }
    }
    if (r.Failed()) return DecodeError::Truncated;

    while (b < was.size() && was[b].id < id) {
      if (now.size() >= kMaxObjects || !keep(was[b++])) return DecodeError::Oversized;
    }
    const bool present = b < was.size() && was[b].id == id;
    if (present != (kind != ChangeKind::Spawn)) return DecodeError::Inconsistent;
    if (kind == ChangeKind::Despawn) {
      ++b;
      continue;
    }
    if (now.size() >= kMaxObjects) return DecodeError::Oversized;
    if (kind == ChangeKind::Update) {
      // An update keeps the object's size.
      const ObjectState* prev = PreviousOf(previous, p, was[b]);
      if (!keep(was[b++])) return DecodeError::Oversized;
      if (DecodeError e = ReadUpdate(r, now.back(), authorityChanged, prev, x, sets, contexts); e != DecodeError::None)
        return e;
    } else {
      if (kind == ChangeKind::Replace) ++b;
      ObjectState& o = now.emplace_back();
      o.id = static_cast<NetId>(id);
      if (DecodeError e = ReadObjectBody(r, o, book, contexts); e != DecodeError::None) return e;
      bytes += ObjectBytes(o);
      if (bytes > kMaxFrameBytes) return DecodeError::Oversized;
    }
  }
  if (now.size() + (was.size() - b) > kMaxObjects) return DecodeError::Oversized;
  for (size_t i = b; i < was.size(); ++i) bytes += ObjectBytes(was[i]);
  if (bytes > kMaxFrameBytes) return DecodeError::Oversized;
  now.insert(now.end(), was.begin() + static_cast<std::ptrdiff_t>(b), was.end());
  if (r.Failed()) return DecodeError::Truncated;
  return r.AtEnd() ? DecodeError::None : DecodeError::TrailingBytes;
}

}  // namespace

size_t ObjectBytes(const ObjectState& object) {
  return sizeof(ObjectState) + object.templateName.size() + object.words.size() * sizeof(int32_t);
}

size_t FrameBytes(const SnapshotFrame& frame) {
  size_t bytes = 0;
  for (const ObjectState& o : frame.objects) bytes += ObjectBytes(o);
  return bytes;
}

std::string_view DecodeErrorName(DecodeError error) {
  switch (error) {
    case DecodeError::None:
      return "None";
    case DecodeError::Truncated:
      return "Truncated";
    case DecodeError::Oversized:
      return "Oversized";
    case DecodeError::OutOfRange:
      return "OutOfRange";
    case DecodeError::UnknownType:
      return "UnknownType";
    case DecodeError::UnknownBaseline:
      return "UnknownBaseline";
    case DecodeError::BaselineMismatch:
      return "BaselineMismatch";
    case DecodeError::Inconsistent:
      return "Inconsistent";
    case DecodeError::TrailingBytes:
      return "TrailingBytes";
  }
  return "Unknown";
}

DecodeError PeekType(std::span<const uint8_t> data, MessageType& type) {
  if (data.empty() || data[0] < static_cast<uint8_t>(MessageType::Hello) ||
      data[0] > static_cast<uint8_t>(MessageType::Bye)) {
    return DecodeError::UnknownType;
  }
  type = static_cast<MessageType>(data[0]);
  return DecodeError::None;
}

void EncodeSnapshot(const SnapshotFrame& current, const SnapshotFrame* baseline, const SnapshotFrame* previous,
                    Tick inputAck, std::vector<uint8_t>& out) {
  // Tick 0 means "no baseline" on the wire, so a frame of tick 0 cannot serve as one.
  if (baseline != nullptr && baseline->tick == 0) baseline = nullptr;
  const SnapshotFrame& base = baseline != nullptr ? *baseline : EmptyFrame();
  const Tick ahead = baseline != nullptr ? current.tick - baseline->tick : 0;
  if (baseline == nullptr || previous == nullptr || previous->tick == 0 || previous->tick >= baseline->tick ||
      baseline->tick - previous->tick > kMaxPredictionSpan || ahead > kMaxPredictionSpan) {
    previous = nullptr;
  }
  Extrapolation x;
  if (previous != nullptr) x = {ahead, baseline->tick - previous->tick};

  struct Change {
    ChangeKind kind;
    const ObjectState* now;
    const ObjectState* was;
  };
  std::vector<Change> changes;
  changes.reserve(std::max(current.objects.size(), base.objects.size()));
  const std::vector<ObjectState>& now = current.objects;
  const std::vector<ObjectState>& was = base.objects;
  for (size_t i = 0, j = 0; i < now.size() || j < was.size();) {
    if (j == was.size() || (i < now.size() && now[i].id < was[j].id)) {
      changes.push_back({ChangeKind::Spawn, &now[i++], nullptr});
    } else if (i == now.size() || was[j].id < now[i].id) {
      changes.push_back({ChangeKind::Despawn, nullptr, &was[j++]});
    } else {
      const ObjectState& a = now[i++];
      const ObjectState& b = was[j++];
      if (a.templateName != b.templateName || a.words.size() != b.words.size()) {
        changes.push_back({ChangeKind::Replace, &a, &b});
      } else if (a.inputAuthority != b.inputAuthority || a.words != b.words) {
        changes.push_back({ChangeKind::Update, &a, &b});
      }
    }
  }

  BitWriter w(out);
  w.Write(static_cast<uint8_t>(MessageType::Snapshot), 8);
  WriteVar(w, current.tick, kTickCode);
  w.WriteBit(baseline != nullptr);
  if (baseline != nullptr) {
    WriteVar(w, ahead, kSmallCode);
    w.WriteBit(previous != nullptr);
    if (previous != nullptr) WriteVar(w, baseline->tick - previous->tick, kSmallCode);
    w.Write(SnapshotBaselineCheck(*baseline, previous), 16);
  }
  const bool sceneChanged = SceneFieldsDiffer(current, base);
  w.WriteBit(sceneChanged);
  if (sceneChanged) {
    WriteZ(w, current.activeScene);
    WriteVar(w, current.sceneSequence, kSmallCode);
    WriteZ(w, current.playerCount);
    w.WriteBit(current.open);
    w.WriteBit(current.visible);
  }
  w.WriteBit(inputAck != 0);
  if (inputAck != 0) WriteZ(w, static_cast<int32_t>(inputAck - current.tick));

  WriteVar(w, static_cast<uint32_t>(changes.size()), kSmallCode);
  ChangedSets sets;
  FieldContexts contexts;
  NameBook book(base.objects);
  size_t p = 0;
  NetId previousId = kNoNetId;
  for (const Change& c : changes) {
    const NetId id = (c.now != nullptr ? c.now : c.was)->id;
    WriteVar(w, id - previousId - 1, kIdGapCode);
    previousId = id;
    switch (c.kind) {
      case ChangeKind::Update:
        if (c.now->inputAuthority != c.was->inputAuthority) {
          w.Write(0b1111, 4);
        } else {
          w.WriteBit(false);
        }
        WriteUpdate(w, *c.now, *c.was, PreviousOf(previous, p, *c.was), x, sets, contexts);
        break;
      case ChangeKind::Despawn:
        w.Write(0b01, 2);
        break;
      case ChangeKind::Spawn:
        w.Write(0b011, 3);
        WriteObjectBody(w, *c.now, book, contexts);
        break;
      case ChangeKind::Replace:
        w.Write(0b0111, 4);
        WriteObjectBody(w, *c.now, book, contexts);
        break;
    }
  }
  w.Flush();
}

uint16_t SnapshotBaselineCheck(const SnapshotFrame& baseline, const SnapshotFrame* previous) {
  FrameHash h;
  h.Frame(baseline);
  if (previous != nullptr) h.Frame(*previous);
  return h.Folded();
}

DecodeError PeekSnapshotBaseline(std::span<const uint8_t> data, Tick& baselineTick, Tick& previousTick, Tick& tick) {
  BitReader r(data);
  SnapshotStart s;
  if (DecodeError e = ReadSnapshotStart(data, r, s); e != DecodeError::None) return e;
  baselineTick = s.baselineTick;
  previousTick = s.previousTick;
  tick = s.tick;
  return DecodeError::None;
}

DecodeError DecodeSnapshot(std::span<const uint8_t> data, const SnapshotFrame* baseline, const SnapshotFrame* previous,
                           SnapshotFrame& out, Tick& inputAck) {
  BitReader r(data);
  SnapshotStart s;
  if (DecodeError e = ReadSnapshotStart(data, r, s); e != DecodeError::None) return e;
  if (s.baselineTick == 0) {
    baseline = nullptr;
  } else if (baseline == nullptr || baseline->tick != s.baselineTick) {
    return DecodeError::UnknownBaseline;
  }
  Extrapolation x;
  if (s.previousTick == 0) {
    previous = nullptr;
  } else if (previous == nullptr || previous->tick != s.previousTick) {
    return DecodeError::UnknownBaseline;
  } else {
    x = {s.tick - s.baselineTick, s.baselineTick - s.previousTick};
  }
  if (baseline != nullptr && SnapshotBaselineCheck(*baseline, previous) != s.check)
    return DecodeError::BaselineMismatch;
  // Built aside: `out` may be the baseline or the previous frame itself.
  SnapshotFrame frame;
  frame.tick = s.tick;
  Tick ack = 0;
  DecodeError e = ReadSnapshotRest(r, baseline != nullptr ? *baseline : EmptyFrame(), previous, x, frame, ack);
  // Past the end every read yields 0, which may look like another fault first.
  if (r.Failed()) return DecodeError::Truncated;
  if (e != DecodeError::None) return e;
  out = std::move(frame);
  inputAck = ack;
  return DecodeError::None;
}

// --- Byte-oriented messages.

void Encode(const Hello& m, std::vector<uint8_t>& out) {
  ByteWriter w(out, MessageType::Hello);
  w.U16(m.protocol);
  w.U32(m.configHash);
  w.Bytes(m.token);
}

DecodeError Decode(std::span<const uint8_t> data, Hello& m) {
  return DecodeBody(data, MessageType::Hello, [&](ByteReader& r) {
    r.U16(m.protocol) && r.U32(m.configHash) && r.Bytes(kMaxTokenBytes, m.token);
  });
}

void Encode(const Welcome& m, std::vector<uint8_t>& out) {
  ByteWriter w(out, MessageType::Welcome);
  w.I32(m.slot);
  w.U32(m.tick);
  WriteSessionHeader(w, m.session);
}

DecodeError Decode(std::span<const uint8_t> data, Welcome& m) {
  return DecodeBody(data, MessageType::Welcome, [&](ByteReader& r) {
    if (!r.I32(m.slot)) return;
    if (m.slot < 0) {
      r.Fail(DecodeError::OutOfRange);
      return;
    }
    r.U32(m.tick) && ReadSessionHeader(r, m.session);
  });
}

void Encode(const Refuse& m, std::vector<uint8_t>& out) {
  ByteWriter w(out, MessageType::Refuse);
  w.I32(m.reason);
}

DecodeError Decode(std::span<const uint8_t> data, Refuse& m) {
  return DecodeBody(data, MessageType::Refuse, [&](ByteReader& r) { r.I32(m.reason); });
}

void Encode(const Bye& m, std::vector<uint8_t>& out) {
  ByteWriter w(out, MessageType::Bye);
  w.I32(m.reason);
}

DecodeError Decode(std::span<const uint8_t> data, Bye& m) {
  return DecodeBody(data, MessageType::Bye, [&](ByteReader& r) { r.I32(m.reason); });
}

void Encode(const SessionHeader& m, std::vector<uint8_t>& out) {
  ByteWriter w(out, MessageType::SessionInfo);
  WriteSessionHeader(w, m);
}

DecodeError Decode(std::span<const uint8_t> data, SessionHeader& m) {
  return DecodeBody(data, MessageType::SessionInfo, [&](ByteReader& r) { ReadSessionHeader(r, m); });
}

void Encode(const SceneLoaded& m, std::vector<uint8_t>& out) {
  ByteWriter w(out, MessageType::SceneLoaded);
  w.U32(m.sceneSequence);
}

DecodeError Decode(std::span<const uint8_t> data, SceneLoaded& m) {
  return DecodeBody(data, MessageType::SceneLoaded, [&](ByteReader& r) { r.U32(m.sceneSequence); });
}

void Encode(const Input& m, std::vector<uint8_t>& out) {
  ByteWriter w(out, MessageType::Input);
  w.U32(m.ackedSnapshot);
  w.U32(m.latestTick);
  w.U16(m.viewLag);
  size_t size = 0;
  for (const std::vector<uint8_t>& record : m.inputs) size = std::max(size, record.size());
  w.Var(m.inputs.size());
  w.Var(size);
  for (const std::vector<uint8_t>& record : m.inputs) {
    for (size_t i = 0; i < size; ++i) w.U8(i < record.size() ? record[i] : 0);
  }
}

DecodeError Decode(std::span<const uint8_t> data, Input& m) {
  return DecodeBody(data, MessageType::Input, [&](ByteReader& r) {
    size_t count = 0;
    size_t size = 0;
    if (!r.U32(m.ackedSnapshot) || !r.U32(m.latestTick) || !r.U16(m.viewLag) || !r.Count(kMaxInputRedundancy, count) ||
        !r.Count(kMaxInputBytes, size) || !r.Need(count * size)) {
      return;
    }
    if (count > size_t{m.latestTick} + 1) {  // the oldest record would be before tick 0
      r.Fail(DecodeError::OutOfRange);
      return;
    }
    m.inputs.assign(count, std::vector<uint8_t>(size));
    for (std::vector<uint8_t>& record : m.inputs) {
      for (uint8_t& byte : record) r.U8(byte);
    }
  });
}

void Encode(const Rpc& m, std::vector<uint8_t>& out) {
  ByteWriter w(out, MessageType::Rpc);
  w.U32(m.object);
  w.U8(m.component);
  w.U8(m.method);
  w.I32(m.sender);
  w.Bytes(m.args);
}

DecodeError Decode(std::span<const uint8_t> data, Rpc& m) {
  return DecodeBody(data, MessageType::Rpc, [&](ByteReader& r) {
    r.U32(m.object) && r.U8(m.component) && r.U8(m.method) && r.I32(m.sender) && r.Bytes(kMaxRpcArgBytes, m.args);
  });
}

void Encode(const ReliableData& m, std::vector<uint8_t>& out) {
  ByteWriter w(out, MessageType::ReliableData);
  w.I32(m.sender);
  w.I32(m.target);
  w.Bytes(m.data);
}

DecodeError Decode(std::span<const uint8_t> data, ReliableData& m) {
  return DecodeBody(data, MessageType::ReliableData,
                    [&](ByteReader& r) { r.I32(m.sender) && r.I32(m.target) && r.Bytes(kMaxReliableData, m.data); });
}

// --- Remote-call arguments.

namespace {

enum class ArgTag : uint8_t { Bool = 1, Int = 2, Float = 3, String = 4, Vector = 5 };

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutVar(std::vector<uint8_t>& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

bool GetFloat(std::span<const uint8_t> data, size_t& pos, float& v) {
  if (data.size() - pos < 4) return false;
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(data[pos + i]) << (8 * i);
  pos += 4;
  v = std::bit_cast<float>(u);
  return true;
}

bool GetTag(std::span<const uint8_t> data, size_t& pos, ArgTag tag) {
  if (pos >= data.size() || data[pos] != static_cast<uint8_t>(tag)) return false;
  ++pos;
  return true;
}

}  // namespace

void ArgWriter::Bool(bool v) {
  _bytes.push_back(static_cast<uint8_t>(ArgTag::Bool));
  _bytes.push_back(v ? 1 : 0);
}

void ArgWriter::Int(int64_t v) {
  _bytes.push_back(static_cast<uint8_t>(ArgTag::Int));
  PutVar(_bytes, (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63));
}

void ArgWriter::Float(float v) {
  _bytes.push_back(static_cast<uint8_t>(ArgTag::Float));
  PutU32(_bytes, std::bit_cast<uint32_t>(v));
}

void ArgWriter::String(std::string_view v) {
  _bytes.push_back(static_cast<uint8_t>(ArgTag::String));
  PutVar(_bytes, v.size());
  const auto* p = reinterpret_cast<const uint8_t*>(v.data());
  _bytes.insert(_bytes.end(), p, p + v.size());
}

void ArgWriter::Vector(float x, float y, float z) {
  _bytes.push_back(static_cast<uint8_t>(ArgTag::Vector));
  for (float f : {x, y, z}) PutU32(_bytes, std::bit_cast<uint32_t>(f));
}

bool ArgReader::Bool(bool& v) {
  size_t pos = _pos;
  if (!GetTag(_data, pos, ArgTag::Bool) || pos >= _data.size() || _data[pos] > 1) return false;
  v = _data[pos] != 0;
  _pos = pos + 1;
  return true;
}

bool ArgReader::Int(int64_t& v) {
  size_t pos = _pos;
  uint64_t z = 0;
  DecodeError error = DecodeError::None;
  if (!GetTag(_data, pos, ArgTag::Int) || !ReadVarint(_data, pos, 64, z, error)) return false;
  v = static_cast<int64_t>((z >> 1) ^ (0 - (z & 1)));
  _pos = pos;
  return true;
}

bool ArgReader::Float(float& v) {
  size_t pos = _pos;
  float f = 0;
  if (!GetTag(_data, pos, ArgTag::Float) || !GetFloat(_data, pos, f) || !std::isfinite(f)) return false;
  v = f;
  _pos = pos;
  return true;
}

bool ArgReader::String(std::string& v) {
  size_t pos = _pos;
  uint64_t length = 0;
  DecodeError error = DecodeError::None;
  if (!GetTag(_data, pos, ArgTag::String) || !ReadVarint(_data, pos, 32, length, error) || length > kMaxRpcArgBytes ||
      length > _data.size() - pos) {
    return false;
  }
  v.assign(reinterpret_cast<const char*>(_data.data() + pos), static_cast<size_t>(length));
  _pos = pos + static_cast<size_t>(length);
  return true;
}

bool ArgReader::Vector(float& x, float& y, float& z) {
  size_t pos = _pos;
  float f[3] = {};
  if (!GetTag(_data, pos, ArgTag::Vector) || !GetFloat(_data, pos, f[0]) || !GetFloat(_data, pos, f[1]) ||
      !GetFloat(_data, pos, f[2]) || !std::isfinite(f[0]) || !std::isfinite(f[1]) || !std::isfinite(f[2])) {
    return false;
  }
  x = f[0];
  y = f[1];
  z = f[2];
  _pos = pos;
  return true;
}

}  // namespace net::wire
