/*
 * Turns untrusted request text into checked values and produces the timestamps, random tokens and
 * hashes that go with them. A form body is split on its separators first, then each key and value
 * is percent-decoded, and only the decoded bytes are tested as UTF-8. Identifier and name checks
 * are separate predicates that ParseForm does not call, so a parsed field still has to be passed
 * through them. Random identifiers and secrets share one path from the kernel's generator to
 * lowercase hex, and hashes end in the same hex form. No mutable state is kept between calls.
 */
#include "server/text.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace server {

namespace {

// Returns -1 for a non-hex character, which cannot collide with a digit's 0 to 15.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Decodes to raw bytes, so the result may hold a NUL or invalid UTF-8 and the caller must check
// it. One bad escape rejects the whole input.
std::optional<std::string> PercentDecode(std::string_view in, bool plusIsSpace) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '%') {
      // Both digits must exist: "%41" passes at i = 0 because 2 < 3, while "%4" is refused because
      // 2 >= 2.
      if (i + 2 >= in.size()) return std::nullopt;
      const int hi = HexValue(in[i + 1]);
      const int lo = HexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The lead byte gives the length and top bits, and each continuation byte adds six more. E2 82 AC
// starts at 2, becomes 130, then 8364, which is U+20AC. Empty input is valid.
bool IsValidUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Checked before the continuation bytes are read, so a sequence cut off at the end never reads
    // past the view.
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    i += len;
  }
  return true;
}

bool IsValidIdentifier(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdentifierLength) return false;
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-' || c == ':';
    if (!ok) return false;
  }
  return true;
}

// The length limit counts bytes, not characters. Only the ASCII space counts as blank here, so a
// name made of other Unicode spaces passes.
bool IsValidName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength || !IsValidUtf8(name)) return false;
  bool blank = true;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return false;
    if (c != ' ') blank = false;
  }
  // C1 control characters (U+0080..U+009F) are encoded as C2 80..C2 9F.
  for (std::size_t i = 0; i + 1 < name.size(); ++i) {
    // The UTF-8 check has already passed, so C2 can only be a lead byte and this pair cannot
    // straddle two characters.
    if (static_cast<unsigned char>(name[i]) == 0xC2 && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(name[i + 1]) <= 0x9F)
      return false;
  }
  return !blank;
}

// An empty body is a valid form without fields, but an empty pair is an error, so "a=1&" is
// refused for its trailing separator.
FormResult ParseForm(std::string_view body) {
  FormResult r;
  if (body.empty()) return r;
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view pair = body.substr(start, end - start);
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) {
      r.error = "form field without '='";
      break;
    }
    // Decoding after the split keeps an escaped separator as data: "a=x%26y" gives the value
    // "x&y". Only the first '=' divides the pair, so "a=b=c" gives "b=c".
    auto key = PercentDecode(pair.substr(0, eq), true);
    auto value = PercentDecode(pair.substr(eq + 1), true);
    if (!key || !value) {
      r.error = "malformed percent-escape in form";
      break;
    }
    if (key->empty()) {
      r.error = "form field with an empty name";
      break;
    }
    if (!IsValidUtf8(*key) || !IsValidUtf8(*value)) {
      r.error = "form text is not UTF-8";
      break;
    }
    // emplace leaves an existing key alone and reports false, so a repeated field is refused
    // instead of one value silently winning. Keys are compared decoded, so "a" and "%61" are
    // duplicates.
    if (!r.fields.emplace(std::move(*key), std::move(*value)).second) {
      r.error = "form field given twice";
      break;
    }
    start = end + 1;
    if (end == body.size()) break;
  }
  // Fields parsed before the fault are dropped, so a caller never sees half a form.
  if (!r.error.empty()) r.fields.clear();
  return r;
}

// UTC with fixed-width fields, so for four-digit years comparing two results as text also orders
// them by time.
std::string NowIso8601() {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

namespace {

void RandomBytes(unsigned char* bytes, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from what it already has.
    const ssize_t n = getrandom(bytes + got, size - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("getrandom failed");
    }
    got += static_cast<std::size_t>(n);
  }
}

// Two digits per byte, high half first: 0xAF becomes "af".
std::string Hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(2 * size, '0');
  for (std::size_t i = 0; i < size; ++i) {
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 0xF];
  }
  return out;
}

}  // namespace

std::string NewRandomId() {
  unsigned char bytes[16];
  RandomBytes(bytes, sizeof bytes);
  return Hex(bytes, sizeof bytes);
}

std::string NewSecret() {
  unsigned char bytes[32];
  RandomBytes(bytes, sizeof bytes);
  return Hex(bytes, sizeof bytes);
}

// Hashes the characters of the secret as given, not the bytes its hex stands for, so a change of
// letter case gives a different hash.
std::string HashSecret(std::string_view secret) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), digest);
  return Hex(digest, sizeof digest);
}

// CRYPTO_memcmp takes the same time wherever the first difference lies, so timing does not reveal
// how much of a hash matched. The sizes must be compared first because it reads a.size() bytes
// from both.
bool SameHash(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace server
