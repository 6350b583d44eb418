#pragma once
// Parsing and checking of outside input: percent-encoding, forms, identifiers, names; clock and ids.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace server {

// Longest identifier (account or league) a path may carry.
inline constexpr std::size_t kMaxIdentifierLength = 128;
// Longest player name, in bytes.
inline constexpr std::size_t kMaxNameLength = 64;

// Decodes %XX escapes; `plusIsSpace` also turns '+' into ' ' (forms). Refuses a malformed escape.
std::optional<std::string> PercentDecode(std::string_view in, bool plusIsSpace);

bool IsValidUtf8(std::string_view s);

// Letters, digits, '.', '_', '-' and ':', 1 to kMaxIdentifierLength bytes.
bool IsValidIdentifier(std::string_view id);

// Valid UTF-8 without control characters, 1 to kMaxNameLength bytes, not blank.
bool IsValidName(std::string_view name);

struct FormResult {
  std::map<std::string, std::string, std::less<>> fields;
  std::string error;  // empty when the form parsed
};

// An application/x-www-form-urlencoded body. Refuses pairs without '=', empty or repeated keys,
// bad escapes and text that is not UTF-8.
FormResult ParseForm(std::string_view body);

// Current UTC time as "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string NowIso8601();

// 128 bits from the kernel's CSPRNG as 32 lowercase hex digits.
std::string NewRandomId();

// A device secret: 256 bits from the kernel's CSPRNG as 64 lowercase hex digits.
std::string NewSecret();
// The SHA-256 of `secret` as 64 lowercase hex digits: what the stores keep instead of the secret.
std::string HashSecret(std::string_view secret);
// Compares two hashes in time that depends only on their lengths.
bool SameHash(std::string_view a, std::string_view b);

}  // namespace server
