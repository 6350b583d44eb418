/*
 * Checks the server's text helpers against small tables of accepted and refused input: percent
 * decoding, identifiers, display names, form bodies and the timestamp format. Each failure prints
 * the input concerned.
 */
#include "server/text.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

TEST(PercentDecode, DecodesEscapesAndRefusesBrokenOnes) {
  struct Case {
    std::string in;
    bool plus;
    std::optional<std::string> out;
  };
  // The flag turns "+" into a space, as forms need; without it "+" stays. A broken escape refuses
  // the whole string, while %00 is a valid one-byte result.
  const Case cases[] = {
      {"abc", false, "abc"},        {"a%2Fb", false, "a/b"},    {"%3f%3F", false, "??"},
      {"a+b", false, "a+b"},        {"a+b", true, "a b"},       {"%25", false, "%"},
      {"%", false, std::nullopt},   {"%2", false, std::nullopt}, {"%zz", false, std::nullopt},
      {"ab%", true, std::nullopt},  {"%00", false, std::string(1, '\0')},
  };
  for (const auto& c : cases) EXPECT_EQ(server::PercentDecode(c.in, c.plus), c.out) << c.in;
}

TEST(Identifiers, AllowOnlyASmallAlphabetAndBoundedLength) {
  for (const char* ok : {"a", "device-1234", "A.b_c:d", "0123456789abcdef"}) EXPECT_TRUE(server::IsValidIdentifier(ok)) << ok;
  // The explicit length 3 keeps the zero byte inside the string; without it the case would be just
  // "a". The longest allowed length is checked below, one more here.
  for (const std::string& bad : {std::string(), std::string("a/b"), std::string("a?b"), std::string("a%b"),
                                std::string("a b"), std::string("x'--"), std::string("\"q\""), std::string("a\0b", 3),
                                std::string("ä"), std::string(server::kMaxIdentifierLength + 1, 'a')})
    EXPECT_FALSE(server::IsValidIdentifier(bad)) << bad;
  EXPECT_TRUE(server::IsValidIdentifier(std::string(server::kMaxIdentifierLength, 'a')));
}

TEST(Names, AcceptPrintableUtf8AndRefuseControlsAndBrokenText) {
  for (const char* ok : {"Player4521", "Zoë", "O'Brien \"the\" miner", "名前"}) EXPECT_TRUE(server::IsValidName(ok)) << ok;
  // The byte cases are a lead byte without its continuation, an overlong "/", an encoded surrogate
  // (U+D800) and the control character U+0085, which is well-formed UTF-8 but not printable.
  for (const std::string& bad : {std::string(), std::string("   "), std::string("a\nb"), std::string("\x7f"),
                                std::string("\xc3"), std::string("\xc0\xaf"), std::string("\xed\xa0\x80"),
                                std::string("a\xc2\x85"), std::string(server::kMaxNameLength + 1, 'n')})
    EXPECT_FALSE(server::IsValidName(bad)) << bad;
}

TEST(ParseForm, ReadsPairsAndRefusesWhatItWouldHaveToGuess) {
  const auto good = server::ParseForm("user_id=dev%2D1&name=Zo%C3%AB+M");
  ASSERT_TRUE(good.error.empty());
  EXPECT_EQ(good.fields.at("user_id"), "dev-1");
  EXPECT_EQ(good.fields.at("name"), "Zoë M");
  EXPECT_EQ(server::ParseForm("a=").fields.at("a"), "");
  EXPECT_TRUE(server::ParseForm("").fields.empty());
  // An empty value is fine but an empty key, a missing "=", a repeated key or a stray "&" is not.
  // "a=%C3" has a valid escape whose result is broken UTF-8.
  for (const char* bad : {"a", "a=1&b", "=1", "a=1&a=2", "a=%G1", "a=%C3", "a=1&", "&a=1"})
    EXPECT_FALSE(server::ParseForm(bad).error.empty()) << bad;
}

TEST(Clock, WritesIso8601Utc) {
  // Only the shape is compared, with exactly three digits of milliseconds, since the time itself
  // changes.
  EXPECT_TRUE(std::regex_match(server::NowIso8601(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
}

}  // namespace
