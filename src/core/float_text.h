// Float text: the one place where doubles become text. Digits are always the shortest that read
// back to the same double; the layouts differ by use.
//
// Special values in every layout: NaN is "NaN", the infinities "inf" and "-inf" (the sign of a
// NaN is not shown). Negative zero keeps its sign ("-0", "-0.0").
#pragma once

#include <string>
#include <string_view>

namespace om {

// Shortest round-trip digits of a finite double: value = ±0.d1d2...dn × 10^point, i.e. `point`
// digits stand before the decimal point (point may be <= 0 or > n). Zero has digits "0" and
// point 1.
struct ShortestDigits {
  bool negative = false;
  char digits[24] = {};
  int num_digits = 0;
  int point = 0;
  std::string_view view() const {
    return std::string_view(digits, static_cast<size_t>(num_digits));
  }
};
// Precondition: x is finite.
ShortestDigits shortest_digits(double x);

// Positional, no exponent however large or small, no point for integral values:
// 1.0 -> "1", 2.5 -> "2.5", 1e21 -> "1" + 21 zeros, 1e-7 -> "0.0000001", -0.0 -> "-0".
// The number form of renderers, LP text and messages.
std::string float_positional(double x);
void append_float_positional(std::string& out, double x);

// float_positional with ".0" appended when the text has no point: 1.0 -> "1.0", 0.1 -> "0.1",
// NaN -> "NaN.0", inf -> "inf.0" (the real cells of solution tables).
std::string float_positional_point(double x);
void append_float_positional_point(std::string& out, double x);

// Debug layout: at least one digit after the point (1.0, 0.5, -0.0); a non-zero magnitude of at
// least 1e16 or below 1e-4 in exponent form with the shortest digits and a bare exponent
// (1e16, 1.5e-7, -2.5e300).
std::string float_debug(double x);
void append_float_debug(std::string& out, double x);

}  // namespace om
