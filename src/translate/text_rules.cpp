#include "translate/text_rules.h"

#include <locale.h>

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/float_text.h"
#include "core/unicode.h"
#include "error/error.h"

namespace om {

bool is_white_space(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

size_t white_space_length(std::string_view text) {
  if (text.empty()) return 0;
  const auto b = static_cast<unsigned char>(text[0]);
  if (b < 0x80) return is_ascii_white_space(b) ? 1 : 0;
  const DecodedChar d = utf8_first_char(text);
  return is_white_space(d.value) ? d.length : 0;
}

bool starts_with_white_space(std::string_view text) { return white_space_length(text) != 0; }

namespace {

// The white-space character that ends `text`, or 0.
size_t trailing_white_space_length(std::string_view text) {
  if (text.empty()) return 0;
  const auto last = static_cast<unsigned char>(text.back());
  if (last < 0x80) return is_ascii_white_space(last) ? 1 : 0;
  size_t start = text.size() - 1;
  // Back over continuation bytes to the lead byte (at most 3).
  while (start > 0 && text.size() - start < 4 &&
         (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  const std::string_view tail = text.substr(start);
  const DecodedChar d = utf8_first_char(tail);
  return d.length == tail.size() && is_white_space(d.value) ? d.length : 0;
}

}  // namespace

std::string_view trim_unicode_white_space(std::string_view text) {
  while (true) {
    // ASCII ends first, without decoding.
    while (!text.empty() && is_ascii_white_space(static_cast<unsigned char>(text[0]))) {
      text.remove_prefix(1);
    }
    // Any other ASCII byte is no white space; only a non-ASCII character is decoded.
    if (text.empty() || static_cast<unsigned char>(text[0]) < 0x80) break;
    const size_t n = white_space_length(text);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  while (true) {
    while (!text.empty() && is_ascii_white_space(static_cast<unsigned char>(text.back()))) {
      text.remove_suffix(1);
    }
    if (text.empty() || static_cast<unsigned char>(text.back()) < 0x80) break;
    const size_t n = trailing_white_space_length(text);
    if (n == 0) break;
    text.remove_suffix(n);
  }
  return text;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t n = white_space_length(text.substr(i));
    if (n != 0) {
      i += n;
      continue;
    }
    const size_t start = i;
    while (i < text.size() && white_space_length(text.substr(i)) == 0) {
      const auto b = static_cast<unsigned char>(text[i]);
      i += b < 0x80 ? 1 : utf8_first_char(text.substr(i)).length;
    }
    out.push_back(text.substr(start, i - start));
  }
  return out;
}

bool contains_white_space(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (white_space_length(text.substr(i)) != 0) return true;
    const auto b = static_cast<unsigned char>(text[i]);
    i += b < 0x80 ? 1 : utf8_first_char(text.substr(i)).length;
  }
  return false;
}

std::string upper_for_keywords(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out.push_back(b >= 'a' && b <= 'z' ? static_cast<char>(b - 'a' + 'A') : static_cast<char>(b));
      ++i;
      continue;
    }
    const DecodedChar d = utf8_first_char(text.substr(i));
    const char* ascii = nullptr;
    switch (d.value) {
      case 0x0131:
        ascii = "I";
        break;
      case 0x017F:
        ascii = "S";
        break;
      case 0xFB00:
        ascii = "FF";
        break;
      case 0xFB01:
        ascii = "FI";
        break;
      case 0xFB02:
        ascii = "FL";
        break;
      case 0xFB03:
        ascii = "FFI";
        break;
      case 0xFB04:
        ascii = "FFL";
        break;
      case 0xFB05:
      case 0xFB06:
        ascii = "ST";
        break;
      default:
        break;
    }
    if (ascii != nullptr) {
      out += ascii;
    } else {
      out.append(text.substr(i, d.length));
    }
    i += d.length;
  }
  return out;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool equals_ignoring_case(std::string_view a, std::string_view lower_b) {
  if (a.size() != lower_b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_b[i]) return false;
  }
  return true;
}

// Digits with at most one point and at least one digit; returns the length taken.
size_t mantissa_length(std::string_view text) {
  size_t i = 0;
  size_t digits = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    if (is_digit(text[i])) {
      ++digits;
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  return digits == 0 ? 0 : i;
}

// The text is known to be a valid number: the nearest double, with the range rules.
double convert(std::string_view text) {
  std::string_view body = text;
  if (!body.empty() && body[0] == '+') body.remove_prefix(1);
  double value = 0.0;
  const auto res = std::from_chars(body.data(), body.data() + body.size(), value);
  if (res.ec == std::errc() && res.ptr == body.data() + body.size()) return value;
  // Out of range: strtod in the C locale gives the infinite or the (sub)normal or zero value.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const std::string copy(body);
  return strtod_l(copy.c_str(), nullptr, c_locale);
}

}  // namespace

namespace {

// The value of digits with at most one point, when at most 19 digits read as an integer m of at
// most 2^53 with at most 22 after the point: m / 10^k is then one correctly rounded division of
// exact operands, the nearest double, as convert gives it. nullopt for any other text.
std::optional<double> exact_plain_decimal(std::string_view text) {
  uint64_t m = 0;
  size_t digits = 0;
  size_t scale = 0;
  bool point = false;
  for (const char c : text) {
    if (is_digit(c)) {
      if (++digits > 19) return std::nullopt;  // 10^19 < 2^64: m cannot wrap before this
      m = m * 10 + static_cast<uint64_t>(c - '0');
      scale += point ? 1 : 0;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0 || m > (uint64_t{1} << 53) || scale > 22) return std::nullopt;
  return static_cast<double>(m) / kExactPow10[scale];
}

}  // namespace

std::optional<double> parse_number(std::string_view text) {
  std::string_view rest = text;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) rest.remove_prefix(1);
  // Plain decimals, nearly every number of a file, without the general conversion.
  if (const std::optional<double> v = exact_plain_decimal(rest)) return text[0] == '-' ? -*v : *v;
  if (equals_ignoring_case(rest, "inf") || equals_ignoring_case(rest, "infinity")) {
    return text[0] == '-' ? -HUGE_VAL : HUGE_VAL;
  }
  if (equals_ignoring_case(rest, "nan")) return std::nan("");
  const size_t m = mantissa_length(rest);
  if (m == 0) return std::nullopt;
  rest.remove_prefix(m);
  if (!rest.empty()) {
    if (rest[0] != 'e' && rest[0] != 'E') return std::nullopt;
    rest.remove_prefix(1);
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    for (char c : rest) {
      if (!is_digit(c)) return std::nullopt;
    }
  }
  return convert(text);
}

std::optional<double> parse_plain_decimal(std::string_view text) {
  if (text.empty() || mantissa_length(text) != text.size()) return std::nullopt;
  return convert(text);
}

namespace {

// A slot: the high half of the name's hash beside its id + 1, so that a probe compares names
// only where the hashes agree, without reading the table of hashes.
uint64_t name_slot(uint64_t hash, uint32_t id) {
  return (hash & 0xFFFFFFFF00000000u) | (uint64_t{id} + 1);
}
uint32_t slot_id(uint64_t slot) { return static_cast<uint32_t>(slot) - 1; }

// A hash of a short name, eight bytes at a time, with a full final mix (the table takes its
// low bits for the position and its high half for the slot's tag).
uint64_t name_hash(std::string_view name) {
  const char* p = name.data();
  size_t n = name.size();
  uint64_t h = 0x9E3779B97F4A7C15u ^ (n * 0xFF51AFD7ED558CCDu);
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0xBF58476D1CE4E5B9u;
    h ^= h >> 31;
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    uint64_t w = 0;
    for (size_t k = 0; k < n; ++k) w |= uint64_t{static_cast<unsigned char>(p[k])} << (8 * k);
    h = (h ^ w) * 0xBF58476D1CE4E5B9u;
  }
  h ^= h >> 30;
  h *= 0x94D049BB133111EBu;
  h ^= h >> 31;
  return h;
}

}  // namespace

