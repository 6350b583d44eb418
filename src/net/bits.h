#pragma once
// Bit packing for the snapshot codec: an appending writer, a bounds-checked reader and the
// variable-length codes the snapshot fields use. Bits are packed least significant first.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace net::bits {

// Appends to `out`. The vector runs ahead of what is written; Flush (or the destructor) trims it.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : _out(out), _length(out.size()) {}
  ~BitWriter() { Flush(); }
  BitWriter(const BitWriter&) = delete;
  BitWriter& operator=(const BitWriter&) = delete;

  // The low `count` bits of `value`, count 0..32.
  void Write(uint32_t value, int count) {
    _acc |= (static_cast<uint64_t>(value) & ((uint64_t{1} << count) - 1)) << _count;
    _count += count;
    if (_count >= 32) Spill();
  }
  void WriteBit(bool bit) { Write(bit ? 1u : 0u, 1); }
  // Writes out the pending bits, the last byte padded with zeros.
  void Flush() {
    Reserve(8);
    while (_count > 0) {
      _out[_length++] = static_cast<uint8_t>(_acc);
      _acc >>= 8;
      _count = _count > 8 ? _count - 8 : 0;
    }
    _acc = 0;
    _out.resize(_length);
  }

  static constexpr uint32_t Mask(int count) { return static_cast<uint32_t>((uint64_t{1} << count) - 1); }

 private:
  void Spill() {
    Reserve(4);
    uint8_t* p = _out.data() + _length;
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(_acc >> (8 * i));
    _length += 4;
    _acc >>= 32;
    _count -= 32;
  }
  void Reserve(size_t n) {
    if (_out.size() - _length < n) _out.resize(std::max<size_t>(_out.size() * 2, _length + 256));
  }

  std::vector<uint8_t>& _out;
  size_t _length;  // bytes written to `_out`
  uint64_t _acc = 0;
  int _count = 0;
};

// Reading past the end fails the reader for good: that read and every later one return 0.
class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> data) : _data(data), _size(data.size() * 8) {}

  // At least the next 57 bits, zeros past the end; consumes nothing.
  uint64_t Peek() const {
    const size_t byte = _pos >> 3;
    uint64_t chunk = 0;
    if (_data.size() - byte >= 8) {
      for (int i = 0; i < 8; ++i) chunk |= static_cast<uint64_t>(_data[byte + i]) << (8 * i);
    } else {
      for (size_t i = byte; i < _data.size(); ++i) chunk |= static_cast<uint64_t>(_data[i]) << (8 * (i - byte));
    }
    return chunk >> (_pos & 7);
  }
  // Consumes `count` bits; false (and failed) when fewer are left.
  bool Skip(size_t count) {
    if (_failed || count > _size - _pos) {
      _failed = true;
      _pos = _size;
      return false;
    }
    _pos += count;
    return true;
  }
  uint32_t Read(int count) {
    const uint32_t v = static_cast<uint32_t>(Peek()) & BitWriter::Mask(count);
    return Skip(static_cast<size_t>(count)) ? v : 0;
  }
  bool ReadBit() { return Read(1) != 0; }

  bool Failed() const { return _failed; }
  size_t RemainingBits() const { return _size - _pos; }
  // Everything was read: only the zero padding of the last byte is left.
  bool AtEnd() const {
    if (_failed || (_pos + 7) / 8 != _data.size()) return false;
    const int used = static_cast<int>(_pos & 7);
    return used == 0 || (_data.back() >> used) == 0;
  }

 private:
  std::span<const uint8_t> _data;
  size_t _size;  // in bits
  size_t _pos = 0;
  bool _failed = false;
};

// A prefix code for 32-bit values: a unary class number (k ones, then a zero unless k is the last
// class) followed by that class's width of value bits. Widths ascend and the last is 32, so every
// value has a code and none can overflow.
struct VarCode {
  std::array<uint8_t, 8> widths{};
  int classes = 0;
  std::array<uint8_t, 33> classOfWidth{};  // by std::bit_width of the value

  constexpr VarCode(std::initializer_list<uint8_t> list) {
    for (uint8_t w : list) widths[static_cast<size_t>(classes++)] = w;
    int c = 0;
    for (int width = 0; width <= 32; ++width) {
      while (widths[static_cast<size_t>(c)] < width) ++c;
      classOfWidth[static_cast<size_t>(width)] = static_cast<uint8_t>(c);
    }
  }
  int ClassOf(uint32_t v) const { return classOfWidth[static_cast<size_t>(std::bit_width(v))]; }
  int PrefixBits(int c) const { return c + (c < classes - 1 ? 1 : 0); }
  int Bits(uint32_t v) const {
    const int c = ClassOf(v);
    return PrefixBits(c) + widths[static_cast<size_t>(c)];
  }
};

// Counts, small deltas: 5 bits up to 15, 9 up to 127, 13 up to 1023, 18, 25, 37.
inline constexpr VarCode kSmallCode{4, 7, 10, 14, 20, 32};
// Id gaps, mostly 0 (the next object): 1 bit for 0, 6 up to 15, 10 up to 127, 14, 19, 26, 38.
inline constexpr VarCode kIdGapCode{0, 4, 7, 10, 14, 20, 32};
// Ticks: 9 bits up to 255, 18, 27 (about three days at 60 Hz), 35.
inline constexpr VarCode kTickCode{8, 16, 24, 32};

