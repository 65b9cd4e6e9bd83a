// Character and number rules shared by the LP and MPS readers and writers: white space, keyword
// comparison under upper-casing, the number grammar of right-hand sides, bounds and MPS fields,
// and the number forms the writers print.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/environment.h"

namespace om {

// The Unicode White_Space property (tab, LF, VT, FF, CR, space, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t c);
// The ASCII part of is_white_space, for scans that judge ASCII bytes without decoding.
constexpr bool is_ascii_white_space(unsigned char b) {
  return b == 0x20 || (b >= 0x09 && b <= 0x0D);
}
// The length of the white-space character at the start of `text`, 0 when there is none.
size_t white_space_length(std::string_view text);
// Both ends trimmed of white space, decoding the characters at the ends. O(length of the
// trimmed ends).
std::string_view trim_unicode_white_space(std::string_view text);
// The same, with ASCII ends trimmed inline: only an end that stops at a non-ASCII byte is
// handed to trim_unicode_white_space. Lines are trimmed several times each.
inline std::string_view trim_white_space(std::string_view text) {
  while (!text.empty() && is_ascii_white_space(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_ascii_white_space(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  if (!text.empty() && (static_cast<unsigned char>(text.front()) >= 0x80 ||
                        static_cast<unsigned char>(text.back()) >= 0x80)) {
    return trim_unicode_white_space(text);
  }
  return text;
}
// True when the text starts with white space.
bool starts_with_white_space(std::string_view text);
// The non-empty pieces between runs of white space, in order.
std::vector<std::string_view> split_white_space(std::string_view text);
// True when the text holds a white-space character.
bool contains_white_space(std::string_view text);

// The text upper-cased as far as a comparison with ASCII keywords needs: ASCII letters, and the
// few other characters whose upper case is ASCII (dotless i, long s, the Latin ligatures), are
// mapped; every other character is kept as it is, which no ASCII keyword can match.
std::string upper_for_keywords(std::string_view text);

// The number grammar of LP right-hand sides and bounds and of MPS fields: an optional sign, then
// digits with at most one point and at least one digit, optionally followed by e or E, an
// optional sign and digits; or inf, infinity, nan in any letter case. Nothing else (no white
// space). The nearest double; magnitudes past the range become infinite, tiny ones zero.
std::optional<double> parse_number(std::string_view text);
// The powers of ten that are exact doubles (5^22 < 2^53): a product or quotient of one of them
// and an integer of at most 2^53 is one correctly rounded operation on exact operands.
inline constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                         1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
// Digits and at most one point with at least one digit ("3", "2.", ".5"): LP expression numbers.
std::optional<double> parse_plain_decimal(std::string_view text);

// LP text and messages: shortest round-trip digits, positional, no exponent ("3", "0.0000001").
std::string lp_number(double x);
void append_lp_number(std::string& out, double x);
// MPS text: integral values (and values within 2^-52 of their truncation) with one digit after
// the point ("3.0", "-0.0"), from 2^53 on with every digit of the exact value; others as
// lp_number ("2.5", "NaN", "inf").
std::string mps_number(double x);
void append_mps_number(std::string& out, double x);

// The names of one document, each stored once; ids count from 0 in order of first sight. An
// open-addressing table over the ids: one probe sequence and one comparison per lookup, no
// allocation for names already held. Lookups are by view.
class NameTable {
 public:
  uint32_t intern(std::string_view name);
  // nullopt when the name was never entered.
  std::optional<uint32_t> find(std::string_view name) const;
  const std::vector<std::string>& names() const { return names_; }
  size_t size() const { return names_.size(); }

 private:
  size_t probe(std::string_view name, uint64_t hash) const;
  void grow();

  std::vector<std::string> names_;
  std::vector<uint64_t> hashes_;  // by id
  // The hash's high half and id + 1, 0 for an empty slot; a power of two long.
  std::vector<uint64_t> slots_;
};

// A bound side read from LP or MPS text. A value of 1e20 or more in the side's own direction
// (at most -1e20 for a lower side, at least 1e20 for an upper side, infinities included) is no
// bound: the convention LP and MPS writers and readers share (CBC writes 1e+30 for none, HiGHS
// and CPLEX read 1e20 and beyond as none). Read as a number it would give an integer variable a
// range that passes encoding it in binary variables cannot handle. Every other value, NaN
// included, stays the number it is.
inline constexpr double kNoBoundMagnitude = 1e20;
inline Bound lower_bound_from_text(double v) {
  return v <= -kNoBoundMagnitude ? Bound::unbounded() : Bound::number(v);
}
inline Bound upper_bound_from_text(double v) {
  return v >= kNoBoundMagnitude ? Bound::unbounded() : Bound::number(v);
}

// 2^-52, the tolerance of the integrality tests of the readers and the MPS writer.
inline constexpr double kIntegralTolerance = 2.220446049250313e-16;

}  // namespace om
