// The number and white-space rules that the LP and MPS readers share.
#include "translate/text_rules.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

namespace om {
namespace {

uint64_t bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// What the standard conversion gives ('+' dropped first, as the readers allow it).
std::optional<double> from_chars_value(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  double v = 0.0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

// Plain decimals take the exact branch where they can; every one must read as the standard
// correctly rounded conversion reads it, on both sides of each limit of that branch (19 digits,
// 2^53, 22 digits after the point).
TEST(NumberText, PlainDecimalsReadAsTheStandardConversion) {
  const char* const kEdges[] = {
      "0",
      "-0",
      "+0",
      "0.",
      ".0",
      "-.0",
      "00012.5000",
      "9007199254740992",
      "9007199254740993",
      "-9007199254740993",
      "900719925474099.3",
      "1234567890123456789",
      "12345678901234567890",
      "0.0000000000000000000001",
      "0.00000000000000000000001",
      "1.0000000000000000000000",
      "4.35",
      "0.1",
      "-2.675",
      "+7.",
      "999999999999999999.9",
      "0.3000000000000000000000",
  };
  for (const char* text : kEdges) {
    SCOPED_TRACE(text);
    const std::optional<double> expected = from_chars_value(text);
    const std::optional<double> got = parse_number(text);
    ASSERT_EQ(got.has_value(), expected.has_value());
    if (got) {
      EXPECT_EQ(bits(*got), bits(*expected));
    }
  }
  std::mt19937_64 rng(29);
  for (int k = 0; k < 200000; ++k) {
    std::string text;
    const int sign = std::uniform_int_distribution<int>(0, 3)(rng);
    if (sign == 1) text += '-';
    if (sign == 2) text += '+';
    const int digits = std::uniform_int_distribution<int>(1, 24)(rng);
    const int point = std::uniform_int_distribution<int>(-1, digits)(rng);  // -1: none
    for (int d = 0; d < digits; ++d) {
      if (d == point) text += '.';
      // Runs of nines and zeros reach the rounding boundaries more often than uniform digits.
      const int kind = std::uniform_int_distribution<int>(0, 5)(rng);
      text += kind == 0 ? '9' : kind == 1 ? '0' : static_cast<char>('0' + rng() % 10);
    }
    if (point == digits) text += '.';
    SCOPED_TRACE(text);
    const std::optional<double> expected = from_chars_value(text);
    const std::optional<double> got = parse_number(text);
    ASSERT_TRUE(expected.has_value());
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(bits(*got), bits(*expected));
  }
}

TEST(NumberText, NotPlainDecimals) {
  for (const char* text : {"", "-", "+", ".", "-.", "1.2.3", "1-2", "--1", "+-1", "1e", "0x10"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_number(text).has_value());
  }
}

// Both ends trimmed of any white space the readers know, ASCII or not, in any mix.
TEST(WhiteSpace, TrimEnds) {
  struct Case {
    const char* text;
    const char* trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  x y  ", "x y"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},                  // no-break space, ideographic space
      {" \xC2\x85 \xE2\x80\xA8x \xE2\x80\x89 ", "x"},  // NEL, line separator, thin space
      {"\xC3\xA9x\xC3\xA9", "\xC3\xA9x\xC3\xA9"},      // letters stay
      {"x\xE2\x80\x8B", "x\xE2\x80\x8B"},              // zero-width space is no white space
      {"\xC2\xA0", ""},
      {"\xFF x \xFF", "\xFF x \xFF"},  // malformed bytes stay
      {"\x1C\x1F", "\x1C\x1F"},        // not white space here
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trim_white_space(c.text), c.trimmed);
    EXPECT_EQ(trim_unicode_white_space(c.text), c.trimmed);
  }
}

}  // namespace
}  // namespace om