inline void WriteVar(BitWriter& w, uint32_t v, const VarCode& code) {
  const int c = code.ClassOf(v);
  w.Write((1u << c) - 1u, code.PrefixBits(c));
  w.Write(v, code.widths[static_cast<size_t>(c)]);
}

inline uint32_t ReadVar(BitReader& r, const VarCode& code) {
  const uint64_t bits = r.Peek();
  const int c = std::min(std::countr_one(bits), code.classes - 1);
  const int prefix = code.PrefixBits(c);
  const int width = code.widths[static_cast<size_t>(c)];
  const uint32_t v = static_cast<uint32_t>(bits >> prefix) & BitWriter::Mask(width);
  return r.Skip(static_cast<size_t>(prefix + width)) ? v : 0;
}

// Adaptive Rice code for values whose size is alike within a context (one field of one layout): the
// value's high part (v >> k) in unary, then its low k bits. k follows the running mean of the context's
// values, updated identically by writer and reader. A high part of kRiceEscape or more is written as
// kRiceEscape ones and the value in kSmallCode, so no code is longer than 49 bits.
struct RiceContext {
  uint64_t sum = 0;  // of the recent values, halved with `count` every kRiceWindow values
  uint32_t count = 0;
  int k = 0;

  static constexpr int kRiceEscape = 12;
  static constexpr int kMaxK = 24;
  static constexpr uint32_t kRiceWindow = 32;

  // The first value is coded with k = `startK`; from then on k follows the values seen.
  static constexpr RiceContext Start(int startK) { return {0, 0, startK}; }
  int K() const { return k; }
  void Add(uint32_t v) {
    // An outlier (one that needed the escape) moves the mean only as far as the escape threshold, so a
    // lone large value among small ones does not cost the following ones their short codes.
    sum += count == 0 ? v : std::min<uint64_t>(v, uint64_t{kRiceEscape} << k);
    if (++count == kRiceWindow) {
      sum >>= 1;
      count >>= 1;
    }
    // The smallest k with 2^(k+1) at or above the mean.
    const uint64_t mean = (sum + count - 1) / count;
    k = std::min(kMaxK, mean <= 1 ? 0 : static_cast<int>(std::bit_width(mean - 1)) - 1);
  }
  int Bits(uint32_t v) const {
    const int k = K();
    const uint32_t high = v >> k;
    return high < kRiceEscape ? static_cast<int>(high) + 1 + k : kRiceEscape + kSmallCode.Bits(v);
  }
};

// The k each of the snapshot's contexts starts with: residuals against motion are tens of units,
// deltas against the baseline alone hundreds, the nonzero words of a spawn (positions, ticks) tens of
// thousands. A k too large costs its few extra bits; one too small costs a long unary part.
inline constexpr RiceContext kPredictedStart = RiceContext::Start(4);
inline constexpr RiceContext kBaselineStart = RiceContext::Start(8);
inline constexpr RiceContext kSpawnStart = RiceContext::Start(14);

inline void WriteRice(BitWriter& w, uint32_t v, RiceContext& context) {
  const int k = context.K();
  const uint32_t high = v >> k;
  if (high < RiceContext::kRiceEscape) {
    w.Write(BitWriter::Mask(static_cast<int>(high)), static_cast<int>(high) + 1);
    w.Write(v, k);
  } else {
    w.Write(BitWriter::Mask(RiceContext::kRiceEscape), RiceContext::kRiceEscape);
    WriteVar(w, v, kSmallCode);
  }
  context.Add(v);
}

inline uint32_t ReadRice(BitReader& r, RiceContext& context) {
  const int k = context.K();
  const uint64_t bits = r.Peek();
  const int high = std::min(std::countr_one(bits), RiceContext::kRiceEscape);
  uint32_t v = 0;
  if (high < RiceContext::kRiceEscape) {
    // high < 12 and k <= 24: the value fits in 28 bits.
    v = (static_cast<uint32_t>(high) << k) | (static_cast<uint32_t>(bits >> (high + 1)) & BitWriter::Mask(k));
    if (!r.Skip(static_cast<size_t>(high) + 1 + static_cast<size_t>(k))) return 0;
  } else {
    if (!r.Skip(RiceContext::kRiceEscape)) return 0;
    v = ReadVar(r, kSmallCode);
    if (r.Failed()) return 0;
  }
  context.Add(v);
  return v;
}

inline constexpr uint32_t ZigZag(int32_t v) { return (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31); }
inline constexpr int32_t UnZigZag(uint32_t z) { return static_cast<int32_t>((z >> 1) ^ (0u - (z & 1u))); }
// The wrapping difference a - b as a zigzag code, and its inverse.
inline constexpr uint32_t DeltaCode(int32_t a, int32_t b) {
  return ZigZag(static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)));
}
inline constexpr int32_t ApplyDelta(int32_t b, uint32_t code) {
  return static_cast<int32_t>(static_cast<uint32_t>(b) + static_cast<uint32_t>(UnZigZag(code)));
}

}  // namespace net::bits
