#pragma once
// Checks every message codec of the net layer shares: a variant of sample messages, each encoded
// and decoded back, and refused as another type, when cut short and with bytes left over.
// Encode, Decode and PeekType are found by argument-dependent lookup in the codec's namespace.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <span>
#include <type_traits>
#include <variant>
#include <vector>

#include "net/wire.h"

namespace net_testing {

template <class T>
struct IsVariant : std::false_type {};
template <class... Ts>
struct IsVariant<std::variant<Ts...>> : std::true_type {};

// A message, or a variant holding one.
template <class Message>
std::vector<uint8_t> EncodeAny(const Message& m) {
  std::vector<uint8_t> out;
  if constexpr (IsVariant<Message>::value)
    std::visit([&](const auto& v) { Encode(v, out); }, m);
  else
    Encode(m, out);
  return out;
}

// Decodes `data` as the message type `kind` holds.
template <class Message>
net::wire::DecodeError DecodeAs(const Message& kind, std::span<const uint8_t> data, Message& decoded) {
  return std::visit(
      [&](const auto& v) {
        std::decay_t<decltype(v)> m;
        net::wire::DecodeError e = Decode(data, m);
        decoded = std::move(m);
        return e;
      },
      kind);
}

template <class Message>
net::wire::DecodeError DecodeAs(const Message& kind, std::span<const uint8_t> data) {
  Message ignored;
  return DecodeAs(kind, data, ignored);
}

// Samples are {name, type, message}.
template <class Sample>
void ExpectEveryMessageRoundTrips(const std::vector<Sample>& samples) {
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.name);
    const std::vector<uint8_t> bytes = EncodeAny(s.message);
    decltype(s.type) type{};
    ASSERT_EQ(PeekType(bytes, type), net::wire::DecodeError::None);
    EXPECT_EQ(type, s.type);
    std::decay_t<decltype(s.message)> decoded;
    ASSERT_EQ(DecodeAs(s.message, bytes, decoded), net::wire::DecodeError::None);
    EXPECT_TRUE(decoded == s.message);
  }
}

// `alsoCheck` runs on every sample's bytes, for decoders outside the variant.
template <class Sample>
void ExpectDecodersRefuseOtherTypesTruncationsAndTrailingBytes(
    const std::vector<Sample>& samples, const std::function<void(std::span<const uint8_t>)>& alsoCheck = {}) {
  using net::wire::DecodeError;
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.name);
    const std::vector<uint8_t> bytes = EncodeAny(s.message);
    for (const Sample& other : samples) {
      if (other.type != s.type) {
        EXPECT_EQ(DecodeAs(other.message, bytes), DecodeError::UnknownType) << other.name;
      }
    }
    if (alsoCheck) alsoCheck(bytes);
    for (size_t length = 0; length < bytes.size(); ++length) {
      EXPECT_EQ(DecodeAs(s.message, std::span(bytes).first(length)),
                length == 0 ? DecodeError::UnknownType : DecodeError::Truncated)
          << "length " << length;
    }
    std::vector<uint8_t> longer = bytes;
    longer.push_back(0);
    EXPECT_EQ(DecodeAs(s.message, longer), DecodeError::TrailingBytes);
  }
}

// One to three random edits of `data`: a flipped bit, a replaced byte, a cut, appended bytes and,
// with `insertions`, an inserted 0xFF.
inline void Mutate(std::vector<uint8_t>& data, std::mt19937& random, bool insertions) {
  auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  for (size_t edits = 1 + below(3); edits > 0; --edits) {
    switch (below(insertions ? 5 : 4)) {
      case 0:
        if (!data.empty()) data[below(data.size())] ^= static_cast<uint8_t>(1u << below(8));
        break;
      case 1:
        if (!data.empty()) data[below(data.size())] = static_cast<uint8_t>(below(256));
        break;
      case 2:
        if (!data.empty()) data.resize(below(data.size()));
        break;
      case 3:
        for (size_t n = 1 + below(8); n > 0; --n) data.push_back(static_cast<uint8_t>(below(256)));
        break;
      case 4:
        if (!data.empty()) data.insert(data.begin() + static_cast<std::ptrdiff_t>(below(data.size())), 0xFF);
        break;
    }
  }
}

}  // namespace net_testing