size_t NameTable::probe(std::string_view name, uint64_t hash) const {
  const size_t mask = slots_.size() - 1;
  const uint64_t tag = hash & 0xFFFFFFFF00000000u;
  size_t i = hash & mask;
  while (slots_[i] != 0) {
    if ((slots_[i] & 0xFFFFFFFF00000000u) == tag && names_[slot_id(slots_[i])] == name) return i;
    i = (i + 1) & mask;
  }
  return i;
}

void NameTable::grow() {
  std::vector<uint64_t> old;
  old.swap(slots_);
  slots_.assign(old.empty() ? 64 : old.size() * 2, 0);
  const size_t mask = slots_.size() - 1;
  for (uint32_t id = 0; id < names_.size(); ++id) {
    size_t i = hashes_[id] & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = name_slot(hashes_[id], id);
  }
}

uint32_t NameTable::intern(std::string_view name) {
  if ((names_.size() + 1) * 2 > slots_.size()) grow();
  const uint64_t hash = name_hash(name);
  const size_t i = probe(name, hash);
  if (slots_[i] != 0) return slot_id(slots_[i]);
  const auto id = static_cast<uint32_t>(names_.size());
  names_.emplace_back(name);
  hashes_.push_back(hash);
  slots_[i] = name_slot(hash, id);
  return id;
}

std::optional<uint32_t> NameTable::find(std::string_view name) const {
  if (slots_.empty()) return std::nullopt;
  const size_t i = probe(name, name_hash(name));
  if (slots_[i] == 0) return std::nullopt;
  return slot_id(slots_[i]);
}

std::string lp_number(double x) { return float_positional(x); }
void append_lp_number(std::string& out, double x) { append_float_positional(out, x); }

void append_mps_number(std::string& out, double x) {
  const double t = std::trunc(x);
  if (std::fabs(x - t) < kIntegralTolerance) {
    if (std::fabs(x) >= 0x1p53) {
      // Past 2^53 the shortest digits that read back are not the value's own: write every
      // digit of the exact integer (2^70 is 1180591620717411303424.0, not ...300000.0).
      char buf[320];
      const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 1);
      if (res.ec != std::errc()) internal_failure("an MPS number does not fit its buffer");
      out.append(buf, res.ptr);
      return;
    }
    // Integral, or a tiny value that rounds to a signed zero at one decimal.
    append_float_positional_point(out, x == t ? x : std::copysign(0.0, x));
    return;
  }
  append_float_positional(out, x);
}

std::string mps_number(double x) {
  std::string out;
  append_mps_number(out, x);
  return out;
}

}  // namespace om
