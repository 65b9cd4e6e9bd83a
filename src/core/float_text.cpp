/*
 * Turns doubles into text. shortest_digits pulls the shortest round-trip digits and the decimal
 * point position out of std::to_chars scientific output. The positional, positional-with-point and
 * debug layouts all lay out those digits, after append_special has written NaN or an infinity.
 * Each string-returning form wraps its append form.
 */
#include "core/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "error/error.h"

namespace om {

namespace {

bool append_special(std::string& out, double x) {
  if (std::isnan(x)) {
    out += "NaN";
    return true;
  }
  if (std::isinf(x)) {
    out += x < 0 ? "-inf" : "inf";
    return true;
  }
  return false;
}

}  // namespace

ShortestDigits shortest_digits(double x) {
  ShortestDigits d;
  d.negative = std::signbit(x);
  // Zero gets digits "0" and point 1 directly; signbit above already kept the sign of -0.0.
  if (x == 0.0) {
    d.digits[0] = '0';
    d.num_digits = 1;
    d.point = 1;
    return d;
  }
  // Scientific form of the shortest round-trip representation: "d[.ddd]e±XX".
  char buf[40];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  if (res.ec != std::errc()) internal_failure("float digits could not be written");
  const char* p = buf;
  const char* end = res.ptr;
  int n = 0;
  // Mantissa digits are copied without the point: "1.25e-03" gives digits "125".
  for (; p < end && *p != 'e'; ++p) {
    if (*p == '.') continue;
    d.digits[n++] = *p;
  }
  // Exponent after 'e'.
  int exp = 0;
  ++p;
  bool neg_exp = false;
  if (p < end && (*p == '+' || *p == '-')) {
    neg_exp = *p == '-';
    ++p;
  }
  for (; p < end; ++p) exp = exp * 10 + (*p - '0');
  if (neg_exp) exp = -exp;
  // to_chars already gives no trailing zeros in the shortest form, but keep the form canonical.
  while (n > 1 && d.digits[n - 1] == '0') --n;
  d.num_digits = n;
  // Scientific form has one digit before the point, hence exp + 1: "1.25e-03" gives point -2,
  // meaning 0.00125.
  d.point = exp + 1;
  return d;
}

namespace {

// Positional digits of a finite value; `point_zero` appends ".0" for integral values.
void append_positional_digits(std::string& out, const ShortestDigits& d, bool point_zero) {
  if (d.negative) out += '-';
  std::string_view digits = d.view();
  int n = d.num_digits;
  // Three layouts: point -2 over "125" gives "0.00125"; point 5 over "12" gives "12000"; point 1
  // over "25" gives "2.5".
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-d.point), '0');
    out += digits;
  } else if (d.point >= n) {
    out += digits;
    out.append(static_cast<size_t>(d.point - n), '0');
    if (point_zero) out += ".0";
  } else {
    out += digits.substr(0, static_cast<size_t>(d.point));
    out += '.';
    out += digits.substr(static_cast<size_t>(d.point));
  }
}

}  // namespace

void append_float_positional(std::string& out, double x) {
  if (append_special(out, x)) return;
  append_positional_digits(out, shortest_digits(x), false);
}

std::string float_positional(double x) {
  std::string s;
  append_float_positional(s, x);
  return s;
}

void append_float_positional_point(std::string& out, double x) {
  size_t start = out.size();
  append_float_positional(out, x);
  // The search starts at `start`, so a point already in `out` before this call does not count; NaN
  // and inf get ".0" as well.
  if (out.find('.', start) == std::string::npos) out += ".0";
}

std::string float_positional_point(double x) {
  std::string s;
  append_float_positional_point(s, x);
  return s;
}

void append_float_debug(std::string& out, double x) {
  if (append_special(out, x)) return;
  ShortestDigits d = shortest_digits(x);
  double mag = std::fabs(x);
  // Zero and magnitudes in [1e-4, 1e16) stay positional with ".0" for integral values, so -0.0
  // gives "-0.0".
  if (x == 0.0 || (mag >= 1e-4 && mag < 1e16)) {
    append_positional_digits(out, d, true);
    return;
  }
  if (d.negative) out += '-';
  out += d.digits[0];
  if (d.num_digits > 1) {
    out += '.';
    out += d.view().substr(1);
  }
  out += 'e';
  char buf[8];
  // The exponent is point - 1: 1.5e-7 has point -6 and is written "e-7".
  auto res = std::to_chars(buf, buf + sizeof buf, d.point - 1);
  out.append(buf, res.ptr);
}

std::string float_debug(double x) {
  std::string s;
  append_float_debug(s, x);
  return s;
}

}  // namespace om
