#pragma once
// Bit packing for the snapshot codec: an appending writer, a bounds-checked reader and the
// variable-length codes the snapshot fields use. Bits are packed least significant first.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace net::bits {

class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : _out(out) {}
  ~BitWriter() { Flush(); }
  BitWriter(const BitWriter&) = delete;
  BitWriter& operator=(const BitWriter&) = delete;

  // The low `count` bits of `value`, count 0..32.
  void Write(uint32_t value, int count) {
    _acc |= static_cast<uint64_t>(value & Mask(count)) << _count;
    _count += count;
    if (_count >= 32) {
      const size_t at = _out.size();
      _out.resize(at + 4);
      for (int i = 0; i < 4; ++i) _out[at + i] = static_cast<uint8_t>(_acc >> (8 * i));
      _acc >>= 32;
      _count -= 32;
    }
  }
  void WriteBit(bool bit) { Write(bit ? 1u : 0u, 1); }
  // Writes out the pending bits, the last byte padded with zeros.
  void Flush() {
    while (_count > 0) {
      _out.push_back(static_cast<uint8_t>(_acc));
      _acc >>= 8;
      _count = _count > 8 ? _count - 8 : 0;
    }
    _acc = 0;
  }

  static constexpr uint32_t Mask(int count) {
    return count >= 32 ? 0xFFFFFFFFu : (1u << count) - 1u;
  }

 private:
  std::vector<uint8_t>& _out;
  uint64_t _acc = 0;
  int _count = 0;
};

// Reading past the end fails the reader for good: that read and every later one return 0.
class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> data) : _data(data), _size(data.size() * 8) {}

  uint32_t Read(int count) {
    if (count <= 0) return 0;
    if (_failed || static_cast<size_t>(count) > _size - _pos) {
      _failed = true;
      _pos = _size;
      return 0;
    }
    const size_t byte = _pos >> 3;
    const int shift = static_cast<int>(_pos & 7);
    const size_t avail = _data.size() - byte;
    uint64_t chunk = 0;
    if (avail >= 8) {
      for (int i = 0; i < 8; ++i) chunk |= static_cast<uint64_t>(_data[byte + i]) << (8 * i);
    } else {
      for (size_t i = 0; i < avail; ++i) chunk |= static_cast<uint64_t>(_data[byte + i]) << (8 * i);
    }
    _pos += static_cast<size_t>(count);
    return static_cast<uint32_t>(chunk >> shift) & BitWriter::Mask(count);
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

// Counts, id gaps, small deltas: 5 bits up to 15, 9 up to 127, 13 up to 1023, 18, 25, 37.
inline constexpr VarCode kSmallCode{4, 7, 10, 14, 20, 32};
// Ticks: 9 bits up to 255, 18, 27 (about three days at 60 Hz), 35.
inline constexpr VarCode kTickCode{8, 16, 24, 32};

inline void WriteVar(BitWriter& w, uint32_t v, const VarCode& code) {
  const int c = code.ClassOf(v);
  w.Write((1u << c) - 1u, code.PrefixBits(c));
  w.Write(v, code.widths[static_cast<size_t>(c)]);
}

inline uint32_t ReadVar(BitReader& r, const VarCode& code) {
  int c = 0;
  while (c < code.classes - 1 && r.ReadBit()) ++c;
  return r.Read(code.widths[static_cast<size_t>(c)]);
}

inline constexpr uint32_t ZigZag(int32_t v) {
  return (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31);
}
inline constexpr int32_t UnZigZag(uint32_t z) { return static_cast<int32_t>((z >> 1) ^ (0u - (z & 1u))); }
// The wrapping difference a - b as a zigzag code, and its inverse.
inline constexpr uint32_t DeltaCode(int32_t a, int32_t b) {
  return ZigZag(static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)));
}
inline constexpr int32_t ApplyDelta(int32_t b, uint32_t code) {
  return static_cast<int32_t>(static_cast<uint32_t>(b) + static_cast<uint32_t>(UnZigZag(code)));
}

}  // namespace net::bits
