/*
 * Encodes and decodes message fields: the writer appends to a caller's vector, the reader walks a
 * span it does not own. Fields carry no tags, so a decoder must read them in the order they were
 * written. Variable-length fields start with a varint count, which the reader holds against the
 * caller's limit and then against the bytes left before it copies anything. The reader keeps its
 * first failure, so a decoder can chain reads and collect the outcome once from Finish.
 */
#pragma once
// Byte-oriented message fields shared by the runner's and the relay's codecs: fixed-width
// little-endian integers, LEB128 lengths and counts, length-limited names.

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "net/wire.h"

namespace net::wire {

class ByteWriter {
 public:
  // Starts a message with its type byte.
  template <class Type>
  requires std::is_enum_v<Type> ByteWriter(std::vector<uint8_t>& out, Type type) : _out(out) {
    U8(static_cast<uint8_t>(type));
  }
  void U8(uint8_t v) { _out.push_back(v); }
  void U16(uint16_t v) {
    U8(static_cast<uint8_t>(v));
    U8(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) U8(static_cast<uint8_t>(v >> (8 * i)));
  }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void Var(uint64_t v) {
    // The lowest seven bits go first, with the top bit set while more follow: 300 becomes 0xAC,
    // 0x02. Zero skips the loop and still takes one byte.
    while (v >= 0x80) {
      U8(static_cast<uint8_t>(v | 0x80));
      v >>= 7;
    }
    U8(static_cast<uint8_t>(v));
  }
  void Bytes(std::span<const uint8_t> b) {
    Var(b.size());
    _out.insert(_out.end(), b.begin(), b.end());
  }
  void String(std::string_view s) {
    Var(s.size());
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    _out.insert(_out.end(), p, p + s.size());
  }

 private:
  // Held by reference, so the vector must outlive the writer; what it already contains stays in
  // front of the message.
  std::vector<uint8_t>& _out;
};

// LEB128 of at most `maxBits` bits; longer ones are OutOfRange.
inline bool ReadVarint(std::span<const uint8_t> data, size_t& pos, int maxBits, uint64_t& value, DecodeError& error) {
  uint64_t result = 0;
  for (int shift = 0;; shift += 7) {
    if (pos >= data.size()) {
      error = DecodeError::Truncated;
      return false;
    }
    const uint64_t byte = data[pos++];
    const uint64_t payload = byte & 0x7F;
    // Refuses payload bits that would land at or above maxBits. With maxBits 32 the fifth byte
    // sits at shift 28, so its payload must be below 16, and a sixth byte is refused even if it is
    // zero.
    if (shift >= maxBits || (maxBits - shift < 7 && (payload >> (maxBits - shift)) != 0)) {
      error = DecodeError::OutOfRange;
      return false;
    }
    result |= payload << shift;
    if ((byte & 0x80) == 0) break;
  }
  value = result;
  return true;
}

// Every read fails once one has failed; the first error is the one reported.
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> data) : _data(data) {}

  bool Fail(DecodeError e) {
    if (_error == DecodeError::None) _error = e;
    return false;
  }
  bool Ok() const { return _error == DecodeError::None; }

  bool U8(uint8_t& v) {
    if (!Need(1)) return false;
    v = _data[_pos++];
    return true;
  }
  bool U16(uint16_t& v) {
    if (!Need(2)) return false;
    v = static_cast<uint16_t>(_data[_pos] | (_data[_pos + 1] << 8));
    _pos += 2;
    return true;
  }
  bool U32(uint32_t& v) {
    if (!Need(4)) return false;
    v = 0;
    // Widened before the shift, because a byte of 0x80 or more moved up 24 places does not fit a
    // signed int.
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(_data[_pos + i]) << (8 * i);
    _pos += 4;
    return true;
  }
  bool I32(int32_t& v) {
    uint32_t u = 0;
    if (!U32(u)) return false;
    v = static_cast<int32_t>(u);
    return true;
  }
  // A count or length, refused above `limit`.
  bool Count(size_t limit, size_t& n) {
    // ReadVarint knows nothing of the stored error, so without this check a failed reader would go
    // on advancing.
    if (!Ok()) return false;
    uint64_t v = 0;
    DecodeError e = DecodeError::None;
    if (!ReadVarint(_data, _pos, 32, v, e)) return Fail(e);
    if (v > limit) return Fail(DecodeError::Oversized);
    n = static_cast<size_t>(v);
    return true;
  }
  bool Bytes(size_t limit, std::vector<uint8_t>& v) {
    size_t n = 0;
    if (!Count(limit, n) || !Need(n)) return false;
    v.assign(_data.begin() + static_cast<std::ptrdiff_t>(_pos), _data.begin() + static_cast<std::ptrdiff_t>(_pos + n));
    _pos += n;
    return true;
  }
  // A name: length-limited, no NUL.
  bool Name(size_t limit, std::string& s) {
    size_t n = 0;
    if (!Count(limit, n) || !Need(n)) return false;
    const auto* p = reinterpret_cast<const char*>(_data.data() + _pos);
    if (std::memchr(p, 0, n) != nullptr) return Fail(DecodeError::OutOfRange);
    s.assign(p, n);
    _pos += n;
    return true;
  }
  bool Need(size_t n) {
    if (!Ok()) return false;
    // _pos never passes the end, so this subtraction cannot wrap, while _pos + n could for a huge
    // n.
    if (n > _data.size() - _pos) return Fail(DecodeError::Truncated);
    return true;
  }
  size_t Remaining() const { return _data.size() - _pos; }
  DecodeError Finish() {
    if (!Ok()) return _error;
    // Leftover bytes are reported but not stored, so Ok() still holds after a TrailingBytes
    // result.
    return _pos == _data.size() ? DecodeError::None : DecodeError::TrailingBytes;
  }

 private:
  std::span<const uint8_t> _data;
  size_t _pos = 0;
  DecodeError _error = DecodeError::None;
};

// The session header's fields (shared by the welcome, the session info and the relay's session lists).
void WriteSessionHeader(ByteWriter& w, const SessionHeader& h);
bool ReadSessionHeader(ByteReader& r, SessionHeader& h);

}  // namespace net::wire
